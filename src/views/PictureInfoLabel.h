#pragma once

#include <QLabel>
#include <QStringList>

// The picture information box, black on white in a thin frame. Its text is the information text as
// it is; a line wider than the box (a long save-folder path) is drawn shortened in the middle with
// "…", so that the photo's file name at its end stays visible. The tool tip gives the whole path.
class CPictureInfoLabel : public QLabel {
    Q_OBJECT
public:
    explicit CPictureInfoLabel(QWidget* parent = nullptr);

    // The information text and the path it names (for the tool tip).
    void setInfo(const QString& text, const QString& path);

    // The lines as drawn at the box's present width.
    QStringList drawnLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where QLabel draws its text: inside the frame, the margin and the indent it gives a
    // framed label.
    QRect textRect() const;

    QString m_strExplanation; // the tool tip without a path
};

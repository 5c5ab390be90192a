#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QRect>

// The preview frame: a black frame line on white, with the photo stretched into the rectangle
// that FitPreview gives for the frame's current size. The stretched pixmap is kept for that
// size, so a repaint costs one pixmap copy; a new size stretches once more. Window's thread
// only.
class CPreviewFrame : public QFrame {
    Q_OBJECT
public:
    explicit CPreviewFrame(QWidget* parent = nullptr);

    // Shows image as a photo of photoSize pixels (image may be a smaller copy for the screen;
    // the fit uses photoSize). With overCurrent, what is shown now stays underneath, else the
    // frame is wiped first.
    void drawPhoto(const QImage& image, const QSize& photoSize, bool overCurrent);
    // Wipes the frame: nothing but the frame line and the white inside.
    void clearDrawing();

    // Where the photo is drawn at the current size; empty when nothing is drawn.
    QRect photoRect() const;
    bool hasPhoto() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScaledPixmap();

    QImage m_image;
    QSize m_photoSize;
    QPixmap m_underlay; // what was shown before a drawing laid over it
    QSize m_scaledFor; // frame size that m_scaled and m_rect belong to
    QPixmap m_scaled;
    QRect m_rect;
};

#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class QLabel;
class QListWidget;
class QWidget;
class CStationCore;

// The thumbnail strip (1001), the preview frame (1007) and the picture information (1011), with
// the state they share. Every method runs on the window's thread; worker threads reach them
// through the window's view requests.
class CPhotoViews : public QObject {
    Q_OBJECT
public:
    // The three widgets are created as children of parent; the window places them.
    CPhotoViews(CStationCore& core, QWidget* parent);
    ~CPhotoViews() override;

    QListWidget* thumbnailStrip() const;
    QWidget* previewFrame() const;
    QLabel* pictureInfo() const;

    // Appends a thumbnail already decoded to 300 by 189 (MakeThumbnailImage), keeping path with
    // it. A null image adds nothing.
    void AppendThumbnail(const QImage& thumbnail, const QString& path);
    void ResetThumbnails();
    void ShowPicture(const QString& path);
    void DrawPreview();

    int thumbnailCount() const;
    QString thumbnailPath(int index) const;
    int selectedThumbnail() const;

    // The strip's click and double click (item index, -1 beside the items).
    void OnClickThumbnailList(int item);
    void OnDblClkThumbnailList(int item);

private:
    struct Private;
    Private* d;
};

// Decodes a photo straight to 300 by 189 (the whole photo, stretched); null when it cannot be
// decoded. Safe from any thread.
QImage MakeThumbnailImage(const QString& path);

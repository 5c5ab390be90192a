#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

class CPictureInfoLabel;
class QListWidget;
class QWidget;
class CDecodedPhoto;
class CStationCore;

// The thumbnail strip, the preview frame and the picture information, with
// the state they share. Every method runs on the window's thread unless it says otherwise;
// worker threads reach them through the window's view requests. No photo is ever decoded on the
// window's thread: a photo shown on the window's own initiative (a click, the timer) is decoded
// by a background thread and shown when it is ready.
class CPhotoViews : public QObject {
    Q_OBJECT
public:
    // The three widgets are created as children of parent; the window places them.
    CPhotoViews(CStationCore& core, QWidget* parent);
    ~CPhotoViews() override;

    QListWidget* thumbnailStrip() const;
    QWidget* previewFrame() const;
    CPictureInfoLabel* pictureInfo() const;

    // Appends a thumbnail already decoded to 300 by 189 (MakeThumbnailImage), keeping path with
    // it. A null image adds nothing.
    void AppendThumbnail(const QImage& thumbnail, const QString& path);
    void ResetThumbnails();
    // Decodes path in the background and then shows it, or, when it cannot be decoded, removes
    // the selected thumbnail. A later ShowPicture or ShowDecodedPicture supersedes one still
    // being decoded.
    void ShowPicture(const QString& path);
    // Shows path from a photo a worker has decoded already (DecodePhoto); a null photo is a
    // failed load.
    void ShowDecodedPicture(const QString& path, std::shared_ptr<const CDecodedPhoto> photo);
    void DrawPreview();

    // True while a photo asked for by ShowPicture is still being decoded.
    bool pictureLoadPending() const;
    // The preview frame's size, for decoding a photo to fit it. Safe from any thread.
    QSize previewFrameSize() const;

    int thumbnailCount() const;
    QString thumbnailPath(int index) const;
    // The thumbnail last clicked, -1 for none; it follows its item when items before it go.
    int selectedThumbnail() const;

    // The strip's click and double click (item index, -1 beside the items).
    void OnClickThumbnailList(int item);
    void OnDblClkThumbnailList(int item);

private:
    enum class DecodeKind { Show, Refit };
    void requestDecode(const QString& path, DecodeKind kind);
    void supersedeDecode();
    void onPhotoDecoded(quint64 request, const QString& path,
        const std::shared_ptr<const CDecodedPhoto>& photo, DecodeKind kind);
    void applyPicture(const QString& path, const std::shared_ptr<const CDecodedPhoto>& photo,
        bool clearSelectionOnSuccess);

    struct Private;
    Private* d;
};

// Decodes a photo straight to 300 by 189 (the whole photo as taken, fitted in); null when it
// cannot be decoded. Safe from any thread.
QImage MakeThumbnailImage(const QString& path);

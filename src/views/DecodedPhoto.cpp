#include "views/DecodedPhoto.h"

#include "store/PictureFiles.h"
#include "views/PhotoViews.h"
#include "views/PreviewLayout.h"
#include "views/ThumbnailStrip.h"

#include <QFileInfo>
#include <QImageReader>
#include <mutex>

namespace {

// The tests' decode observer, once per process like the decoding it watches.
struct DecodeObserver {
    std::mutex mutex;
    std::function<void(const QString&)> observer; // guarded by mutex
};

DecodeObserver& decodeObserver()
{
    static DecodeObserver observer;
    return observer;
}

void reportDecode(const QString& path)
{
    DecodeObserver& seam = decodeObserver();
    std::lock_guard lock(seam.mutex);
    if (seam.observer)
        seam.observer(path);
}

// The photo's width and height as it is shown, read from its header only.
QSize shownPhotoSize(const QString& path)
{
    QImageReader header(path);
    header.setAutoTransform(false);
    QSize size = header.size();
    if (size.isValid() && (header.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

} // namespace

QSize PreviewDecodeSize(const QSize& photoSize, const QSize& frameSize)
{
    if (photoSize.isEmpty())
        return {};
    const QSize thumbnail(CThumbnailStrip::kThumbWidth, CThumbnailStrip::kThumbHeight);
    const QSize fitted
        = FitPreview(frameSize.width(), frameSize.height(), photoSize.width(), photoSize.height())
              .size();
    if (fitted.width() >= thumbnail.width() && fitted.height() >= thumbnail.height())
        return fitted;
    // Big enough for a sharp thumbnail, never larger than the photo itself.
    QSize size = photoSize.scaled(thumbnail, Qt::KeepAspectRatioByExpanding);
    if (size.width() > photoSize.width() || size.height() > photoSize.height())
        size = photoSize;
    return size.expandedTo(QSize(1, 1));
}

std::shared_ptr<const CDecodedPhoto> DecodePhoto(
    const QString& path, const QSize& frameSize, bool withThumbnail)
{
    auto photo = std::make_shared<CDecodedPhoto>();
    if (path.isEmpty())
        return photo;
    reportDecode(path);
    const QSize photoSize = shownPhotoSize(path);
    if (photoSize.isEmpty())
        return photo;
    // The JPEG decoder scales while it decodes: a 24-megapixel photo for a 1600 by 760 frame
    // costs a fraction of a full decode and holds 5 MB instead of 96 MB.
    QImage preview
        = LoadPicture(path, PreviewDecodeSize(photoSize, frameSize), PictureOrientation::AsTaken);
    if (preview.isNull())
        return photo;
    if (withThumbnail)
        photo->thumbnail = CThumbnailStrip::FitIntoCell(preview);
    photo->preview = std::move(preview);
    photo->photoSize = photoSize;
    photo->frameSize = frameSize;
    photo->bitsPerPixel
        = CompressedBitsPerPixel(QFileInfo(path).size(), photoSize.width(), photoSize.height());
    return photo;
}

QImage MakeThumbnailImage(const QString& path)
{
    if (path.isEmpty())
        return {};
    reportDecode(path);
    // Decoded straight to the size it has inside the cell.
    const QSize fitted = CThumbnailStrip::FittedSize(shownPhotoSize(path));
    return CThumbnailStrip::FitIntoCell(LoadPicture(path,
        fitted.isValid() ? fitted
                         : QSize(CThumbnailStrip::kThumbWidth, CThumbnailStrip::kThumbHeight),
        PictureOrientation::AsTaken));
}

void SetPictureDecodeObserver(std::function<void(const QString& path)> observer)
{
    DecodeObserver& seam = decodeObserver();
    std::lock_guard lock(seam.mutex);
    seam.observer = std::move(observer);
}

#include "views/PhotoViews.h"

#include "shell/StationCore.h"
#include "store/PictureFiles.h"
#include "store/PrintRequests.h"
#include "views/PreviewFrame.h"
#include "views/PreviewLayout.h"
#include "views/ThumbnailStrip.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QScreen>

namespace {

// The largest size the preview frame can take: the biggest screen, in device pixels.
QSize largestScreenSize()
{
    QSize largest;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QSize pixels = screen->size() * screen->devicePixelRatio();
        largest = largest.expandedTo(pixels);
    }
    return largest.isValid() ? largest : QSize(1920, 1080);
}

struct PreviewPicture {
    QImage image; // for display: the photo, or a copy reduced to the largest screen
    QSize photoSize; // the photo's own size
};

// Decodes the photo once for the preview. A photo larger than any screen is decoded straight
// to the screen's size (the JPEG decoder scales while decoding, several times faster than a full
// decode, and a 24-megapixel photo then holds 8 MB instead of 96 MB); the fit still works on the
// photo's own width and height.
PreviewPicture loadPreviewPicture(const QString& path)
{
    PreviewPicture picture;
    QSize photoSize;
    {
        QImageReader header(path);
        header.setAutoTransform(false);
        photoSize = header.size();
    }
    QSize decodeSize;
    if (photoSize.isValid()) {
        const QSize screen = largestScreenSize();
        if (photoSize.width() > screen.width() || photoSize.height() > screen.height())
            decodeSize = photoSize.scaled(screen, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    picture.image = LoadPicture(path, decodeSize);
    if (picture.image.isNull())
        return {};
    picture.photoSize = decodeSize.isValid() ? photoSize : picture.image.size();
    return picture;
}

} // namespace

struct CPhotoViews::Private {
    explicit Private(CStationCore& stationCore)
        : core(stationCore)
    {
    }

    CStationCore& core;
    CThumbnailStrip* listThumbnails = nullptr; // 1001
    CPreviewFrame* staticPreview = nullptr; // 1007
    QLabel* pictureInfo = nullptr; // 1011

    int nThumbnailCount = 0;
    int nSelectedThumbnail = -1;

    QImage imagePreview; // display copy of the photo shown; null when none
    QSize previewPhotoSize; // its own width and height
    double previewBits = 0; // compressed bits per pixel of its file
    QString strPictureName;
    QString strPicturePath;
};

CPhotoViews::CPhotoViews(CStationCore& core, QWidget* parent)
    : QObject(parent)
    , d(new Private(core))
{
    d->listThumbnails = new CThumbnailStrip(parent);
    d->staticPreview = new CPreviewFrame(parent);

    d->pictureInfo = new QLabel(parent);
    d->pictureInfo->setFrameStyle(QFrame::Box | QFrame::Plain);
    d->pictureInfo->setLineWidth(1);
    d->pictureInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->pictureInfo->setTextFormat(Qt::PlainText);
    d->pictureInfo->setWordWrap(false);
    d->pictureInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d->pictureInfo->setAutoFillBackground(true);
    QPalette colours = d->pictureInfo->palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::Window, Qt::white);
    d->pictureInfo->setPalette(colours);
    d->pictureInfo->setToolTip(
        QStringLiteral("Bits：照片文件每像素平均占用的位数（文件大小 × 8 ÷ (宽 × 高)）。"
                       "数值越小，压缩越重；常见相机照片约 1 到 4。"));

    connect(d->listThumbnails, &CThumbnailStrip::thumbnailClicked, this,
        &CPhotoViews::OnClickThumbnailList);
    connect(d->listThumbnails, &CThumbnailStrip::thumbnailDoubleClicked, this,
        &CPhotoViews::OnDblClkThumbnailList);
}

CPhotoViews::~CPhotoViews()
{
    delete d;
}

QListWidget* CPhotoViews::thumbnailStrip() const
{
    return d->listThumbnails;
}

QWidget* CPhotoViews::previewFrame() const
{
    return d->staticPreview;
}

QLabel* CPhotoViews::pictureInfo() const
{
    return d->pictureInfo;
}

void CPhotoViews::AppendThumbnail(const QImage& thumbnail, const QString& path)
{
    if (path.isEmpty() || thumbnail.isNull())
        return;
    if (d->listThumbnails->appendThumbnail(thumbnail, path))
        ++d->nThumbnailCount;
}

void CPhotoViews::ResetThumbnails()
{
    d->listThumbnails->resetThumbnails();
    d->nThumbnailCount = 0;
}

void CPhotoViews::ShowPicture(const QString& path)
{
    try {
        d->imagePreview = QImage();
        d->previewPhotoSize = QSize();
        d->strPictureName = MakeNumericName(path);
        d->strPicturePath = path;

        PreviewPicture picture = loadPreviewPicture(path);
        if (!picture.image.isNull()) {
            d->imagePreview = std::move(picture.image);
            d->previewPhotoSize = picture.photoSize;
            d->previewBits = CompressedBitsPerPixel(
                QFileInfo(path).size(), picture.photoSize.width(), picture.photoSize.height());
            d->nSelectedThumbnail = -1;
            DrawPreview();
        } else if (d->nSelectedThumbnail != -1) {
            // The file behind the clicked thumbnail is gone or damaged: the thumbnail goes too.
            if (d->nSelectedThumbnail >= 0 && d->nSelectedThumbnail < d->listThumbnails->count()) {
                d->listThumbnails->removeThumbnail(d->nSelectedThumbnail);
                --d->nThumbnailCount;
            }
            d->nSelectedThumbnail = -1;
        }
    } catch (...) {
        // A photo that cannot be shown (out of memory for it) leaves the views as they are.
    }
}

void CPhotoViews::DrawPreview()
{
    const bool wipe = d->core.moveTarget().isEmpty();
    if (wipe)
        d->staticPreview->clearDrawing();
    d->pictureInfo->update();
    if (d->imagePreview.isNull())
        return;
    // While a received photo is being moved, the new photo is laid over the old drawing.
    d->staticPreview->drawPhoto(d->imagePreview, d->previewPhotoSize, !wipe);
    d->pictureInfo->setText(FormatPictureInfo(d->strPictureName, d->previewPhotoSize.width(),
        d->previewPhotoSize.height(), d->previewBits, d->strPicturePath));
}

int CPhotoViews::thumbnailCount() const
{
    return d->nThumbnailCount;
}

QString CPhotoViews::thumbnailPath(int index) const
{
    return d->listThumbnails->pathAt(index);
}

int CPhotoViews::selectedThumbnail() const
{
    return d->nSelectedThumbnail;
}

void CPhotoViews::OnClickThumbnailList(int item)
{
    if (item < 0)
        return;
    d->nSelectedThumbnail = item;
    ShowPicture(d->listThumbnails->pathAt(item));
}

void CPhotoViews::OnDblClkThumbnailList(int item)
{
    // The click before it has shown the photo already.
    if (item >= 0)
        d->nSelectedThumbnail = item;
}

QImage MakeThumbnailImage(const QString& path)
{
    if (path.isEmpty())
        return {};
    QImage image
        = LoadPicture(path, QSize(CThumbnailStrip::kThumbWidth, CThumbnailStrip::kThumbHeight));
    if (image.isNull())
        return {};
    if (image.size() != QSize(CThumbnailStrip::kThumbWidth, CThumbnailStrip::kThumbHeight))
        image = image.scaled(CThumbnailStrip::kThumbWidth, CThumbnailStrip::kThumbHeight,
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

#include "views/PhotoViews.h"

#include "core/StationCore.h"
#include "platform/HandOver.h"
#include "platform/SerialWorker.h"
#include "store/PictureFiles.h"
#include "store/PrintRequests.h"
#include "views/DecodedPhoto.h"
#include "views/PictureInfoLabel.h"
#include "views/PreviewFrame.h"
#include "views/PreviewLayout.h"
#include "views/ThumbnailStrip.h"

#include <QPersistentModelIndex>
#include <atomic>
#include <mutex>

namespace {

// Where the background decodes deliver their photos. The views clear it before they go, so a
// decode that ends later drops its photo instead of reaching a deleted object.
struct DecodeReceiver {
    std::mutex mutex;
    CPhotoViews* views = nullptr; // guarded by mutex
    // The newest request: a decode that has not started yet and is older is skipped.
    std::atomic<quint64> latestRequest { 0 };
};

} // namespace

struct CPhotoViews::Private {
    explicit Private(CStationCore& stationCore)
        : core(stationCore)
    {
    }

    CStationCore& core;
    CThumbnailStrip* listThumbnails = nullptr;
    CPreviewFrame* staticPreview = nullptr;
    CPictureInfoLabel* pictureInfo = nullptr;

    int nThumbnailCount = 0;
    // The clicked thumbnail (m_nSelectedThumbnail); it stays on its item while items before it
    // are removed, and a reset of the strip clears it.
    QPersistentModelIndex selectedThumbnail;
    // Raised at every click and double click: a decode that a click started clears the
    // selection only when no later click or double click has set it again meanwhile.
    quint64 nSelectionSerial = 0;
    quint64 nShowSelectionSerial = 0; // nSelectionSerial when the pending show was asked for

    std::shared_ptr<const CDecodedPhoto> imagePreview; // the photo shown; null when none
    QString strPictureName;
    QString strPicturePath;

    // One thread decodes what the window's thread asks for: a click superseded by the next
    // click is skipped, so clicking through the strip costs one decode per photo shown.
    vt::CSerialWorker decoder; // decodes for clicks and the tick's preview
    std::shared_ptr<DecodeReceiver> receiver = std::make_shared<DecodeReceiver>();
    quint64 nLatestRequest = 0;
    bool bShowPending = false; // a ShowPicture is being decoded
    bool bRefitPending = false; // the shown photo is being decoded for a new frame size
};

CPhotoViews::CPhotoViews(CStationCore& core, QWidget* parent)
    : QObject(parent)
    , d(new Private(core))
{
    d->listThumbnails = new CThumbnailStrip(parent);
    d->staticPreview = new CPreviewFrame(parent);

    d->pictureInfo = new CPictureInfoLabel(parent);

    connect(d->listThumbnails, &CThumbnailStrip::thumbnailClicked, this,
        &CPhotoViews::OnClickThumbnailList);
    connect(d->listThumbnails, &CThumbnailStrip::thumbnailDoubleClicked, this,
        &CPhotoViews::OnDblClkThumbnailList);

    d->receiver->views = this;
}

CPhotoViews::~CPhotoViews()
{
    {
        std::lock_guard lock(d->receiver->mutex);
        d->receiver->views = nullptr;
    }
    d->decoder.clear();
    delete d; // waits for a decode under way
}

QListWidget* CPhotoViews::thumbnailStrip() const
{
    return d->listThumbnails;
}

QWidget* CPhotoViews::previewFrame() const
{
    return d->staticPreview;
}

CPictureInfoLabel* CPhotoViews::pictureInfo() const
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
    requestDecode(path, DecodeKind::Show);
}

void CPhotoViews::ShowDecodedPicture(
    const QString& path, std::shared_ptr<const CDecodedPhoto> photo)
{
    // The photo handed over is the newest one asked for: a click still being decoded is
    // superseded.
    supersedeDecode();
    applyPicture(path, photo, true);
}

void CPhotoViews::requestDecode(const QString& path, DecodeKind kind)
{
    const quint64 request = ++d->nLatestRequest;
    d->receiver->latestRequest = request;
    d->bShowPending = kind == DecodeKind::Show;
    d->bRefitPending = kind == DecodeKind::Refit;
    if (kind == DecodeKind::Show)
        d->nShowSelectionSerial = d->nSelectionSerial;
    const QSize frameSize = d->staticPreview->size();
    d->decoder.post([receiver = d->receiver, request, path, frameSize, kind] {
        // Runs on the decoding thread.
        if (receiver->latestRequest != request)
            return;
        std::shared_ptr<const CDecodedPhoto> photo;
        try {
            photo = DecodePhoto(path, frameSize, false);
        } catch (...) {
            // Out of memory for this photo: a failed load.
        }
        std::lock_guard lock(receiver->mutex);
        CPhotoViews* views = receiver->views;
        if (!views)
            return;
        vt::PostCall(views, [views, request, path, photo, kind] {
            views->onPhotoDecoded(request, path, photo, kind);
        });
    });
}

void CPhotoViews::supersedeDecode()
{
    d->receiver->latestRequest = ++d->nLatestRequest;
    d->bShowPending = false;
    d->bRefitPending = false;
}

void CPhotoViews::onPhotoDecoded(quint64 request, const QString& path,
    const std::shared_ptr<const CDecodedPhoto>& photo, DecodeKind kind)
{
    if (request != d->nLatestRequest)
        return;
    d->bShowPending = false;
    d->bRefitPending = false;
    if (kind == DecodeKind::Show) {
        applyPicture(path, photo, d->nSelectionSerial == d->nShowSelectionSerial);
        return;
    }
    // A new size: the same photo, sharp at that size. A file gone meanwhile keeps the drawing.
    if (!photo || photo->isNull() || !d->imagePreview || path != d->strPicturePath)
        return;
    d->imagePreview = photo;
    d->staticPreview->drawPhoto(photo->preview, photo->photoSize);
}

void CPhotoViews::applyPicture(const QString& path,
    const std::shared_ptr<const CDecodedPhoto>& photo, bool clearSelectionOnSuccess)
{
    try {
        d->imagePreview.reset();
        d->strPictureName = MakeNumericName(path);
        d->strPicturePath = path;

        if (photo && !photo->isNull()) {
            d->imagePreview = photo;
            if (clearSelectionOnSuccess)
                d->selectedThumbnail = QPersistentModelIndex();
            DrawPreview();
        } else if (d->selectedThumbnail.isValid()) {
            // The file behind the clicked thumbnail is gone or damaged: the thumbnail goes too.
            d->listThumbnails->removeThumbnail(d->selectedThumbnail.row());
            --d->nThumbnailCount;
            d->selectedThumbnail = QPersistentModelIndex();
        }
    } catch (...) {
        // A photo that cannot be shown (out of memory for it) leaves the views as they are.
    }
}

void CPhotoViews::DrawPreview()
{
    d->pictureInfo->update();
    if (!d->imagePreview) {
        // While a received photo is being moved the last drawing stays; else the frame is wiped.
        if (d->core.moveTarget().isEmpty())
            d->staticPreview->clearDrawing();
        return;
    }
    const CDecodedPhoto& photo = *d->imagePreview;
    // One paint shows the new photo on the white inside: nothing of an earlier one stays.
    d->staticPreview->drawPhoto(photo.preview, photo.photoSize);
    d->pictureInfo->setInfo(FormatPictureInfo(d->strPictureName, photo.photoSize.width(),
                                photo.photoSize.height(), photo.bitsPerPixel, d->strPicturePath),
        d->strPicturePath);
    // Decoded for another frame size (the window was resized): the frame rescales what it has
    // for now, and a decode for this size follows.
    if (photo.frameSize != d->staticPreview->size() && !d->bShowPending)
        requestDecode(d->strPicturePath, DecodeKind::Refit);
}

bool CPhotoViews::pictureLoadPending() const
{
    return d->bShowPending || d->bRefitPending;
}

QSize CPhotoViews::previewFrameSize() const
{
    return d->staticPreview->sizeForWorkers();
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
    return d->selectedThumbnail.isValid() ? d->selectedThumbnail.row() : -1;
}

void CPhotoViews::OnClickThumbnailList(int item)
{
    if (item < 0)
        return;
    const QModelIndex index = d->listThumbnails->model()->index(item, 0);
    if (!index.isValid())
        return;
    d->selectedThumbnail = index;
    ++d->nSelectionSerial;
    ShowPicture(d->listThumbnails->pathAt(item));
}

void CPhotoViews::OnDblClkThumbnailList(int item)
{
    // The click before it has shown the photo already.
    const QModelIndex index = d->listThumbnails->model()->index(item, 0);
    if (index.isValid()) {
        d->selectedThumbnail = index;
        ++d->nSelectionSerial;
    }
}

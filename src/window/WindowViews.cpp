#include "window/WindowViews.h"

#include "platform/HandOver.h"
#include "views/ClientList.h"
#include "views/DecodedPhoto.h"
#include "views/FailedPhotoList.h"
#include "views/PhotoViews.h"

#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <QThread>

bool CWindowViews::postToWindowThread(std::function<void()> request)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed)
            return false;
    }
    vt::PostCall(this, [this, request = std::move(request)] {
        {
            std::lock_guard lock(m_mutex);
            if (m_bClosed)
                return;
        }
        request();
    });
    return true;
}

void CWindowViews::showOnWindowThread(std::function<void()> request)
{
    if (QThread::currentThread() == thread())
        request();
    else
        postToWindowThread(std::move(request));
}

template <typename R, typename Fn> R CWindowViews::runOnWindowThread(Fn fn, R fallback)
{
    // A blocking request from the window's thread to itself would never be served.
    if (QThread::currentThread() == thread())
        return fn();

    // The outcome lives on the heap: a worker that gave up must not be written to later.
    auto outcome = std::make_shared<std::optional<R>>();
    const bool posted = postToWindowThread([this, outcome, fn = std::move(fn)]() mutable {
        R result = fn();
        std::lock_guard lock(m_mutex);
        *outcome = std::move(result);
        m_requestDone.notify_all();
    });
    if (!posted)
        return fallback;

    std::unique_lock lock(m_mutex);
    m_requestDone.wait(lock, [&] { return outcome->has_value() || m_bClosed; });
    return outcome->has_value() ? std::move(**outcome) : fallback;
}

void CWindowViews::attach(CFailedPhotoList* failed, QProgressBar* progress, CPhotoViews* photos,
    std::function<void(int)> showWriteFailure)
{
    m_failed = failed;
    m_progress = progress;
    m_photos = photos;
    m_showWriteFailure = std::move(showWriteFailure);
}

void CWindowViews::close()
{
    std::lock_guard lock(m_mutex);
    m_bClosed = true;
    m_requestDone.notify_all();
}

bool CWindowViews::SetProgressRange(int lower, int upper)
{
    return runOnWindowThread(
        [this, lower, upper] {
            m_progress->setRange(lower, upper);
            return true;
        },
        false);
}

bool CWindowViews::SetProgressPosition(int position)
{
    if (QThread::currentThread() == thread()) {
        m_progress->setValue(position);
        return true;
    }
    // The worker does not wait while the bar is painted: it posts the latest position, and
    // positions that pile up before the window gets to them are shown as one. Requests are
    // served in the order they were posted, so a later range or hide still comes after it.
    m_nPostedPosition = position;
    if (m_bPositionPosted.exchange(true))
        return true;
    return postToWindowThread([this] {
        m_bPositionPosted = false;
        m_progress->setValue(m_nPostedPosition);
    });
}

bool CWindowViews::ShowProgress(bool visible)
{
    return runOnWindowThread(
        [this, visible] {
            m_progress->setVisible(visible);
            if (visible)
                m_progress->raise();
            return true;
        },
        false);
}

void CWindowViews::MakeThumbnail(const QString& path)
{
    // Decoding is the slow part: it stays on the calling thread, only the append waits for the
    // window.
    const QImage thumbnail = MakeThumbnailImage(path);
    runOnWindowThread(
        [this, thumbnail, path] {
            m_photos->AppendThumbnail(thumbnail, path);
            return true;
        },
        false);
}

void CWindowViews::ResetThumbnails()
{
    runOnWindowThread(
        [this] {
            m_photos->ResetThumbnails();
            return true;
        },
        false);
}

int CWindowViews::ThumbnailCount()
{
    return runOnWindowThread([this] { return m_photos->thumbnailCount(); }, 0);
}

void CWindowViews::ShowPicture(const QString& path)
{
    if (QThread::currentThread() == thread()) {
        m_photos->ShowPicture(path);
        return;
    }
    ShowDecodedPicture(path, DecodePhoto(path));
}

std::shared_ptr<const CDecodedPhoto> CWindowViews::DecodePhoto(const QString& path)
{
    return ::DecodePhoto(path, m_photos->previewFrameSize(), true);
}

void CWindowViews::MakeDecodedThumbnail(
    const QString& path, const std::shared_ptr<const CDecodedPhoto>& photo)
{
    if (!photo)
        return MakeThumbnail(path);
    // A received photo that does not decode was saved all the same; the operator must still
    // learn that nothing of it can be shown.
    const QString name = QFileInfo(path).fileName();
    showOnWindowThread([this, photo, path, name] {
        if (photo->isNull()) {
            m_progress->hide();
            m_failed->ShowFailedPhoto(name, PhotoFailure::CannotBeShown);
        } else {
            m_failed->PhotoArrived(name);
            m_photos->AppendThumbnail(photo->thumbnail, path);
        }
    });
}

void CWindowViews::ShowDecodedPicture(
    const QString& path, const std::shared_ptr<const CDecodedPhoto>& photo)
{
    if (!photo)
        return ShowPicture(path);
    showOnWindowThread([this, photo, path] { m_photos->ShowDecodedPicture(path, photo); });
}

void CWindowViews::AppendFailedRow(const QString& name)
{
    showOnWindowThread([this, name] { m_failed->AppendFailedRow(name); });
}

void CWindowViews::ShowFailedPhoto(const QString& name, PhotoFailure cause)
{
    if (name.isEmpty())
        return;
    showOnWindowThread([this, name, cause] {
        m_progress->hide();
        m_failed->ShowFailedPhoto(name, cause);
    });
}

void CWindowViews::ClearFailedRows()
{
    showOnWindowThread([this] { m_failed->ClearFailedRows(); });
}

void CWindowViews::ShowWriteFailure(int cause)
{
    runOnWindowThread(
        [this, cause] {
            m_showWriteFailure(cause);
            return true;
        },
        false);
}

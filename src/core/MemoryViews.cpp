/*
 * In-memory test views: every call takes m_mutex to update its count and, only in the recording
 * mode, its list, while ShowProgress also keeps the bar's visibility. Thumbnails, failed rows,
 * failed photos and write failures then pass a line to the observer, outside the lock. Reset and
 * clearing zero a count and empty its list together.
 */
#include "core/MemoryViews.h"

CMemoryViews::CMemoryViews(Mode mode)
    : m_bRecording(mode == Mode::Recording)
{
}

void CMemoryViews::notify(const QString& line)
{
    std::function<void(const QString&)> observer;
    {
        // The observer is copied under the lock and called outside it, so an observer can call the
        // inspection methods, which take the same non-recursive std::mutex, without deadlock.
        std::lock_guard lock(m_mutex);
        observer = m_observer;
    }
    if (observer)
        observer(line);
}

void CMemoryViews::setObserver(std::function<void(const QString&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

bool CMemoryViews::SetProgressRange(int, int)
{
    return countProgressRequest();
}

bool CMemoryViews::SetProgressPosition(int)
{
    return countProgressRequest();
}

bool CMemoryViews::ShowProgress(bool visible)
{
    // Counted as a progress request like the two setters, and the only call that changes the bar's
    // recorded state.
    std::lock_guard lock(m_mutex);
    ++m_progressRequests;
    m_progressVisible = visible;
    return true;
}

void CMemoryViews::MakeThumbnail(const QString& path)
{
    countAndNotify(m_nThumbnails, m_thumbnails, path, QStringLiteral("thumbnail: %1").arg(path));
}

void CMemoryViews::ResetThumbnails()
{
    clearCounted(m_nThumbnails, m_thumbnails);
}

int CMemoryViews::ThumbnailCount()
{
    return locked(m_nThumbnails);
}

void CMemoryViews::ShowPicture(const QString& path)
{
    // Count and last path are kept in both modes, and no observer is told.
    std::lock_guard lock(m_mutex);
    ++m_nPictures;
    m_strLastPicture = path;
    if (m_bRecording)
        m_pictures << path;
}

void CMemoryViews::AppendFailedRow(const QString& name)
{
    countAndNotify(m_nFailedRows, m_failed, name, QStringLiteral("接收失败的照片: %1").arg(name));
}

void CMemoryViews::ClearFailedRows()
{
    clearCounted(m_nFailedRows, m_failed);
}

void CMemoryViews::ShowFailedPhoto(const QString& name, PhotoFailure cause)
{
    if (name.isEmpty())
        return;
    // A photo "a.jpg" lost with its connection is kept as "a.jpg: 连接中断".
    const QString entry = name + QStringLiteral(": ") + PhotoFailureText(cause);
    countAndNotify(
        m_nFailedPhotos, m_failedPhotos, entry, QStringLiteral("接收失败的照片: %1").arg(entry));
}

void CMemoryViews::ShowWriteFailure(int cause)
{
    countAndNotify(
        m_nWriteFailures, m_writeFailures, cause, QStringLiteral("写入失败的原因是:%1").arg(cause));
}

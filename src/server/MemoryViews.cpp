/*
 * Keeps every view call in memory behind one mutex that each method takes for the whole of its
 * work. Client rows get keys from m_nextKey, which starts at 1, so the 0 returned for a row out of
 * range never names a row. Appending a row, removing a row by key, thumbnails, failed rows and
 * write failures also pass a line to the observer once the lock is released. In the recording mode
 * the paths, names and causes are kept in lists; in the counting mode only the counters grow.
 */
#include "server/MemoryViews.h"

CMemoryViews::CMemoryViews(Mode mode)
    : m_bRecording(mode == Mode::Recording)
{
}

// The observer is copied under the lock and called after it is released. A callback that calls
// back into this object therefore does not deadlock on the non-recursive mutex, and a setObserver
// running at the same time cannot destroy the function while it runs.
void CMemoryViews::notify(const QString& line)
{
    std::function<void(const QString&)> observer;
    {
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

int CMemoryViews::ClientRowCount()
{
    std::lock_guard lock(m_mutex);
    return int(m_rows.size());
}

QString CMemoryViews::ClientRowText(int row, int column)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    // Column 0 gives the address and column 1 the state; any other column gives a null string, as
    // does a row out of range.
    return column == 0 ? m_rows[size_t(row)].address : column == 1 ? m_rows[size_t(row)].state : QString();
}

quint64 CMemoryViews::ClientRowKey(int row)
{
    std::lock_guard lock(m_mutex);
    // 0 stands for no row here, because keys start at 1.
    if (row < 0 || row >= int(m_rows.size()))
        return 0;
    return m_rows[size_t(row)].key;
}

quint64 CMemoryViews::AppendClientRow(const QString& address, const QString& state)
{
    quint64 key;
    {
        std::lock_guard lock(m_mutex);
        // The key is taken and the row appended in one locked step, so two threads never receive
        // the same key.
        key = m_nextKey++;
        m_rows.push_back({key, address, state});
    }
    notify(QStringLiteral("client row: %1 %2").arg(address, state));
    return key;
}

QString CMemoryViews::ClientRowStateByKey(quint64 key)
{
    std::lock_guard lock(m_mutex);
    for (const ClientRow& row : m_rows) {
        if (row.key == key)
            return row.state.isNull() ? QStringLiteral("") : row.state;
    }
    return QString();
}

void CMemoryViews::RemoveClientRowByKey(quint64 key)
{
    QString address;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
            if (it->key == key) {
                // The address is copied while the lock is held, because the row is erased before
                // notify runs.
                address = it->address;
                m_rows.erase(it);
                break;
            }
        }
    }
    // The observer hears only of a removal that actually happened; an unknown key changes nothing
    // and stays silent.
    if (!address.isNull())
        notify(QStringLiteral("client row removed: %1").arg(address));
}

void CMemoryViews::SetClientState(int row, const QString& state)
{
    std::lock_guard lock(m_mutex);
    if (row >= 0 && row < int(m_rows.size()))
        m_rows[size_t(row)].state = state;
}

void CMemoryViews::RemoveClientRow(int row)
{
    std::lock_guard lock(m_mutex);
    if (row >= 0 && row < int(m_rows.size()))
        m_rows.erase(m_rows.begin() + row);
}

std::vector<CMemoryViews::ClientRow> CMemoryViews::clientRows()
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

// The lower bound is ignored. Each of the three progress calls counts one request and always
// reports success.
bool CMemoryViews::SetProgressRange(int, int upper)
{
    std::lock_guard lock(m_mutex);
    ++m_progressRequests;
    m_progressUpper = upper;
    return true;
}

bool CMemoryViews::SetProgressPosition(int position)
{
    std::lock_guard lock(m_mutex);
    ++m_progressRequests;
    m_progressPosition = position;
    return true;
}

bool CMemoryViews::ShowProgress(bool visible)
{
    std::lock_guard lock(m_mutex);
    ++m_progressRequests;
    m_progressVisible = visible;
    return true;
}

void CMemoryViews::MakeThumbnail(const QString& path)
{
    {
        std::lock_guard lock(m_mutex);
        // The count always grows and only ResetThumbnails sets it back to 0; the path is kept only
        // when recording.
        ++m_nThumbnails;
        if (m_bRecording)
            m_thumbnails << path;
    }
    notify(QStringLiteral("thumbnail: %1").arg(path));
}

void CMemoryViews::ResetThumbnails()
{
    std::lock_guard lock(m_mutex);
    m_nThumbnails = 0;
    m_thumbnails.clear();
}

int CMemoryViews::ThumbnailCount()
{
    std::lock_guard lock(m_mutex);
    return m_nThumbnails;
}

void CMemoryViews::ShowPicture(const QString& path)
{
    std::lock_guard lock(m_mutex);
    ++m_nPictures;
    // The last path is kept in both modes. This call does not notify the observer.
    m_strLastPicture = path;
    if (m_bRecording)
        m_pictures << path;
}

void CMemoryViews::AppendFailedRow(const QString& name)
{
    {
        std::lock_guard lock(m_mutex);
        // The count is kept in both modes and set back to 0 only by ClearFailedRows.
        ++m_nFailedRows;
        if (m_bRecording)
            m_failed << name;
    }
    notify(QStringLiteral("接收失败的照片: %1").arg(name));
}

void CMemoryViews::ClearFailedRows()
{
    std::lock_guard lock(m_mutex);
    m_nFailedRows = 0;
    m_failed.clear();
}

void CMemoryViews::ShowWriteFailure(int cause)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_nWriteFailures;
        if (m_bRecording)
            m_writeFailures.push_back(cause);
    }
    notify(QStringLiteral("写入失败的原因是:%1").arg(cause));
}

QStringList CMemoryViews::thumbnails()
{
    std::lock_guard lock(m_mutex);
    return m_thumbnails;
}

QStringList CMemoryViews::shownPictures()
{
    std::lock_guard lock(m_mutex);
    return m_pictures;
}

QStringList CMemoryViews::failedRows()
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::vector<int> CMemoryViews::writeFailures()
{
    std::lock_guard lock(m_mutex);
    return m_writeFailures;
}

int CMemoryViews::shownPictureCount()
{
    std::lock_guard lock(m_mutex);
    return m_nPictures;
}

QString CMemoryViews::lastShownPicture()
{
    std::lock_guard lock(m_mutex);
    return m_strLastPicture;
}

int CMemoryViews::failedRowCount()
{
    std::lock_guard lock(m_mutex);
    return m_nFailedRows;
}

int CMemoryViews::writeFailureCount()
{
    std::lock_guard lock(m_mutex);
    return m_nWriteFailures;
}

int CMemoryViews::progressRequests()
{
    std::lock_guard lock(m_mutex);
    return m_progressRequests;
}

bool CMemoryViews::progressVisible()
{
    std::lock_guard lock(m_mutex);
    return m_progressVisible;
}

int CMemoryViews::progressPosition()
{
    std::lock_guard lock(m_mutex);
    return m_progressPosition;
}

int CMemoryViews::progressUpper()
{
    std::lock_guard lock(m_mutex);
    return m_progressUpper;
}

#include "core/MemoryViews.h"

CMemoryViews::CMemoryViews(Mode mode)
    : m_bRecording(mode == Mode::Recording)
{
}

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
    return column == 0 ? m_rows[size_t(row)].address
        : column == 1  ? m_rows[size_t(row)].state
                       : QString();
}

quint64 CMemoryViews::ClientRowKey(int row)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= int(m_rows.size()))
        return 0;
    return m_rows[size_t(row)].key;
}

quint64 CMemoryViews::AppendClientRow(const QString& address, const QString& state)
{
    quint64 key;
    {
        std::lock_guard lock(m_mutex);
        key = m_nextKey++;
        m_rows.push_back({ key, address, state });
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
                address = it->address;
                m_rows.erase(it);
                break;
            }
        }
    }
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
    const QString entry = name + QStringLiteral(": ") + PhotoFailureText(cause);
    countAndNotify(
        m_nFailedPhotos, m_failedPhotos, entry, QStringLiteral("接收失败的照片: %1").arg(entry));
}

void CMemoryViews::ShowWriteFailure(int cause)
{
    countAndNotify(
        m_nWriteFailures, m_writeFailures, cause, QStringLiteral("写入失败的原因是:%1").arg(cause));
}

/*
 * Keeps the station's client rows (a key, an address and a state each) and the list of refused
 * addresses saved in the block-list file. One mutex guards the rows, the next key and the block
 * list. Row changes are made under that lock, and the matching StationEvent is published only
 * after it is released. ClaimRow reuses the newest row for an address that is not blocked.
 * SetClientState keeps the block list in step with Receive and Refuse, and rewrites the file
 * whenever the list changes.
 */
#include "core/ClientRegistry.h"

#include "core/ClientStates.h"
#include "core/OperationLog.h"

#include <QFile>
#include <QSaveFile>
#include <arpa/inet.h>

namespace {

// A relative path, so it is resolved against the process's working directory.
const QString kBlockListFile = QStringLiteral("Config/BlockList.txt");

// One line per address; anything that is not a dotted IPv4 address is skipped, so that a file
// edited by hand cannot put text into the list or the log.
QStringList parseBlockList(const QByteArray& bytes)
{
    QStringList addresses;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        in_addr address {};
        char text[INET_ADDRSTRLEN] = {};
        if (line.isEmpty() || ::inet_pton(AF_INET, line.constData(), &address) != 1
            || !::inet_ntop(AF_INET, &address, text, sizeof text))
            continue;
        // Duplicates are checked on the normalized text, so the first occurrence keeps its place
        // in the list.
        if (!addresses.contains(QLatin1String(text)))
            addresses.append(QString::fromLatin1(text));
    }
    return addresses;
}

} // namespace

CClientRegistry::CClientRegistry(CStationEvents& events)
    : m_events(events)
{
}

void CClientRegistry::LoadBlockList()
{
    QFile file(kBlockListFile);
    // A missing, unreadable or oversized file leaves this empty, and that empty list then replaces
    // the current one.
    QStringList blocked;
    // A few thousand addresses at most are ever refused; a larger file is not one of ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
        blocked = parseBlockList(file.readAll());
    // The file is parsed before the lock is taken, so readers wait only for the swap.
    std::lock_guard lock(m_mutex);
    m_blocked = blocked;
}

void CClientRegistry::ListLocalAddresses(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        ClientRecord row;
        {
            std::lock_guard lock(m_mutex);
            // Local rows cannot be removed or changed later, because RemoveClient and
            // SetClientState both skip rows where local() is true.
            row = { m_nextKey++, address, ClientState::Local };
            m_rows.push_back(row);
        }
        StationEvent event;
        event.kind = StationEventKind::ClientAdded;
        event.client = row;
        m_events.Publish(event);
    }
}

quint64 CClientRegistry::ClaimRow(const QString& address, bool* listed)
{
    *listed = false;
    ClientRecord row;
    {
        std::lock_guard lock(m_mutex);
        const bool blocked = m_blocked.contains(address);
        if (!blocked) {
            // The search runs from the newest row, so the latest row for an address wins. A
            // blocked address skips the search and always gets a new Refuse row, with *listed left
            // false.
            for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) {
                if (it->address == address) {
                    *listed = true;
                    return it->key;
                }
            }
        }
        row = { m_nextKey++, address, blocked ? ClientState::Refuse : ClientState::Receive };
        m_rows.push_back(row);
    }
    StationEvent event;
    event.kind = StationEventKind::ClientAdded;
    event.client = row;
    m_events.Publish(event);
    return row.key;
}

QString CClientRegistry::StateOf(quint64 key) const
{
    std::lock_guard lock(m_mutex);
    for (const ClientRecord& row : m_rows) {
        if (row.key == key)
            return row.state;
    }
    return {};
}

void CClientRegistry::RemoveClient(quint64 key)
{
    ClientRecord removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
            if (it->key == key && !it->local()) {
                removed = *it;
                m_rows.erase(it);
                break;
            }
        }
    }
    // A key of 0 here means no removable row matched, so nothing is published.
    if (removed.key == 0)
        return;
    StationEvent event;
    event.kind = StationEventKind::ClientRemoved;
    event.client = removed;
    m_events.Publish(event);
}

bool CClientRegistry::SetClientState(quint64 key, const QString& state)
{
    // Local and any other state are rejected before the lock is taken.
    if (state != ClientState::Receive && state != ClientState::Refuse)
        return false;
    ClientRecord changed;
    bool listChanged = false;
    bool saved = true;
    {
        std::lock_guard lock(m_mutex);
        for (ClientRecord& row : m_rows) {
            if (row.key != key || row.local())
                continue;
            row.state = state;
            changed = row;
            break;
        }
        if (changed.key == 0)
            return false;
        // Refuse adds the address at most once, while Receive removes every copy. The file is
        // rewritten under the lock only when the list actually changed.
        if (state == ClientState::Refuse && !m_blocked.contains(changed.address)) {
            m_blocked.append(changed.address);
            listChanged = true;
        } else if (state == ClientState::Receive) {
            listChanged = m_blocked.removeAll(changed.address) > 0;
        }
        if (listChanged)
            saved = saveBlockListLocked();
    }
    // A failed save is only logged. The new state, the event and the true result still go through.
    if (!saved)
        reportUnsavedBlockList();
    StationEvent event;
    event.kind = StationEventKind::ClientChanged;
    event.client = changed;
    m_events.Publish(event);
    return true;
}

bool CClientRegistry::AdmitAddress(const QString& address)
{
    bool saved = true;
    {
        std::lock_guard lock(m_mutex);
        // Only the list changes here: rows keep their state and no event is published.
        if (m_blocked.removeAll(address) == 0)
            return false;
        saved = saveBlockListLocked();
    }
    if (!saved)
        reportUnsavedBlockList();
    return true;
}

// A copy is returned so callers can iterate without holding the lock.
std::vector<ClientRecord> CClientRegistry::Rows() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

ClientRecord CClientRegistry::Row(quint64 key) const
{
    std::lock_guard lock(m_mutex);
    for (const ClientRecord& row : m_rows) {
        if (row.key == key)
            return row;
    }
    return {};
}

QStringList CClientRegistry::BlockedAddresses() const
{
    std::lock_guard lock(m_mutex);
    return m_blocked;
}

bool CClientRegistry::IsBlocked(const QString& address) const
{
    std::lock_guard lock(m_mutex);
    return m_blocked.contains(address);
}

bool CClientRegistry::saveBlockListLocked() const
{
    // Called with m_mutex held. QSaveFile replaces the file only on commit, so a failed write
    // leaves the old file in place.
    QSaveFile file(kBlockListFile);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        QByteArray bytes;
        for (const QString& address : m_blocked)
            bytes += address.toLatin1() + '\n';
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    return written;
}

void CClientRegistry::reportUnsavedBlockList()
{
    WriteOperationLog(QStringLiteral("无法保存拒收列表:") + kBlockListFile);
}

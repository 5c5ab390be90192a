#pragma once

#include "core/StationEvents.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

// The client list as the station keeps it: the station's own addresses ("本机") and the
// clients with their sessions, each with the state the operator chose ("接收" or "拒收"). An
// address the operator refuses stays refused, for its next sessions and across restarts, until
// the operator admits it again: the block list, one address per line in "Config/BlockList.txt".
// Every change is published as an event. Safe from any thread.
class CClientRegistry {
public:
    explicit CClientRegistry(CStationEvents& events);

    // Reads the block list; a missing file is an empty list. Start-up, before sessions begin.
    void LoadBlockList();
    // One "本机" row for each of the station's addresses, in this order.
    void ListLocalAddresses(const QStringList& addresses);

    // A session of this address began. An address on the block list gets a new row "拒收".
    // Otherwise the last row of this address, when there is one (one of the station's own
    // addresses), serves the session, which is then admitted at once (*listed); else a new row
    // "接收". Returns the row's key.
    quint64 ClaimRow(const QString& address, bool* listed);
    // The row's state; isNull() once the row is gone.
    QString StateOf(quint64 key) const;
    // The session ended.
    void RemoveClient(quint64 key);
    // The operator chose a state for a client's row: "拒收" puts its address on the block list,
    // "接收" takes it off. False, with nothing changed, for a row that is gone, a "本机" row or
    // another text. A block list that cannot be written is no reason to refuse the choice: the
    // session in hand follows it all the same, and the failure is logged.
    bool SetClientState(quint64 key, const QString& state);
    // Admits an address again that has no row at present (the console's block list).
    bool AdmitAddress(const QString& address);

    std::vector<ClientRecord> Rows() const;
    ClientRecord Row(quint64 key) const; // key 0 when gone
    QStringList BlockedAddresses() const;
    bool IsBlocked(const QString& address) const;

private:
    bool saveBlockListLocked() const;
    static void reportUnsavedBlockList();

    CStationEvents& m_events;
    mutable std::mutex m_mutex;
    std::vector<ClientRecord> m_rows;
    QStringList m_blocked; // in the order refused
    quint64 m_nextKey = 1;
};

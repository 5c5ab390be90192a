#pragma once

#include "core/StationEvents.h"
#include "platform/GuardedValue.h"
#include "server/ClientConnection.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <mutex>

// What became of the last listener the server thread opened.
enum class ListenerState {
    Off, // no server thread listens (switched off, or not started yet)
    Starting, // switched on; the server thread has not opened its listener yet
    Listening,
    Failed, // the port could not be bound or listened on; the thread has ended
};
struct ListenerStatus {
    ListenerState state = ListenerState::Off;
    quint16 port = 0;
    int error = 0; // errno of a failed listener
};

// The receiving server's state, part of the station: the listener, the client connection and
// the switch's flags. Safe from any thread.
class CServerState {
public:
    // The listening socket, -1 when none. m_csListen guards it between the switch, which shuts
    // it down, and the server thread, which opens and closes it.
    std::atomic<int> m_sockListen { -1 };
    std::mutex m_csListen;
    // The client being served, with the rules for sharing its socket between threads.
    CClientConnection m_connection;

    std::atomic<bool> m_bAllowConnect { false };
    std::atomic<bool> m_bClientDropped { false };

    // Sends bytes on the current client socket, if any, whole and without waiting for the
    // client (what does not fit now follows the session's next reply).
    void SendToCurrentClient(const QByteArray& bytes) { m_connection.SendWithoutWaiting(bytes); }

    // The operator cuts the running session off: wakes its blocked receive or send (the server
    // thread alone closes the socket) and sets m_bClientDropped. Never blocks.
    void DropCurrentClient();

    // Wakes the server thread's blocked accept (the server thread alone closes the listener).
    void StopListening();

    ListenerStatus listenerStatus() const { return m_listenerStatus.get(); }
    // Sets the status and tells the observers (ListenerChanged) when it changed.
    void setListenerStatus(const ListenerStatus& status);
    // Where listener changes are published; set once by the station before its threads start.
    void setEvents(CStationEvents* events) { m_events = events; }
    // Waits until the listener is no longer starting, at most timeoutMs.
    ListenerStatus WaitForListenerStatus(int timeoutMs) const;

private:
    CGuardedValue<ListenerStatus> m_listenerStatus;
    CStationEvents* m_events = nullptr;
};

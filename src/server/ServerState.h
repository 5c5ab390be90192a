#pragma once

#include "core/TransferState.h"
#include "platform/GuardedValue.h"
#include "server/ClientConnection.h"

#include <QByteArray>
#include <QString>
#include <atomic>

// Process-wide state of the receiving server.

extern std::atomic<int> g_sockListen; // listening socket, -1 when none
// The socket of the client being served, with the rules for sharing it between threads.
extern CClientConnection g_sockClient;

extern std::atomic<bool> g_bAllowConnect;
extern std::atomic<bool> g_bClientDropped;

// The local address to listen on; empty for all addresses. Safe from any thread.
extern CGuardedValue<QByteArray> g_pszBindAddress;
inline QByteArray GetBindAddress()
{
    return g_pszBindAddress.get();
}
inline void SetBindAddress(const QByteArray& address)
{
    g_pszBindAddress.set(address);
}

// Sends bytes on the current client socket, if any, whole and without waiting for the client
// (what does not fit now follows the session's next reply). Safe from any thread.
void SendToCurrentClient(const QByteArray& bytes);

// The operator cuts the running session off: wakes its blocked receive or send (the server
// thread alone closes the socket) and sets g_bClientDropped. Safe from any thread; never blocks.
void DropCurrentClient();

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
// Safe from any thread.
extern CGuardedValue<ListenerStatus> g_listenerStatus;
inline ListenerStatus CurrentListenerStatus()
{
    return g_listenerStatus.get();
}
inline void SetListenerStatus(const ListenerStatus& status)
{
    g_listenerStatus.set(status);
}
// Waits until the listener is no longer starting, at most timeoutMs. Safe from any thread.
ListenerStatus WaitForListenerStatus(int timeoutMs);

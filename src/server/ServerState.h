#pragma once

#include "server/ClientConnection.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

// Process-wide state of the receiving server.

extern std::atomic<int> g_sockListen; // listening socket, -1 when none
// The socket of the client being served, with the rules for sharing it between threads.
extern CClientConnection g_sockClient;

extern std::atomic<bool> g_bAllowConnect;
extern std::atomic<bool> g_bClientDropped;
extern std::atomic<bool> g_bTransferFailed;
extern std::atomic<bool> g_bTransferActive;
extern std::atomic<bool> g_bWatchTransfer;

// Transfer lock: held by the session from a photo's "file:" to its end. A mover takes
// g_csMover first, then g_csTransfer.
extern std::mutex g_csTransfer;
extern std::mutex g_csMover;

// The local address to listen on; empty for all addresses. Safe from any thread.
QByteArray GetBindAddress();
void SetBindAddress(const QByteArray& address);

// Sends bytes on the current client socket, if any, whole and without waiting for the client
// (what does not fit now follows the session's next reply). Safe from any thread.
void SendToCurrentClient(const QByteArray& bytes);

// The operator cuts the running session off: wakes its blocked receive or send (the server
// thread alone closes the socket) and sets g_bClientDropped. Safe from any thread; never blocks.
void DropCurrentClient();

// The temporary file the session is writing right now, as an absolute path ("" when none).
// The image-folder scanner leaves that file alone. Safe from any thread.
QString PhotoFileBeingWritten();
void SetPhotoFileBeingWritten(const QString& absolutePath);

// Held by the session while it names and creates its temporary file, and by a scanner while it
// checks a file against that name and moves it, so that a scan never moves a file that has just
// been created for a photo.
std::mutex& PhotoFileLock();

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
ListenerStatus CurrentListenerStatus();
// Waits until the listener is no longer starting, at most timeoutMs. Safe from any thread.
ListenerStatus WaitForListenerStatus(int timeoutMs);
void SetListenerStatus(const ListenerStatus& status);

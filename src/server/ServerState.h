#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

// Process-wide state of the receiving server.

extern std::atomic<int> g_sockListen; // listening socket, -1 when none
extern std::atomic<int> g_sockClient; // socket of the client being served, -1 when none

// Serialises every use of g_sockClient from outside the server thread (the watchdog's send, the
// operator's cut-off) against the session closing it.
extern std::mutex g_csClientSocket;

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

// Sends bytes on the current client socket, if any, under g_csClientSocket. Safe from any
// thread.
void SendToCurrentClient(const QByteArray& bytes);

// The operator cuts the running session off: wakes its blocked receive (the server thread alone
// closes the socket) and sets g_bClientDropped. Safe from any thread.
void DropCurrentClient();

// The temporary file the session is writing right now, as an absolute path ("" when none).
// The image-folder scanner leaves that file alone. Safe from any thread.
QString PhotoFileBeingWritten();
void SetPhotoFileBeingWritten(const QString& absolutePath);

// Held by the session while it names and creates its temporary file, and by a scanner while it
// checks a file against that name and moves it, so that a scan never moves a file that has just
// been created for a photo.
std::mutex& PhotoFileLock();

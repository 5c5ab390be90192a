#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace vt {

// Sends all bytes (looping over partial sends) without raising SIGPIPE; the result is the
// caller's to ignore. False when the connection failed, with errno the failing send's.
bool SendAll(int fd, const char* data, size_t size);
inline bool SendAll(int fd, const QByteArray& bytes)
{
    return SendAll(fd, bytes.constData(), size_t(bytes.size()));
}

// An IPv4 TCP listener on address (empty for all addresses) and port, with SO_REUSEADDR and a
// 10-second linger. -1 when no socket could be made, bound or set to listen; errorOut, when
// given, receives the cause (0 on success).
int OpenListener(const QByteArray& address, quint16 port, int* errorOut = nullptr);

// Blocking accept; -1 when it fails. peerAddress receives the dotted IPv4 address. The accepted
// socket does not linger on close and has TCP keepalive on.
int AcceptClient(int listenFd, QString* peerAddress);

// Bytes waiting to be read on the socket (FIONREAD), 0 when unknown.
int BytesWaiting(int fd);

// One blocking receive of at most size bytes (the result is recv's) that also reads, when it
// returns bytes, the bytes left waiting on the socket right after it into waitingAfter: the
// BytesWaiting reading, without a call of its own when nothing is left (accepted sockets ask
// the kernel to tell this with every receive).
ssize_t ReceiveCountingWaiting(int fd, char* data, size_t size, int* waitingAfter);

// The rest of a message whose start has come: receives at most size bytes, waiting no longer
// than quietMs for the first of them. The result is the bytes received, 0 when none came
// within quietMs, -1 when the connection ended (errno 0) or failed (errno recv's). waitingAfter
// is as for ReceiveCountingWaiting when bytes came.
ssize_t ReceiveMoreWithin(int fd, char* data, size_t size, int quietMs, int* waitingAfter);

// Closes a socket; the caller makes sure no other thread still uses the number.
void CloseSocket(int fd);

// Port the socket is bound to (for tests that listen on port 0).
quint16 LocalPort(int fd);

} // namespace vt

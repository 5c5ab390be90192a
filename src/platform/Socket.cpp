#include "platform/Socket.h"

#include "platform/WholeWrite.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt {

bool SendAll(int fd, const char* data, size_t size)
{
    return WriteWhole(
        data, size, [fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

int OpenListener(const QByteArray& address, quint16 port, int* errorOut)
{
    if (errorOut)
        *errorOut = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (errorOut)
            *errorOut = errno;
        return -1;
    }
    linger lingerOption { 1, 10 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.isEmpty() && ::inet_pton(AF_INET, address.constData(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr
            = htonl(INADDR_NONE); // an unusable choice: bind fails, as on any bad address
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(fd, 50000) != 0) {
        if (errorOut)
            *errorOut = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int AcceptClient(int listenFd, QString* peerAddress)
{
    for (;;) {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int fd
            = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0)
            return -1;
        // Replies are small and strictly alternate with the client's messages; without this
        // every reply after the first would wait for the client's delayed acknowledgement.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Every receive tells how much it left waiting (ReceiveCountingWaiting), sparing most
        // exchanges a call of their own for that.
        ::setsockopt(fd, IPPROTO_TCP, TCP_INQ, &one, sizeof one);
        // The listener's linger is not the client's: closing a client's socket must never wait.
        linger noLinger { 0, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        // A client host that vanishes (power, Wi-Fi) is noticed within about a minute, whether
        // the session waits for its next message (keepalive probes) or for its data to be
        // acknowledged (user timeout).
        int idle = 30, interval = 5, probes = 6, unacknowledgedMs = 60000;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (peerAddress)
            *peerAddress = QString::fromLatin1(text);
        return fd;
    }
}

int BytesWaiting(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

ssize_t ReceiveCountingWaiting(int fd, char* data, size_t size, int* waitingAfter)
{
    iovec part { data, size };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(fd, &message, 0);
    if (received <= 0)
        return received;
    // The kernel's count is exact when it is 0, the common case of a client that waits for
    // every reply. Otherwise it also counts a received end of connection, so the exact number
    // is asked for.
    int left = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_TCP && c->cmsg_type == TCP_CM_INQ)
            std::memcpy(&left, CMSG_DATA(c), sizeof left);
    }
    *waitingAfter = left == 0 ? 0 : BytesWaiting(fd);
    return received;
}

ssize_t ReceiveMoreWithin(int fd, char* data, size_t size, int quietMs, int* waitingAfter)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready { fd, POLLIN, 0 };
        const int n = ::poll(&ready, 1, left.count() > 0 ? int(left.count()) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        ssize_t received;
        do
            received = ReceiveCountingWaiting(fd, data, size, waitingAfter);
        while (received < 0 && errno == EINTR);
        if (received == 0)
            errno = 0;
        return received > 0 ? received : -1;
    }
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

quint16 LocalPort(int fd)
{
    sockaddr_in addr {};
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

} // namespace vt

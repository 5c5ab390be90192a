#include "server/ClientConnection.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The watchdog repeats its "pic_fail" while a client stays silent; what waits for a client
// that never reads again stays small.
constexpr qsizetype kMaxPending = 64 * 1024;

} // namespace

void CClientConnection::Publish(int fd)
{
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_bSending = false;
    m_bStalled = false;
    m_bCutWhenStalled = false;
    m_pending.clear();
}

int CClientConnection::Retire()
{
    std::lock_guard lock(m_mutex);
    const int fd = m_fd;
    m_fd = -1;
    m_pending.clear();
    m_bStalled = false;
    return fd;
}

bool CClientConnection::SendFromSession(const QByteArray& bytes)
{
    std::unique_lock lock(m_mutex);
    const int fd = m_fd;
    if (fd < 0)
        return false;
    m_bSending = true;
    QByteArray queued;
    queued.swap(m_pending);
    lock.unlock();

    bool ok = (queued.isEmpty() || sendWaiting(fd, queued.constData(), queued.size()))
        && sendWaiting(fd, bytes.constData(), bytes.size());

    lock.lock();
    // Whatever the watchdog queued meanwhile follows this reply at once.
    while (ok && !m_pending.isEmpty() && m_fd == fd) {
        queued.clear();
        queued.swap(m_pending);
        lock.unlock();
        ok = sendWaiting(fd, queued.constData(), queued.size());
        lock.lock();
    }
    m_bSending = false;
    return ok;
}

bool CClientConnection::sendWaiting(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;

        // The client is not reading: wait for room without holding the lock, so that the
        // cut-off, the switch and the exit can wake this thread with a shutdown.
        {
            std::lock_guard lock(m_mutex);
            if (m_bCutWhenStalled) {
                ::shutdown(fd, SHUT_RDWR);
                return false;
            }
            m_bStalled = true;
        }
        pollfd waitFor { fd, POLLOUT, 0 };
        int ready;
        do
            ready = ::poll(&waitFor, 1, -1);
        while (ready < 0 && errno == EINTR);
        {
            std::lock_guard lock(m_mutex);
            m_bStalled = false;
        }
        if (ready < 0 || (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
    }
    return true;
}

void CClientConnection::SendWithoutWaiting(const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    qsizetype sent = 0;
    if (!m_bSending && m_pending.isEmpty()) {
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            else
                return; // the connection is gone; the reply is lost, as any failed send
        }
    }
    if (sent < bytes.size() && m_pending.size() + bytes.size() - sent <= kMaxPending)
        m_pending.append(bytes.constData() + sent, bytes.size() - sent);
}

void CClientConnection::ShutDown(std::atomic<bool>* markFirst)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    if (markFirst)
        *markFirst = true;
    ::shutdown(m_fd, SHUT_RDWR);
}

void CClientConnection::CutOffWhenStalled()
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return;
    m_bCutWhenStalled = true;
    if (m_bStalled)
        ::shutdown(m_fd, SHUT_RDWR);
}

bool CClientConnection::stalled() const
{
    std::lock_guard lock(m_mutex);
    return m_bStalled;
}

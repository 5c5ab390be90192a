/*
 * Carries out the server state's actions that cross threads: waking the blocked accept, waiting
 * for the listener to leave Starting, and publishing a change of the listener status.
 */
#include "server/ServerState.h"

#include <chrono>
#include <sys/socket.h>
#include <thread>

void CServerState::DropCurrentClient()
{
    // Only a session that is there is dropped: a flag left set would end the next client's
    // session at its first admitted message.
    m_connection.ShutDown(&m_bClientDropped);
}

void CServerState::StopListening()
{
    // The lock is held so that the server thread cannot close the listener, or store a new one,
    // between reading the descriptor and shutting it down.
    std::lock_guard lock(m_csListen);
    const int fd = m_sockListen;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

ListenerStatus CServerState::WaitForListenerStatus(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ListenerStatus status = listenerStatus();
    // Polls every 5 ms. At the deadline it returns whatever the status is then, which may still be
    // Starting.
    while (status.state == ListenerState::Starting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = listenerStatus();
    }
    return status;
}

void CServerState::setListenerStatus(const ListenerStatus& status)
{
    const ListenerStatus before = m_listenerStatus.get();
    m_listenerStatus.set(status);
    // The event goes out only when the state, the port or the error differs, so setting the same
    // status twice publishes it once.
    if (m_events
        && (before.state != status.state || before.port != status.port
            || before.error != status.error)) {
        StationEvent event;
        event.kind = StationEventKind::ListenerChanged;
        m_events->Publish(std::move(event));
    }
}

#include "server/ServerState.h"

#include <chrono>
#include <thread>

std::atomic<int> g_sockListen { -1 };
CClientConnection g_sockClient;

std::atomic<bool> g_bAllowConnect { false };
std::atomic<bool> g_bClientDropped { false };

CGuardedValue<QByteArray> g_pszBindAddress;
CGuardedValue<ListenerStatus> g_listenerStatus;

void SendToCurrentClient(const QByteArray& bytes)
{
    g_sockClient.SendWithoutWaiting(bytes);
}

void DropCurrentClient()
{
    // Only a session that is there is dropped: a flag left set would end the next client's
    // session at its first admitted message.
    g_sockClient.ShutDown(&g_bClientDropped);
}

ListenerStatus WaitForListenerStatus(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ListenerStatus status = CurrentListenerStatus();
    while (status.state == ListenerState::Starting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = CurrentListenerStatus();
    }
    return status;
}

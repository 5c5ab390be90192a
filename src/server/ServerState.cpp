#include "server/ServerState.h"

#include <chrono>
#include <thread>

std::atomic<int> g_sockListen { -1 };
CClientConnection g_sockClient;

std::atomic<bool> g_bAllowConnect { false };
std::atomic<bool> g_bClientDropped { false };
std::atomic<bool> g_bTransferFailed { false };
std::atomic<bool> g_bTransferActive { false };
std::atomic<bool> g_bWatchTransfer { false };

std::mutex g_csTransfer;
std::mutex g_csMover;

namespace {
std::mutex g_csServerTexts;
QByteArray g_pszBindAddress;
ListenerStatus g_listenerStatus;
QString g_strPhotoBeingWritten;
} // namespace

QByteArray GetBindAddress()
{
    std::lock_guard lock(g_csServerTexts);
    return g_pszBindAddress;
}

void SetBindAddress(const QByteArray& address)
{
    std::lock_guard lock(g_csServerTexts);
    g_pszBindAddress = address;
}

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

QString PhotoFileBeingWritten()
{
    std::lock_guard lock(g_csServerTexts);
    return g_strPhotoBeingWritten;
}

std::mutex& PhotoFileLock()
{
    static std::mutex* lock = new std::mutex; // never destroyed: detached threads use it at exit
    return *lock;
}

void SetPhotoFileBeingWritten(const QString& absolutePath)
{
    std::lock_guard lock(g_csServerTexts);
    g_strPhotoBeingWritten = absolutePath;
}

ListenerStatus CurrentListenerStatus()
{
    std::lock_guard lock(g_csServerTexts);
    return g_listenerStatus;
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

void SetListenerStatus(const ListenerStatus& status)
{
    std::lock_guard lock(g_csServerTexts);
    g_listenerStatus = status;
}

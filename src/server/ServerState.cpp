#include "server/ServerState.h"

#include "platform/Socket.h"

#include <sys/socket.h>

std::atomic<int> g_sockListen {-1};
std::atomic<int> g_sockClient {-1};
std::mutex g_csClientSocket;

std::atomic<bool> g_bAllowConnect {false};
std::atomic<bool> g_bClientDropped {false};
std::atomic<bool> g_bTransferFailed {false};
std::atomic<bool> g_bTransferActive {false};
std::atomic<bool> g_bWatchTransfer {false};

std::mutex g_csTransfer;
std::mutex g_csMover;

namespace {
std::mutex g_csServerTexts;
QByteArray g_pszBindAddress;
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
    std::lock_guard lock(g_csClientSocket);
    const int fd = g_sockClient;
    if (fd >= 0)
        vt::SendAll(fd, bytes);
}

void DropCurrentClient()
{
    {
        std::lock_guard lock(g_csClientSocket);
        const int fd = g_sockClient;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    g_bClientDropped = true;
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

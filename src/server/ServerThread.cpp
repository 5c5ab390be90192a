#include "server/ServerThread.h"

#include "platform/Socket.h"
#include "server/ClientSession.h"
#include "server/IStationViews.h"
#include "server/ServerState.h"
#include "shell/Settings.h"

#include <mutex>
#include <sys/socket.h>

namespace {
// Guards g_sockListen between the switch, which shuts it down, and the server thread, which
// opens and closes it.
std::mutex g_csListen;
} // namespace

int FindClientRow(IStationViews& views, const QString& address)
{
    const int count = views.ClientRowCount();
    int result = -1;
    for (int i = 0; i < count; ++i) {
        if (views.ClientRowText(i, 0) == address)
            result = i;
    }
    return result;
}

void StopListening()
{
    std::lock_guard lock(g_csListen);
    const int fd = g_sockListen;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void ServerThreadProc(CStationCore& core, const std::atomic<bool>& stop)
{
    int listenFd;
    {
        std::lock_guard lock(g_csListen);
        if (stop)
            return;
        listenFd = vt::OpenListener(GetBindAddress(), quint16(g_nPort & 0xFFFF));
        if (listenFd < 0)
            return;
        g_sockListen = listenFd;
    }

    // The declared photo size carries over from one session to the next.
    int expectedBytes = 0;
    for (;;) {
        QString address;
        const int clientFd = vt::AcceptClient(listenFd, &address);
        if (clientFd < 0)
            break;
        {
            std::lock_guard lock(g_csClientSocket);
            g_sockClient = clientFd;
        }
        CClientSession session(clientFd, address, core, expectedBytes);
        session.Run();
    }

    std::lock_guard lock(g_csListen);
    g_sockListen = -1;
    vt::CloseSocket(listenFd);
}

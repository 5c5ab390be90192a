#include "server/ServerThread.h"

#include "platform/Socket.h"
#include "server/ClientSession.h"
#include "core/IStationViews.h"
#include "server/ServerState.h"
#include "core/OperationLog.h"
#include "core/Settings.h"

#include <cstdio>
#include <cstring>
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
    const quint16 port = quint16(g_nPort & 0xFFFF);
    {
        std::lock_guard lock(g_csListen);
        if (stop)
            return;
        int error = 0;
        listenFd = vt::OpenListener(GetBindAddress(), port, &error);
        if (listenFd < 0) {
            // A station that cannot listen must not look healthy: clients would go elsewhere
            // or nowhere while the switch shows "on".
            SetListenerStatus({ ListenerState::Failed, port, error });
            const QString detail = QString::number(port) + QStringLiteral(" (")
                + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
            WriteOperationLog(QStringLiteral("无法监听端口:") + detail);
            std::fprintf(stderr, "cannot listen on port %s\n", detail.toLocal8Bit().constData());
            return;
        }
        g_sockListen = listenFd;
        SetListenerStatus({ ListenerState::Listening, port, 0 });
    }

    // The declared photo size carries over from one session to the next.
    int expectedBytes = 0;
    for (;;) {
        QString address;
        const int clientFd = vt::AcceptClient(listenFd, &address);
        if (clientFd < 0)
            break;
        g_sockClient.Publish(clientFd);
        CClientSession session(clientFd, address, core, expectedBytes);
        session.Run();
    }

    std::lock_guard lock(g_csListen);
    g_sockListen = -1;
    vt::CloseSocket(listenFd);
    if (CurrentListenerStatus().state == ListenerState::Listening)
        SetListenerStatus({ ListenerState::Off, port, 0 });
}

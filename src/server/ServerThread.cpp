#include "server/ServerThread.h"

#include "core/IStationViews.h"
#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Socket.h"
#include "server/ClientSession.h"
#include "server/ServerState.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Runs on the server thread. It opens the listener while holding m_csListen, then serves one
// accepted client at a time, running each session to its end on this thread. When an accept fails,
// as StopListening's shutdown makes it, the listener is cleared and closed.
void ServerThreadProc(CStationCore& core, CServerState& server, const std::atomic<bool>& stop)
{
    int listenFd;
    // The port is masked to 16 bits; for example 70000 becomes 4464.
    const quint16 port = quint16(core.m_settings.m_nPort & 0xFFFF);
    {
        // The stop check and the opening happen under the lock that StopListening takes, so a
        // StopListening can never run between them.
        std::lock_guard lock(server.m_csListen);
        if (stop)
            return;
        int error = 0;
        listenFd = vt::OpenListener(core.m_settings.m_bindAddress.get(), port, &error);
        if (listenFd < 0) {
            // A station that cannot listen must not look healthy: clients would go elsewhere
            // or nowhere while the switch shows "on".
            server.setListenerStatus({ ListenerState::Failed, port, error });
            const QString detail = QString::number(port) + QStringLiteral(" (")
                + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
            WriteOperationLog(QStringLiteral("无法监听端口:") + detail);
            std::fprintf(stderr, "cannot listen on port %s\n", detail.toLocal8Bit().constData());
            return;
        }
        server.m_sockListen = listenFd;
        server.setListenerStatus({ ListenerState::Listening, port, 0 });
    }

    // The declared photo size carries over from one session to the next.
    int expectedBytes = 0;
    for (;;) {
        QString address;
        const int clientFd = vt::AcceptClient(listenFd, &address);
        if (clientFd < 0)
            break;
        // The descriptor is published so that other threads can send to this client or cut it off.
        server.m_connection.Publish(clientFd);
        CClientSession session(clientFd, address, core, server, expectedBytes);
        session.Run();
    }

    std::lock_guard lock(server.m_csListen);
    server.m_sockListen = -1;
    vt::CloseSocket(listenFd);
    // Only a Listening status is turned to Off, so a status that was set to anything else in the
    // meantime is kept.
    if (server.listenerStatus().state == ListenerState::Listening)
        server.setListenerStatus({ ListenerState::Off, port, 0 });
}

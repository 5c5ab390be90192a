#include "server/ConnectionSwitch.h"

#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/WorkerThreads.h"
#include "server/ClientSession.h"
#include "server/ServerState.h"
#include "server/ServerThread.h"
#include "server/TransferWatchdog.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef VT_VERSION
#error "VT_VERSION is the station's version, announced by DNS-SD"
#endif

std::optional<ServiceAnnouncement> WantedStationAnnouncement(
    CStationCore& core, const CServerState& server)
{
    const ListenerStatus listener = server.listenerStatus();
    if (!server.m_bAllowConnect || listener.state != ListenerState::Listening
        || core.m_settings.m_bindAddress.get().startsWith("127."))
        return std::nullopt;
    return ServiceAnnouncement { QStringLiteral("vantego-") + LocalHostLabel(), "_vantego._tcp",
        listener.port,
        { "rate=" + QByteArray::number(EffectiveReceiveSize(core.m_settings.m_nRecvSize)),
            QByteArray("version=" VT_VERSION) } };
}

CConnectionSwitch::CConnectionSwitch(CStationCore& core, CServerState& server)
    : m_core(core)
    , m_server(server)
{
    // The watchdog watches this server's transfers; the core's tick runs it.
    m_core.setTransferWatchdogStep([this](IWatchdogCore& watched) {
        TransferWatchdogStep(watched, m_core.m_transfer, m_server);
    });
    m_announcer = std::make_unique<CServiceAnnouncer>(
        [this] { return WantedStationAnnouncement(m_core, m_server); },
        [](const QString& sentence) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(sentence));
        });
}

CConnectionSwitch::~CConnectionSwitch()
{
    Stop();
    m_core.setTransferWatchdogStep({});
}

void CConnectionSwitch::Stop()
{
    if (m_stop)
        *m_stop = true;
    TurnOff();
    m_announcer.reset();
    m_server.DropCurrentClient();
    m_server.setListenerStatus({});
    if (m_thread.joinable())
        m_thread.join();
    m_server.m_bClientDropped = false;
}

void CConnectionSwitch::OnClickedAllowConnect()
{
    if (m_bListening)
        TurnOff();
    else
        TurnOn();
}

void CConnectionSwitch::TurnOn()
{
    if (m_bListening)
        return;
    m_bListening = true;
    m_server.m_bAllowConnect = true;
    m_server.setListenerStatus({ ListenerState::Starting, 0, 0 });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    // Held by both this switch and the new thread, so that a thread that cannot be made leaves
    // the previous one in the switch's hands.
    auto previous = std::make_shared<std::thread>(std::move(m_thread));
    CStationCore* core = &m_core;
    CServerState* server = &m_server;
    try {
        m_thread = std::thread([previous, stop, core, server] {
            // The server thread belongs to the station: its pauses end when the station stops.
            vt::SetCurrentStopSignal(&core->m_workers.stopSignal());
            // Only one server thread may serve at a time: the client socket and the transfer
            // flags exist once.
            if (previous->joinable())
                previous->join();
            ServerThreadProc(*core, *server, *stop);
        });
    } catch (const std::system_error&) {
        m_thread = std::move(*previous);
        m_bListening = false;
        m_server.m_bAllowConnect = false;
        const quint16 port = quint16(m_core.m_settings.m_nPort & 0xFFFF);
        m_server.setListenerStatus({ ListenerState::Failed, port, EAGAIN });
        WriteOperationLog(QStringLiteral("无法启动线程:") + QString::number(port));
        return;
    }
    vt::Pause(300);
    if (m_announcer)
        m_announcer->Refresh();
}

void CConnectionSwitch::TurnOff()
{
    if (!m_bListening)
        return;
    if (m_stop)
        *m_stop = true;
    m_server.StopListening();
    // A session blocked on a client that stopped reading would hold the next server thread
    // back for good; a session that is served normally runs on to its end.
    m_server.m_connection.CutOffWhenStalled();
    m_bListening = false;
    m_server.m_bAllowConnect = false;
    m_server.setListenerStatus({});
    if (m_announcer)
        m_announcer->Refresh();
}

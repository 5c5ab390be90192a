#include "server/ConnectionSwitch.h"

#include "core/OperationLog.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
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

std::optional<ServiceAnnouncement> WantedStationAnnouncement()
{
    const ListenerStatus listener = CurrentListenerStatus();
    if (!g_bAllowConnect || listener.state != ListenerState::Listening
        || GetBindAddress().startsWith("127."))
        return std::nullopt;
    return ServiceAnnouncement { QStringLiteral("vantego-") + LocalHostLabel(), "_vantego._tcp",
        listener.port,
        { "rate=" + QByteArray::number(EffectiveReceiveSize(g_nRecvSize)),
            QByteArray("version=" VT_VERSION) } };
}

CConnectionSwitch::CConnectionSwitch(CStationCore& core)
    : m_core(core)
{
    // The watchdog watches this server's transfers; the core's tick runs it.
    m_core.setTransferWatchdogStep(TransferWatchdogStep);
    m_announcer = std::make_unique<CServiceAnnouncer>(
        WantedStationAnnouncement, [](const QString& sentence) {
            std::fprintf(stderr, "%s: %s\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(sentence));
        });
}

CConnectionSwitch::~CConnectionSwitch()
{
    if (m_stop)
        *m_stop = true;
    TurnOff();
    m_announcer.reset();
    DropCurrentClient();
    SetListenerStatus({});
    if (m_thread.joinable())
        m_thread.join();
    g_bClientDropped = false;
    m_core.setTransferWatchdogStep({});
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
    g_bAllowConnect = true;
    SetListenerStatus({ ListenerState::Starting, 0, 0 });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    // Held by both this switch and the new thread, so that a thread that cannot be made leaves
    // the previous one in the switch's hands.
    auto previous = std::make_shared<std::thread>(std::move(m_thread));
    CStationCore* core = &m_core;
    try {
        m_thread = std::thread([previous, stop, core] {
            // Only one server thread may serve at a time: the client socket and the transfer
            // flags exist once.
            if (previous->joinable())
                previous->join();
            ServerThreadProc(*core, *stop);
        });
    } catch (const std::system_error&) {
        m_thread = std::move(*previous);
        m_bListening = false;
        g_bAllowConnect = false;
        SetListenerStatus({ ListenerState::Failed, quint16(g_nPort & 0xFFFF), EAGAIN });
        WriteOperationLog(QStringLiteral("无法启动线程:") + QString::number(g_nPort & 0xFFFF));
        return;
    }
    vt::Pause(300);
    m_announcer->Refresh();
}

void CConnectionSwitch::TurnOff()
{
    if (!m_bListening)
        return;
    if (m_stop)
        *m_stop = true;
    StopListening();
    // A session blocked on a client that stopped reading would hold the next server thread
    // back for good; a session that is served normally runs on to its end.
    g_sockClient.CutOffWhenStalled();
    m_bListening = false;
    g_bAllowConnect = false;
    SetListenerStatus({});
    m_announcer->Refresh();
}

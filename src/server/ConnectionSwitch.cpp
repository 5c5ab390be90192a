#include "server/ConnectionSwitch.h"

#include "platform/Clock.h"
#include "server/ServerState.h"
#include "server/ServerThread.h"

CConnectionSwitch::CConnectionSwitch(CStationCore& core)
    : m_core(core)
{
}

CConnectionSwitch::~CConnectionSwitch()
{
    if (m_stop)
        *m_stop = true;
    TurnOff();
    DropCurrentClient();
    if (m_thread.joinable())
        m_thread.join();
    g_bClientDropped = false;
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
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    std::thread previous = std::move(m_thread);
    CStationCore* core = &m_core;
    m_thread = std::thread([previous = std::move(previous), stop, core]() mutable {
        // Only one server thread may serve at a time: the client socket and the transfer flags
        // exist once.
        if (previous.joinable())
            previous.join();
        ServerThreadProc(*core, *stop);
    });
    vt::Pause(300);
}

void CConnectionSwitch::TurnOff()
{
    if (!m_bListening)
        return;
    if (m_stop)
        *m_stop = true;
    StopListening();
    m_bListening = false;
    g_bAllowConnect = false;
}

#pragma once

#include "platform/ServiceAnnouncer.h"

#include <atomic>
#include <memory>
#include <thread>

class CServerState;
class CStationCore;

// The "允许连接" switch: on starts a server thread, which first waits for the previous one to
// end and then listens afresh on the current address and port; off wakes the waiting accept so
// that the thread ends once its running session (if any) is over. Used from one thread (the
// window's). While the listener is open (and not only on a loopback address) the station is
// announced on the network by DNS-SD as "_vantego._tcp" with its rate and version.
class CConnectionSwitch {
public:
    CConnectionSwitch(CStationCore& core, CServerState& server);
    // Stop().
    ~CConnectionSwitch();
    CConnectionSwitch(const CConnectionSwitch&) = delete;
    CConnectionSwitch& operator=(const CConnectionSwitch&) = delete;

    // The check box's click: flips the switch.
    void OnClickedAllowConnect();
    void TurnOn();
    void TurnOff();
    // Ends the server: switches off, cuts the running client off and joins the thread.
    void Stop();

private:
    CStationCore& m_core;
    CServerState& m_server;
    bool m_bListening = false;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::unique_ptr<CServiceAnnouncer> m_announcer;
};

// What the station announces by DNS-SD now: nothing while connections are off or the listener is
// not open or listens on a loopback address only. Safe from any thread.
std::optional<ServiceAnnouncement> WantedStationAnnouncement(
    CStationCore& core, const CServerState& server);

#pragma once

#include <QString>
#include <atomic>

class CServerState;
class CStationCore;

// The server thread: opens the listener on the chosen address and port, then serves clients
// one at a time until an accept fails. stop is set by the switch that turns it off, so that a
// thread that had not opened its listener yet does not start listening.
void ServerThreadProc(CStationCore& core, CServerState& server, const std::atomic<bool>& stop);

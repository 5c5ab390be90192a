#pragma once

class CServerState;
class IWatchdogCore;
struct CTransferState;

// The watchdog step of the 500 ms tick: counts ticks while a photo is under way and, past 180
// of them, fails the photo, tells the client "pic_fail" and logs "传输超时:". After it fires it
// holds off for 2000 ms instead of blocking the caller. The connection switch sets it as the
// core's watchdog step. Runs on the window's thread.
void TransferWatchdogStep(IWatchdogCore& core, CTransferState& transfer, CServerState& server);

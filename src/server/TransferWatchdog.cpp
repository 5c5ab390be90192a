#include "server/TransferWatchdog.h"

#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/Protocol.h"
#include "server/ServerState.h"

void TransferWatchdogStep(IWatchdogCore& core, CTransferState& transfer, CServerState& server)
{
    const qint64 resumeMs = core.watchdogResumeMs();
    // A resume time of 0 means no hold-off is pending.
    if (resumeMs != 0 && vt::MonotonicMs() < resumeMs)
        return;
    core.setWatchdogResumeMs(0);

    if (transfer.m_bWatchTransfer) {
        // With a 500 ms tick, 180 ticks come to about 90 seconds. The counter is reset when the
        // timeout fires, so it does not fire again at the very next tick.
        if (core.countWatchTick() > 180 && transfer.m_bTransferActive) {
            core.resetWatchTicks();
            transfer.m_bTransferFailed = true;
            server.SendToCurrentClient(Reply::PicFail);
            WriteOperationLog(QStringLiteral("传输超时:") + core.currentPhoto());
            core.stopReceiving();
            core.reportFailedPhoto(core.currentPhoto(), PhotoFailure::TimedOut);
            // Held off for two seconds; the window's thread itself goes on.
            const qint64 resume = vt::MonotonicMs() + 2000;
            // A computed time of 0 is stored as 1, because 0 would read as no hold-off.
            core.setWatchdogResumeMs(resume == 0 ? 1 : resume);
        }
    } else {
        // While not watching, the tick count stays at 0, and watching starts as soon as the core
        // is receiving.
        core.clearMoveDone();
        core.resetWatchTicks();
        if (core.receiving())
            transfer.m_bWatchTransfer = true;
    }
}

#include "server/TransferWatchdog.h"

#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "core/TransferState.h"
#include "platform/Clock.h"
#include "server/ClientSession.h"
#include "server/ServerState.h"

void TransferWatchdogStep(IWatchdogCore& core)
{
    const qint64 resumeMs = core.watchdogResumeMs();
    if (resumeMs != 0 && vt::MonotonicMs() < resumeMs)
        return;
    core.setWatchdogResumeMs(0);

    if (g_bWatchTransfer) {
        if (core.countWatchTick() > 180 && g_bTransferActive) {
            core.resetWatchTicks();
            g_bTransferFailed = true;
            SendToCurrentClient(Reply::PicFail);
            WriteOperationLog(QStringLiteral("传输超时:") + core.currentPhoto());
            core.stopReceiving();
            core.reportFailedPhoto(core.currentPhoto(), PhotoFailure::TimedOut);
            // Held off for two seconds; the window's thread itself goes on.
            const qint64 resume = vt::MonotonicMs() + 2000;
            core.setWatchdogResumeMs(resume == 0 ? 1 : resume);
        }
    } else {
        core.clearMoveDone();
        core.resetWatchTicks();
        if (core.receiving())
            g_bWatchTransfer = true;
    }
}

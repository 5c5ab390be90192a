#include "server/TransferWatchdog.h"

#include "platform/Clock.h"
#include "server/ClientSession.h"
#include "server/ServerState.h"
#include "core/OperationLog.h"
#include "core/StationCore.h"

void TransferWatchdogStep(CStationCore& core)
{
    if (core.m_nWatchdogResumeMs != 0 && vt::MonotonicMs() < core.m_nWatchdogResumeMs)
        return;
    core.m_nWatchdogResumeMs = 0;

    if (g_bWatchTransfer) {
        ++core.m_nWatchTicks;
        if (core.m_nWatchTicks > 180 && g_bTransferActive) {
            core.m_nWatchTicks = 0;
            g_bTransferFailed = true;
            SendToCurrentClient(Reply::PicFail);
            WriteOperationLog(QStringLiteral("传输超时:") + core.currentPhoto());
            core.m_bReceiving = false;
            // Held off for two seconds; the window's thread itself goes on.
            core.m_nWatchdogResumeMs = vt::MonotonicMs() + 2000;
            if (core.m_nWatchdogResumeMs == 0)
                core.m_nWatchdogResumeMs = 1;
        }
    } else {
        core.m_bMoveDone = false;
        core.m_nWatchTicks = 0;
        if (core.m_bReceiving)
            g_bWatchTransfer = true;
    }
}

/*
 * Shows and publishes failed photos and runs the 500 ms tick: after enough idle ticks it clears
 * failed rows and starts a scan, shows a pending preview, then hands the core to the watchdog
 * step.
 */
#include "core/StationCore.h"

CStationCore::CStationCore(IStationViews* views)
    : m_pViews(views)
{
}

void CStationCore::photoFailed(
    const QString& name, PhotoFailure cause, const QString& clientAddress)
{
    m_pViews->ShowFailedPhoto(name, cause);
    // An unnamed failure is shown but never published.
    if (name.isEmpty())
        return;
    StationEvent event;
    event.kind = StationEventKind::PhotoFailed;
    event.name = name;
    event.cause = cause;
    event.clientAddress = clientAddress;
    publish(std::move(event));
}

void CStationCore::setImageFolderScanStarter(std::function<void()> starter)
{
    m_startImageFolderScan = std::move(starter);
}

void CStationCore::setTransferWatchdogStep(std::function<void(IWatchdogCore&)> step)
{
    m_transferWatchdogStep = std::move(step);
}

void CStationCore::OnTimerTick()
{
    // 60 ticks (30 s) with no photo open; a saved photo or finished move restarts the count.
    if (m_nIdleTicks == 60 && !m_bReceiving) {
        m_nIdleTicks = 0;
        m_pViews->ClearFailedRows();
        if (m_startImageFolderScan)
            m_startImageFolderScan();
    }
    if (m_bPhotoSaved.exchange(false))
        m_nIdleTicks = 0;
    if (m_bPendingPreview) {
        const QString path = previewPath();
        if (!path.isEmpty())
            m_pViews->ShowPicture(path);
        m_bPendingPreview = false;
    }
    if (m_bMoveDone) {
        m_nIdleTicks = 0;
        m_nWatchTicks = 0;
    }
    if (m_transferWatchdogStep)
        m_transferWatchdogStep(*this);
    ++m_nIdleTicks;
}

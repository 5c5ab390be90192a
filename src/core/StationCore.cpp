#include "core/StationCore.h"

#include "server/TransferWatchdog.h"

CStationCore* g_pMainDlg = nullptr;

CStationCore::CStationCore(IStationViews* views)
    : m_pViews(views)
{
}

QString CStationCore::currentPhoto() const
{
    std::lock_guard lock(m_csTexts);
    return m_strCurrentPhoto;
}

void CStationCore::setCurrentPhoto(const QString& name)
{
    std::lock_guard lock(m_csTexts);
    m_strCurrentPhoto = name;
}

QString CStationCore::moveTarget() const
{
    std::lock_guard lock(m_csTexts);
    return m_strMoveTarget;
}

void CStationCore::setMoveTarget(const QString& target)
{
    std::lock_guard lock(m_csTexts);
    m_strMoveTarget = target;
}

QString CStationCore::previewPath() const
{
    std::lock_guard lock(m_csTexts);
    return m_strPreviewPath;
}

void CStationCore::setPreviewPath(const QString& path)
{
    std::lock_guard lock(m_csTexts);
    m_strPreviewPath = path;
}

void CStationCore::setImageFolderScanStarter(std::function<void()> starter)
{
    m_startImageFolderScan = std::move(starter);
}

void CStationCore::OnTimerTick()
{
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
    TransferWatchdogStep(*this);
    ++m_nIdleTicks;
}

#include "server/Station.h"

#include "core/OperationLog.h"
#include "platform/FileOps.h"
#include "store/ImageFolderScanner.h"
#include "store/SaveFolderScanner.h"

CStation::CStation(IStationViews* views)
    : m_core(views)
    , m_switch(m_core, m_server)
{
    m_core.setImageFolderScanStarter([this] { StartImageFolderScan(m_core); });
}

CStation::~CStation()
{
    Stop();
    m_core.setImageFolderScanStarter({});
}

void CStation::Stop()
{
    // Pauses end first, so that neither the session nor a mover or scanner sits one out.
    m_core.m_workers.RequestStop();
    m_switch.Stop();
    m_core.m_workers.StopAndJoin();
}

StartupSettings CStation::LoadSettings()
{
    vt::CreateFolder(QStringLiteral("Config/"));
    vt::CreateFolder(QStringLiteral("Config/LOG/"));
    return LoadStartupSettings(m_core.m_settings);
}

void CStation::StartSaveFolderScan()
{
    ::StartSaveFolderScan(m_core);
}

void CStation::RecordClose()
{
    m_server.m_bAllowConnect = false;
    RecordStationClose();
}

void CStation::ApplySaveFolder(const QString& folder)
{
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), folder);
    m_core.m_settings.m_strSourcePath.set(folder);
    WriteOperationLog(QStringLiteral("保存目录已更改:") + folder);
}

bool CStation::ChooseListenAddress(const QString& address)
{
    if (m_server.m_bAllowConnect)
        return false;
    m_core.m_settings.m_bindAddress.set(address.toLatin1());
    return true;
}

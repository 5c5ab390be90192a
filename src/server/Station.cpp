/*
 * Ties the core, the server state and the switch together. The constructor routes the image-folder
 * scan, listener changes and operation-log lines into the core, and the destructor undoes this
 * after Stop. Each operator action hands its work to the settings, the client registry or the
 * switch, and publishes SettingsChanged only when something was actually applied.
 */
#include "server/Station.h"

#include "core/ClientStates.h"
#include "core/OperationLog.h"
#include "platform/FileOps.h"
#include "platform/LocalAddresses.h"
#include "store/ImageFolderScanner.h"
#include "store/SaveFolderScanner.h"

CStation::CStation(IStationViews* views)
    : m_core(views)
    , m_switch(m_core, m_server)
{
    // The lambda captures this, so the destructor resets the starter.
    m_core.setImageFolderScanStarter([this] { StartImageFolderScan(m_core); });
    m_server.setEvents(&m_core.events());
    // Every line written to the operation log also becomes a LogEntry event. The echo is cleared
    // in the destructor before the core is destroyed.
    SetOperationLogEcho([this](const QString& message) {
        StationEvent event;
        event.kind = StationEventKind::LogEntry;
        event.text = message;
        m_core.publish(std::move(event));
    });
}

CStation::~CStation()
{
    Stop();
    SetOperationLogEcho(nullptr);
    m_core.setImageFolderScanStarter({});
}

void CStation::Stop()
{
    // Pauses end first, so that neither the session nor a mover or scanner sits one out.
    m_core.m_workers.RequestStop();
    // The switch stops between the stop request and the join, so the server thread ends while the
    // workers are already stopping.
    m_switch.Stop();
    m_core.m_workers.StopAndJoin();
}

StartupSettings CStation::LoadSettings()
{
    vt::CreateFolder(QStringLiteral("Config/"));
    vt::CreateFolder(QStringLiteral("Config/LOG/"));
    m_core.clients().LoadBlockList();
    return LoadStartupSettings(m_core.m_settings);
}

void CStation::ListLocalAddresses()
{
    m_core.clients().ListLocalAddresses(vt::LocalIPv4Addresses());
}

void CStation::settingsChanged()
{
    StationEvent event;
    event.kind = StationEventKind::SettingsChanged;
    m_core.publish(std::move(event));
}

void CStation::OnClickedAllowConnect()
{
    m_switch.OnClickedAllowConnect();
    settingsChanged();
}

void CStation::TurnOn()
{
    m_switch.TurnOn();
    settingsChanged();
}

void CStation::TurnOff()
{
    m_switch.TurnOff();
    settingsChanged();
}

bool CStation::ApplyPortText(const QString& text)
{
    const bool applied = ::ApplyPortText(m_core.m_settings, text);
    if (applied)
        settingsChanged();
    return applied;
}

bool CStation::ApplyRateText(const QString& text)
{
    const bool applied = ::ApplyRateText(m_core.m_settings, text);
    if (applied)
        settingsChanged();
    return applied;
}

bool CStation::SetClientState(quint64 key, const QString& state)
{
    const ClientRecord before = m_core.clients().Row(key);
    // For an unknown key (0), or for a state that is already set, nothing is logged. The result is
    // true only for an existing row that is not one of the station's own.
    if (before.key == 0 || before.state == state)
        return before.key != 0 && !before.local();
    if (!m_core.clients().SetClientState(key, state))
        return false;
    // The logged address is taken from the row as it was before the change.
    WriteOperationLog((state == ClientState::Refuse ? QStringLiteral("拒收客户端:")
                                                    : QStringLiteral("接收客户端:"))
        + before.address);
    return true;
}

bool CStation::AdmitAddress(const QString& address)
{
    if (!m_core.clients().AdmitAddress(address))
        return false;
    WriteOperationLog(QStringLiteral("接收客户端:") + address);
    return true;
}

void CStation::StartSaveFolderScan()
{
    ::StartSaveFolderScan(m_core);
}

void CStation::RecordClose()
{
    // Only the flag is cleared here; the listener and the server thread are left to Stop.
    m_server.m_bAllowConnect = false;
    RecordStationClose();
}

void CStation::ApplySaveFolder(const QString& folder)
{
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), folder);
    m_core.m_settings.m_strSourcePath.set(folder);
    WriteOperationLog(QStringLiteral("保存目录已更改:") + folder);
    settingsChanged();
}

bool CStation::ChooseListenAddress(const QString& address)
{
    // While connections are switched on, the running listener keeps its address.
    if (m_server.m_bAllowConnect)
        return false;
    m_core.m_settings.m_bindAddress.set(address.toLatin1());
    settingsChanged();
    return true;
}

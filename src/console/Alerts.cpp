/*
 * Turns station events and periodic checks into alerts. The constructor subscribes an observer
 * that passes the station's events to onEvent, and starts a timer that calls CheckNow every
 * kCheckIntervalMs. Each check keeps a flag or set of what it has already alerted, so an alert is
 * raised when a condition appears, not on every pass. raise publishes an Alert event through the
 * station's events and then runs the event command with the same facts.
 */
#include "console/Alerts.h"

#include "console/Metrics.h"
#include "console/PrintQueue.h"
#include "platform/FileOps.h"
#include "platform/ProfileFile.h"
#include "server/Station.h"

#include <QDateTime>

namespace {

// A whole number from 0 up, or -1.
qint64 settingNumber(const QString& key)
{
    // A missing key reads as the empty string, which fails toLongLong and gives -1. Surrounding
    // spaces are trimmed, so " 512 " gives 512.
    const QString text = vt::ReadProfileString(
        QStringLiteral("Config/SourcePath.ini"), QStringLiteral("Alerts"), key, QString());
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

} // namespace

AlertSeverity AlertSeverityOf(const QString& alert)
{
    return alert == AlertName::PhotoFailed || alert == AlertName::ListenerFailed
        ? AlertSeverity::Error
        : AlertSeverity::Warning;
}

AlertSettings LoadAlertSettings()
{
    AlertSettings settings;
    settings.eventCommand = vt::ReadProfileString(QStringLiteral("Config/SourcePath.ini"),
        QStringLiteral("Alerts"), QStringLiteral("EventCommand"), QString());
    settings.printStuckMinutes = PrintStuckMinutesSetting();
    // Beyond a pebibyte the number would overflow as bytes; no disk is that large yet.
    const qint64 minMB = settingNumber(QStringLiteral("FreeSpaceMinMB"));
    // A value of -1 or one out of range leaves the 1024 MB default. The bound keeps minMB * 2^20
    // below 2^50, well inside qint64. For example, 2048 becomes 2147483648 bytes. A value of 0
    // gives 0, and no measured free space is below 0.
    if (minMB >= 0 && minMB < (qint64(1) << 30))
        settings.freeSpaceMinBytes = minMB * 1024 * 1024;
    return settings;
}

// m_observer and m_subscription are declared last, so they are built after the timer and commands
// and destroyed first. Delivery of events stops before the rest of the object goes.
CAlerts::CAlerts(CStation& station, const AlertSettings& settings, QObject* parent)
    : QObject(parent)
    , m_station(station)
    , m_settings(settings)
    , m_observer(this, [this](const StationEvent& event) { onEvent(event); })
    , m_subscription(station.events(), &m_observer)
{
    m_commands.setCommand(m_settings.eventCommand);
    connect(&m_timer, &QTimer::timeout, this,
        [this] { CheckNow(QDateTime::currentMSecsSinceEpoch()); });
    m_timer.start(kCheckIntervalMs);
}

CAlerts::~CAlerts() = default;

void CAlerts::setSettings(const AlertSettings& settings)
{
    m_settings = settings;
    m_commands.setCommand(m_settings.eventCommand);
}

// Only two kinds are acted on. The Alert events that raise publishes come back here and fall into
// default, so raising never loops.
void CAlerts::onEvent(const StationEvent& event)
{
    switch (event.kind) {
    case StationEventKind::PhotoFailed: {
        QString client = event.clientAddress;
        // The watchdog fails a photo without knowing its client; the record still does.
        if (client.isEmpty()) {
            // The current transfer lends its client only when its name matches the failed photo.
            // Otherwise the alert carries an empty client.
            const CStationRecord::Transfer transfer = m_station.record().snapshot().transfer;
            if (transfer.name == event.name)
                client = transfer.clientAddress;
        }
        // Only a timeout becomes transfer_timeout, a Warning. Every other cause becomes
        // photo_failed, an Error.
        if (event.cause == PhotoFailure::TimedOut)
            raise(AlertName::TransferTimeout, QStringLiteral("照片传输超时:") + event.name,
                event.name, client);
        else
            raise(AlertName::PhotoFailed,
                QStringLiteral("照片接收失败:%1（%2）")
                    .arg(event.name, PhotoFailureText(event.cause)),
                event.name, client);
        break;
    }
    case StationEventKind::ListenerChanged:
        CheckListener();
        break;
    default:
        break;
    }
}

void CAlerts::CheckNow(qint64 nowMs)
{
    checkPrintQueue(nowMs);
    checkFreeSpace();
    CheckListener();
}

void CAlerts::CheckListener()
{
    // The event says only that something changed: the station has the facts, as they are now
    // (a later change has its own event).
    const ListenerStatus status = m_station.listenerStatus();
    const bool failed = status.state == ListenerState::Failed;
    // The alert fires only on the step from not failed to failed. The timer's repeat calls stay
    // quiet until the listener has recovered once.
    if (failed && !m_bListenerFailed)
        raise(AlertName::ListenerFailed,
            QStringLiteral("无法监听端口 %1:%2").arg(status.port).arg(vt::ErrorText(status.error)));
    m_bListenerFailed = failed;
}

void CAlerts::checkPrintQueue(qint64 nowMs)
{
    // Example: request A is stuck at one pass and is alerted and kept. At the next pass it is
    // still stuck and is skipped. If it is rewritten, its modifiedMs changes, so it forms a new
    // key and is alerted again. The age is shown in whole minutes, so 359 s shows as 5.
    const PrintQueue queue = ReadPrintQueue(m_settings.printStuckMinutes, nowMs);
    std::set<std::pair<QString, qint64>> stuck;
    for (const PrintQueueEntry& request : queue.requests) {
        if (!request.stuck)
            continue;
        const std::pair<QString, qint64> key { request.name, request.modifiedMs };
        stuck.insert(key);
        if (!m_stuckAlerted.contains(key))
            raise(AlertName::PrintStuck,
                QStringLiteral("打印请求滞留:%1（已等待 %2 分钟）")
                    .arg(request.name)
                    .arg(request.ageSeconds / 60),
                request.name);
    }
    // Requests that went (printed or cleared) are forgotten; the set stays as small as the
    // queue.
    m_stuckAlerted = std::move(stuck);
}

void CAlerts::checkFreeSpace()
{
    const QString folder = WatchedSaveFolder(m_station);
    const qint64 free = FreeBytesIn(folder);
    // The flag keeps its last value, so a failed measurement neither repeats nor clears disk_low.
    if (free < 0)
        return; // cannot be measured: neither low nor recovered
    const bool low = free < m_settings.freeSpaceMinBytes;
    // Example with the 1 GiB minimum: 800 MiB free raises one alert that shows 800 MB. Later low
    // passes stay quiet. Climbing back to 1 GiB or more clears the flag, so the next drop alerts
    // again.
    if (low && !m_bDiskLow)
        raise(AlertName::DiskLow,
            QStringLiteral("保存目录空间不足:%1（剩余 %2 MB）")
                .arg(folder)
                .arg(free / (1024 * 1024)));
    m_bDiskLow = low;
}

void CAlerts::raise(
    const QString& alert, const QString& text, const QString& name, const QString& clientAddress)
{
    StationEvent event;
    event.kind = StationEventKind::Alert;
    event.alert = alert;
    event.text = text;
    event.name = name;
    event.clientAddress = clientAddress;
    m_station.events().Publish(std::move(event));
    m_commands.Run({ alert, name, clientAddress, text });
}

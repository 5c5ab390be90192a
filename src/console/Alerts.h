#pragma once

#include "console/EventCommands.h"
#include "core/StationEvents.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <set>

class CStation;

// The alerts' names, as StationEvent::alert and VANTEGO_EVENT carry them.
namespace AlertName {
inline const QString PhotoFailed = QStringLiteral("photo_failed");
inline const QString TransferTimeout = QStringLiteral("transfer_timeout");
inline const QString PrintStuck = QStringLiteral("print_stuck");
inline const QString DiskLow = QStringLiteral("disk_low");
inline const QString ListenerFailed = QStringLiteral("listener_failed");
} // namespace AlertName

// An error needs someone now (no photo arrives, or one was lost); a warning soon.
enum class AlertSeverity { Warning, Error };
// Error for photo_failed and listener_failed, Warning for the others. Safe from any thread.
AlertSeverity AlertSeverityOf(const QString& alert);

// Section "Alerts" of "Config/SourcePath.ini" (the stuck minutes: section "Console").
struct AlertSettings {
    static constexpr qint64 kDefaultFreeSpaceMinMB = 1024;

    QString eventCommand; // key "EventCommand"; "" runs none
    int printStuckMinutes = 5; // see PrintStuckMinutesSetting
    qint64 freeSpaceMinBytes = kDefaultFreeSpaceMinMB * 1024 * 1024; // key "FreeSpaceMinMB";
                                                                     // 0 switches it off
};
// Reads the section; a missing key or one that is not a whole number (0 up) gives the default.
// Safe from any thread.
AlertSettings LoadAlertSettings();

// Watches the station for what needs a person and raises an alert for it: a photo that failed
// (photo_failed), one whose transfer timed out (transfer_timeout), a print request waiting
// longer than the set minutes (print_stuck, once per request), a save folder whose free space
// dropped below the set minimum (disk_low, once, and again only after it recovered) and a
// listener that could not be opened (listener_failed, once per failure). Each alert is
// published as an Alert event through the station's events (the console's banner, the window's
// notice, the window-less station's journal) and runs the event command with its facts.
// Owned next to the station by each program, on the station's (main) thread; it follows the
// station's events posted to that thread and checks the print queue and the free space from a
// timer.
class CAlerts : public QObject {
public:
    static constexpr int kCheckIntervalMs = 5000;

    CAlerts(CStation& station, const AlertSettings& settings, QObject* parent = nullptr);
    ~CAlerts() override;
    CAlerts(const CAlerts&) = delete;
    CAlerts& operator=(const CAlerts&) = delete;

    void setSettings(const AlertSettings& settings);
    const AlertSettings& settings() const { return m_settings; }
    CEventCommands& commands() { return m_commands; }

    // One check of the print queue, the free space and the listener, as the timer runs it
    // every kCheckIntervalMs.
    void CheckNow(qint64 nowMs);
    // Raises listener_failed when the station's listener has failed and that failure was not
    // alerted yet. Each ListenerChanged event runs it; a program that ends on a failed listener
    // runs it before it stops the station (which switches the listener off).
    void CheckListener();

private:
    void onEvent(const StationEvent& event);
    void checkPrintQueue(qint64 nowMs);
    void checkFreeSpace();
    void raise(const QString& alert, const QString& text, const QString& name = {},
        const QString& clientAddress = {});

    CStation& m_station;
    AlertSettings m_settings;
    CEventCommands m_commands;
    QTimer m_timer;
    // Requests already alerted, by name and change time: a request written anew is a new one.
    std::set<std::pair<QString, qint64>> m_stuckAlerted;
    bool m_bDiskLow = false;
    bool m_bListenerFailed = false;
    CPostedObserver m_observer;
    CStationSubscription m_subscription;
};

#pragma once

#include <QString>

// Tells systemd how the service stands (Type=notify): ready once it listens, alive on every
// tick of the window's-thread timer, stopping on its way out. Without a service manager
// (NOTIFY_SOCKET unset: started from a shell) every call does nothing. Runs on the main thread.
class CSystemdNotifier {
public:
    CSystemdNotifier();

    // The station listens: systemd starts the units ordered after it. status is shown by
    // "systemctl status".
    void Ready(const QString& status);

    // One keep-alive for WatchdogSec=. It is sent from the 500 ms tick, so a main thread that
    // hangs stops the pings and systemd restarts the service; pings closer than a quarter of
    // the watchdog's interval are left out.
    void KeepAlive();

    void Stopping();

private:
    qint64 m_nWatchdogIntervalMs = 0; // 0: no watchdog asked for
    qint64 m_nLastPingMs = 0;
};

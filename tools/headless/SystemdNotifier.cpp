/*
 * Wraps sd_notify. The constructor reads the watchdog interval once, Ready and Stopping send state
 * lines, and KeepAlive sends throttled watchdog pings.
 */
#include "SystemdNotifier.h"

#include "platform/Clock.h"

#include <systemd/sd-daemon.h>

CSystemdNotifier::CSystemdNotifier()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        m_nWatchdogIntervalMs = qint64(usec / 1000);
}

void CSystemdNotifier::Ready(const QString& status)
{
    const QByteArray state = "READY=1\nSTATUS=" + status.toUtf8();
    sd_notify(0, state.constData());
}

void CSystemdNotifier::KeepAlive()
{
    if (m_nWatchdogIntervalMs <= 0)
        return;
    const qint64 now = vt::MonotonicMs();
    // With an interval of 20000 ms, pings within 5000 ms of the previous one are skipped. The
    // first ping is always sent.
    if (m_nLastPingMs != 0 && now - m_nLastPingMs < m_nWatchdogIntervalMs / 4)
        return;
    m_nLastPingMs = now;
    sd_notify(0, "WATCHDOG=1");
}

void CSystemdNotifier::Stopping()
{
    sd_notify(0, "STOPPING=1");
}

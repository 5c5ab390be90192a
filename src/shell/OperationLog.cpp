// Placeholder; replaced by the real operation log.
#include "shell/OperationLog.h"

#include <QFile>
#include <mutex>

namespace {
std::mutex g_csLog;
std::function<void(const QString&)> g_echo;
}

QString OperationLogFileName(const vt::LocalDateTime& t)
{
    // One file per day, with the year, month and day zero-padded to 4, 2 and 2 digits.
    return QStringLiteral("Config/LOG/%1%2%3.ini").arg(t.year, 4, 10, QLatin1Char('0')).arg(t.month, 2, 10, QLatin1Char('0')).arg(t.day, 2, 10, QLatin1Char('0'));
}
QString OperationLogSectionName(const vt::LocalDateTime& t)
{
    // The parts are not padded; for example 1:02:03.004 gives the section "1234".
    return QString::number(t.hour) + QString::number(t.minute) + QString::number(t.second) + QString::number(t.millisecond);
}
void WriteOperationLog(const QString& message)
{
    const auto t = vt::CurrentLocalTime();
    std::function<void(const QString&)> echo;
    {
        // The lock keeps the writes of different threads whole within the file.
        std::lock_guard lock(g_csLog);
        QFile f(OperationLogFileName(t));
        // If the file cannot be opened, the line is dropped, but the echo still runs.
        if (f.open(QIODevice::Append))
            f.write(QStringLiteral("[%1]\nCode=%2\n").arg(OperationLogSectionName(t), message).toUtf8());
        echo = g_echo;
    }
    // The echo runs outside the lock, so an echo that writes to the log again does not deadlock.
    if (echo)
        echo(message);
}
void SetOperationLogEcho(std::function<void(const QString&)> echo)
{
    std::lock_guard lock(g_csLog);
    g_echo = std::move(echo);
}

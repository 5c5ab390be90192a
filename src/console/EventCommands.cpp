/*
 * Runs the configured shell command once per alert as a child process, passing the alert's facts
 * only in environment variables. Run starts a process while fewer than kMaxRunning run, queues up
 * to kMaxWaiting alerts otherwise and drops the rest. When a process ends, finished logs its
 * outcome and starts the oldest waiting alert, so the queue drains one alert per ended process. A
 * single-shot timer per process kills it at the time limit.
 */
#include "console/EventCommands.h"

#include "core/OperationLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>

QProcessEnvironment EventCommandEnvironment(
    const EventFacts& facts, const QProcessEnvironment& base)
{
    QProcessEnvironment environment = base;
    // Empty facts are inserted too, so an empty value replaces any inherited one.
    environment.insert(QStringLiteral("VANTEGO_EVENT"), facts.event);
    environment.insert(QStringLiteral("VANTEGO_PHOTO"), facts.photo);
    environment.insert(QStringLiteral("VANTEGO_CLIENT"), facts.client);
    environment.insert(QStringLiteral("VANTEGO_DETAIL"), facts.detail);
    return environment;
}

CEventCommands::CEventCommands(QObject* parent)
    : QObject(parent)
{
}

CEventCommands::~CEventCommands()
{
    m_waiting.clear();
    // Copied and cleared first, so a finished call during waitForFinished finds nothing to handle.
    const std::vector<QProcess*> running = m_running;
    m_running.clear();
    for (QProcess* process : running) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
}

void CEventCommands::Run(const EventFacts& facts)
{
    if (m_strCommand.isEmpty())
        return;
    if (m_running.size() < size_t(kMaxRunning)) {
        start(facts);
        return;
    }
    if (m_waiting.size() < size_t(kMaxWaiting)) {
        m_waiting.push_back(facts);
        return;
    }
    // One line per flood, not one per alert.
    if (!m_bDropLogged)
        WriteOperationLog(QStringLiteral("事件命令未运行:") + facts.event);
    // Stays set until a waiting command starts in finished, so one log line covers each stretch of
    // dropped alerts.
    m_bDropLogged = true;
}

void CEventCommands::start(const EventFacts& facts)
{
    auto* process = new QProcess(this);
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({ QStringLiteral("-c"), m_strCommand });
    process->setProcessEnvironment(
        EventCommandEnvironment(facts, QProcessEnvironment::systemEnvironment()));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    // A child of the process, so it is deleted with it; its single shot kills the command after
    // m_nTimeLimitMs.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    const QString event = facts.event;
    connect(limit, &QTimer::timeout, process, [process] { process->kill(); });
    connect(process, &QProcess::finished, this,
        [this, process, limit, event] { finished(process, event, !limit->isActive()); });
    connect(process, &QProcess::errorOccurred, this,
        [this, process, event](QProcess::ProcessError error) {
            // Only a failed start is handled here, because such a process emits no finished and
            // would keep its running slot.
            if (error == QProcess::FailedToStart)
                finished(process, event, false);
        });
    m_running.push_back(process);
    limit->start(m_nTimeLimitMs);
    process->start();
}

void CEventCommands::finished(QProcess* process, const QString& event, bool timedOut)
{
    const auto it = std::find(m_running.begin(), m_running.end(), process);
    // Guards against a second call for the same process, such as an error signal followed by
    // finished.
    if (it == m_running.end())
        return;
    m_running.erase(it);
    if (process->error() == QProcess::FailedToStart)
        WriteOperationLog(QStringLiteral("事件命令无法启动:") + event);
    else if (timedOut)
        WriteOperationLog(QStringLiteral("事件命令超时:") + event);
    else if (process->exitStatus() != QProcess::NormalExit)
        WriteOperationLog(QStringLiteral("事件命令异常结束:") + event);
    else if (process->exitCode() != 0)
        WriteOperationLog(
            QStringLiteral("事件命令失败:%1 退出码 %2").arg(event).arg(process->exitCode()));
    process->disconnect(this);
    process->deleteLater();

    if (!m_waiting.empty()) {
        const EventFacts next = m_waiting.front();
        m_waiting.pop_front();
        m_bDropLogged = false;
        start(next);
    }
}

bool CEventCommands::WaitForAll(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Processing events lets queued finished signals run and start waiting commands; each round
    // then blocks for at most 20 ms on the first running process.
    while ((!m_running.empty() || !m_waiting.empty()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!m_running.empty())
            m_running.front()->waitForFinished(int(std::min<qint64>(deadline.remainingTime(), 20)));
    }
    return m_running.empty() && m_waiting.empty();
}

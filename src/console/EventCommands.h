#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <deque>
#include <vector>

class QProcess;

// The facts of one alert, as the event command receives them.
struct EventFacts {
    QString event; // the alert's name: "photo_failed", "transfer_timeout", ...
    QString photo; // the photo's or the print request's name, or ""
    QString client; // the client's address, or ""
    QString detail; // the alert's text
};

// The environment of an event command: base with VANTEGO_EVENT, VANTEGO_PHOTO, VANTEGO_CLIENT
// and VANTEGO_DETAIL set to the facts (empty ones too, so that none is inherited).
QProcessEnvironment EventCommandEnvironment(
    const EventFacts& facts, const QProcessEnvironment& base);

// Runs the operator's event command, "/bin/sh -c COMMAND", once per alert. The command text is
// the operator's alone: the facts (a photo's name comes from the client) reach it only through
// the environment, never through the text. Never waits for a command: at most kMaxRunning run
// at once, kMaxWaiting more wait their turn and later ones are dropped; one that runs longer
// than the time limit is killed. A command that fails, is killed or is dropped is written to
// the operation log. Its standard output is discarded, its standard error is the station's.
// Main thread only.
class CEventCommands : public QObject {
public:
    static constexpr int kMaxRunning = 3;
    static constexpr int kMaxWaiting = 20;
    static constexpr int kDefaultTimeLimitMs = 30000;

    explicit CEventCommands(QObject* parent = nullptr);
    // Kills the commands that still run and waits for them.
    ~CEventCommands() override;
    CEventCommands(const CEventCommands&) = delete;
    CEventCommands& operator=(const CEventCommands&) = delete;

    // "" runs nothing.
    void setCommand(const QString& command) { m_strCommand = command; }
    const QString& command() const { return m_strCommand; }
    void setTimeLimitMs(int ms) { m_nTimeLimitMs = ms; }

    void Run(const EventFacts& facts);

    int running() const { return int(m_running.size()); }
    int waiting() const { return int(m_waiting.size()); }
    // Lets the running and waiting commands finish, for at most timeoutMs (the window-less
    // station's last alerts before it ends). True when none is left.
    bool WaitForAll(int timeoutMs);

private:
    void start(const EventFacts& facts);
    void finished(QProcess* process, const QString& event, bool timedOut);

    QString m_strCommand;
    int m_nTimeLimitMs = kDefaultTimeLimitMs;
    std::vector<QProcess*> m_running; // children of this object
    std::deque<EventFacts> m_waiting;
    bool m_bDropLogged = false;
};

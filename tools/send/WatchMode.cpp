/*
 * Watches a folder and sends each new JPEG to a station, one photo at a time, keeping a journal so
 * that a confirmed photo is not sent again in later runs. Each pass of run() asks nextPhoto for
 * the first listed photo that is not in the journal, not already reported and not waiting out a
 * retry; it connects only then, sends the photo, and confirm records it and may move it. A
 * "pic_fail" backs off that photo alone, while a lost session backs off reconnecting. SIGINT and
 * SIGTERM set g_stopRequested and shut down the session socket published in g_sessionFd.
 */
#include "WatchMode.h"

#include "Console.h"
#include "FolderWatcher.h"
#include "PhotoJournal.h"
#include "SendClient.h"
#include "StationLookup.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectBackoffCapMs = 30000;
constexpr int kPhotoBackoffCapMs = 120000;
constexpr int kDefaultRate = 64;

// Shared with onStopSignal, which touches nothing else; g_sessionFd holds -1 whenever no session
// socket may be shut down.
volatile std::sig_atomic_t g_stopRequested = 0;
std::atomic<int> g_sessionFd { -1 };

// A stop ends a blocked exchange at once: the photo under way was not confirmed and is sent
// again by the next run.
void onStopSignal(int)
{
    // Shutting down the socket makes a blocked send or receive fail, so SendPhoto returns and the
    // loop sees the flag.
    g_stopRequested = 1;
    if (const int fd = g_sessionFd.load(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void installSignalHandlers()
{
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the folder's wait returns when a stop arrives.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The read lease's break signal: the writer that broke it waits for our read to end.
    ::signal(SIGIO, SIG_IGN);
}

// Size, modification time and name: a file rewritten with a new size or time gets a new key, so it
// loses its reported mark and its retry backoff.
QString statKey(const PhotoIdentity& photo)
{
    return QStringLiteral("%1/%2/%3").arg(photo.size).arg(photo.mtimeNs).arg(photo.name);
}

// NAME.JPG, NAME_2.JPG, NAME_3.JPG, ...: the first one free in folder.
bool moveWithoutReplacing(const QString& source, const QString& folder, QString* target)
{
    const QFileInfo info(source);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n < 10000; ++n) {
        *target = folder + QLatin1Char('/')
            + (n == 1 ? info.fileName() : base + QLatin1Char('_') + QString::number(n) + suffix);
        switch (vt::MoveFileNoReplace(source, *target)) {
        case vt::MoveOutcome::Moved:
            return true;
        case vt::MoveOutcome::TargetExists:
            continue;
        case vt::MoveOutcome::Failed:
            return false;
        }
    }
    return false;
}

class CWatchRun {
public:
    explicit CWatchRun(const WatchOptions& options)
        : m_options(options)
        , m_bTerminal(::isatty(STDOUT_FILENO) == 1)
    {
        m_clock.start();
    }

    int run();

private:
    // notBeforeMs is on m_clock's scale; failures drives BackoffMs.
    struct Retry {
        int failures = 0;
        qint64 notBeforeMs = 0;
    };

    bool connect();
    void disconnect();
    // The photo to send next, read whole, or false when none is ready.
    bool nextPhoto(FolderPhoto* found, ReadPhoto* photo, bool* anyPending);
    // Records a confirmed photo; false when the journal could not take it.
    bool confirm(const FolderPhoto& found, const PhotoIdentity& identity);
    void moveSent(const QString& path);
    void summary();
    qint64 now() const { return m_clock.elapsed(); }

    WatchOptions m_options;
    bool m_bTerminal;
    QElapsedTimer m_clock;
    CFolderWatcher m_watcher;
    CPhotoJournal m_journal;
    std::unique_ptr<CSendClient> m_client;
    // The rate of the current session, set on each connect; the name and size checks in run() use
    // it.
    int m_nRate = kDefaultRate;
    QString m_stationName; // for messages
    int m_nConnectFailures = 0;
    qint64 m_nConnectNotBeforeMs = 0;
    QHash<QString, Retry> m_retries; // by stat key, after "pic_fail"
    QHash<QString, bool> m_told; // stat keys of photos already reported as not to be sent
    int m_nSaved = 0;
    qint64 m_nBytes = 0;
};

// The station is looked up afresh on each connect, so an announced station that changed its
// address is found again.
bool CWatchRun::connect()
{
    const StationAddress station
        = LookUpStation(m_options.host, m_options.port, m_options.portGiven);
    m_stationName = station.announcedName.isEmpty()
        ? station.host
        : QStringLiteral("%1 (%2)").arg(station.announcedName, station.host);
    // The command-line rate wins, then the station's announced rate, then 64.
    m_nRate = m_options.rate.value_or(station.announcedRate.value_or(kDefaultRate));
    auto client = std::make_unique<CSendClient>(m_nRate, m_options.timeoutSeconds);
    SendStatus s = client->Connect(station.host, station.port);
    if (s == SendStatus::Ok) {
        // Published before OpenSession, so a stop during the handshake can cut it short.
        g_sessionFd = client->SocketFd();
        s = client->OpenSession();
    }
    if (s == SendStatus::Ok && !g_stopRequested) {
        m_client = std::move(client);
        if (m_nConnectFailures > 0)
            PrintLine(QStringLiteral("station %1 reached again").arg(m_stationName));
        m_nConnectFailures = 0;
        return true;
    }
    // Cleared before the failed client is destroyed, so the handler never shuts down a descriptor
    // number that may be reused.
    g_sessionFd = -1;
    // First failure waits 1 s, then 2, 4, 8 and 16 s, then 30 s from the sixth on.
    const int wait = BackoffMs(++m_nConnectFailures, kConnectBackoffCapMs);
    m_nConnectNotBeforeMs = now() + wait;
    if (!g_stopRequested)
        PrintError(QStringLiteral("station %1 not reached: %2; next try in %3 s")
                       .arg(m_stationName, client->ErrorText())
                       .arg(wait / 1000));
    return false;
}

void CWatchRun::disconnect()
{
    if (!m_client)
        return;
    // Ending the session frees the station for the other capture machines. The descriptor is
    // closed in there: the signal handler must not reach its number any more.
    g_sessionFd = -1;
    m_client->CloseSession();
    m_client.reset();
}

bool CWatchRun::nextPhoto(FolderPhoto* found, ReadPhoto* photo, bool* anyPending)
{
    *anyPending = false;
    for (const FolderPhoto& candidate : m_watcher.List()) {
        if (g_stopRequested)
            return false;
        // The stat check avoids reading the file; the hash check after the read catches a photo
        // copied or touched again.
        if (m_journal.KnownByStat(candidate.identity)) {
            if (!m_options.moveSentTo.isEmpty())
                moveSent(candidate.path); // confirmed, but the run ended before its move
            continue;
        }
        const QString key = statKey(candidate.identity);
        if (m_told.contains(key))
            continue;
        *anyPending = true;
        if (const auto retry = m_retries.constFind(key);
            retry != m_retries.constEnd() && retry->notBeforeMs > now())
            continue;
        const ReadOutcome outcome = m_watcher.Read(candidate, photo);
        switch (outcome) {
        case ReadOutcome::Read:
            break;
        // Not marked as reported: the file is tried again on a later pass.
        case ReadOutcome::BeingWritten:
        case ReadOutcome::Gone:
            continue;
        case ReadOutcome::NotJpeg:
            PrintError(QStringLiteral("%1: not a JPEG; left alone").arg(candidate.path));
            m_told.insert(key, true);
            continue;
        case ReadOutcome::Failed:
            PrintError(QStringLiteral("%1: cannot be read; left alone").arg(candidate.path));
            m_told.insert(key, true);
            continue;
        }
        if (m_journal.KnownByHash(photo->identity)) {
            // The same photo, touched or copied again: confirmed before.
            if (!confirm(candidate, photo->identity))
                return false;
            continue;
        }
        *found = candidate;
        return true;
    }
    return false;
}

bool CWatchRun::confirm(const FolderPhoto& found, const PhotoIdentity& identity)
{
    // Journal first, then move: if the run ends between the two, the next run finds the photo by
    // stat and only moves it.
    if (!m_journal.RecordSaved(identity))
        return false;
    if (!m_options.moveSentTo.isEmpty())
        moveSent(found.path);
    return true;
}

void CWatchRun::moveSent(const QString& path)
{
    QString target;
    if (!moveWithoutReplacing(path, m_options.moveSentTo, &target))
        PrintError(QStringLiteral("%1: sent, but cannot be moved into %2")
                       .arg(path, m_options.moveSentTo));
}

void CWatchRun::summary()
{
    PrintLine(QStringLiteral("%1 photos saved, %2 MB in %3 s")
                  .arg(m_nSaved)
                  .arg(Megabytes(m_nBytes))
                  .arg(double(now()) / 1000.0, 0, 'f', 1));
}

// Returns 2 for a setup error, 1 when a saved photo cannot be journaled, and 0 otherwise.
int CWatchRun::run()
{
    QString error;
    if (!m_watcher.Open(m_options.folder, &error)) {
        PrintError(error);
        return 2;
    }
    if (!m_options.moveSentTo.isEmpty()) {
        const QFileInfo target(m_options.moveSentTo);
        if (!target.isDir() || !target.isWritable()) {
            PrintError(QStringLiteral("%1: not a writable folder").arg(m_options.moveSentTo));
            return 2;
        }
        m_options.moveSentTo = target.absoluteFilePath();
        if (m_options.moveSentTo == m_watcher.Folder()) {
            PrintError(QStringLiteral("the folder for sent photos must not be the watched one"));
            return 2;
        }
    }
    const QString journalPath = m_options.journalPath.isEmpty()
        ? DefaultJournalPath(m_watcher.Folder())
        : m_options.journalPath;
    // Creates the journal's folder the first time it is used.
    QDir().mkpath(QFileInfo(journalPath).absolutePath());
    if (!m_journal.Open(journalPath, &error)) {
        PrintError(error);
        return 2;
    }
    installSignalHandlers();
    PrintLine(QStringLiteral("watching %1 (journal %2)").arg(m_watcher.Folder(), journalPath));

    while (!g_stopRequested) {
        // In connect backoff with no session, the wait is at most 1 s, so a stop is noticed
        // quickly.
        if (!m_client && now() < m_nConnectNotBeforeMs) {
            m_watcher.Wait(int(qMin<qint64>(1000, m_nConnectNotBeforeMs - now())));
            continue;
        }
        FolderPhoto found;
        ReadPhoto photo;
        bool anyPending = false;
        if (!nextPhoto(&found, &photo, &anyPending)) {
            if (g_stopRequested)
                break;
            // Nothing to send now: let the station serve others meanwhile.
            disconnect();
            // Ends only when nothing is pending at all, not merely when everything left is in
            // backoff.
            if (m_options.untilEmpty && !anyPending)
                break;
            m_watcher.Wait(1000);
            continue;
        }
        const PhotoIdentity& identity = photo.identity;
        const QString key = statKey(found.identity);

        // Connecting only once a photo is ready means an idle watcher holds no session; on failure
        // the backoff branch above waits.
        if (!m_client && !connect())
            continue;
        QByteArray fileMessage;
        // A name with a tab or a line break is refused as well, and every refused photo is marked
        // so that it is reported once.
        if (const NameProblem problem = CheckPhotoName(identity.name, m_nRate, &fileMessage);
            problem != NameProblem::None || identity.name.contains(QLatin1Char('\t'))
            || identity.name.contains(QLatin1Char('\n'))) {
            PrintError(QStringLiteral("%1: %2; left alone")
                           .arg(found.path,
                               problem != NameProblem::None
                                   ? DescribeNameProblem(problem, m_nRate)
                                   : QStringLiteral("the name holds a tab or a line break")));
            m_told.insert(key, true);
            continue;
        }
        // The size announcement must fit into one message: at rate 16, "PictureByte:" takes 12
        // bytes and leaves 4 digits, so a photo of 10000 bytes or more is refused.
        if (QByteArray("PictureByte:" + QByteArray::number(identity.size)).size() > m_nRate) {
            PrintError(QStringLiteral("%1: too large for the station (%2 bytes); left alone")
                           .arg(found.path)
                           .arg(identity.size));
            m_told.insert(key, true);
            continue;
        }

        CProgressBar bar(identity.name, m_bTerminal);
        QElapsedTimer photoClock;
        photoClock.start();
        // The rate is copied so that the warning names the rate this photo is being sent at.
        const int rate = m_nRate;
        const SendStatus s = m_client->SendPhoto(
            fileMessage, photo.data, [&bar](qint64 sent, qint64 total) { bar.update(sent, total); },
            [&](const TransferEstimate& estimate) {
                // Ends the progress line first so that the warning starts on its own line.
                bar.finish();
                PrintError(DescribeSlowTransfer(identity.name, identity.size, rate, estimate));
            });
        bar.finish();
        if (s == SendStatus::Ok) {
            if (!confirm(found, identity)) {
                PrintError(QStringLiteral("%1: saved by the station, but the journal %2 cannot "
                                          "record it; stopping so that it is not sent twice")
                               .arg(identity.name, journalPath));
                disconnect();
                summary();
                return 1;
            }
            m_retries.remove(key);
            ++m_nSaved;
            m_nBytes += identity.size;
            PrintLine(QStringLiteral("%1: saved (%2 bytes, %3 s)")
                          .arg(identity.name)
                          .arg(identity.size)
                          .arg(double(photoClock.elapsed()) / 1000.0, 0, 'f', 1));
            continue;
        }
        // The station refused this photo but the session goes on: only this photo waits, 1 s
        // doubling up to 120 s.
        if (s == SendStatus::PhotoFailed) {
            Retry& retry = m_retries[key];
            const int wait = BackoffMs(++retry.failures, kPhotoBackoffCapMs);
            retry.notBeforeMs = now() + wait;
            PrintLine(QStringLiteral("%1: not saved: %2; next try in %3 s")
                          .arg(identity.name, m_client->ErrorText())
                          .arg(wait / 1000));
            continue;
        }
        // The session is over (station gone, cut off, timed out): connect afresh.
        const QString why = m_client->ErrorText();
        // Cleared before the client is destroyed, for the same reason as in connect.
        g_sessionFd = -1;
        m_client.reset();
        if (g_stopRequested)
            break;
        // Shares the failure count with connect(), so repeated losses lengthen the wait until a
        // connect succeeds.
        const int wait = BackoffMs(++m_nConnectFailures, kConnectBackoffCapMs);
        m_nConnectNotBeforeMs = now() + wait;
        PrintError(QStringLiteral("%1: not confirmed: %2; next try in %3 s")
                       .arg(identity.name, why)
                       .arg(wait / 1000));
    }
    // After a stop the handler may already have shut the socket, so no closing exchange is tried.
    if (m_client && !g_stopRequested)
        disconnect();
    summary();
    return 0;
}

} // namespace

// Starts at 1000 ms and doubles for each failure after the first, stopping once the cap is
// reached, so the value cannot overflow: with a 120000 ms cap, the eighth failure would give
// 128000 and returns 120000. Zero or fewer failures give 0.
int BackoffMs(int failures, int capMs)
{
    if (failures <= 0)
        return 0;
    qint64 wait = 1000;
    for (int i = 1; i < failures && wait < capMs; ++i)
        wait *= 2;
    return int(qMin<qint64>(wait, capMs));
}

int RunWatchMode(const WatchOptions& options)
{
    CWatchRun run(options);
    return run.run();
}

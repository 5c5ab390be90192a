/*
 * Tests for CAlerts and CEventCommands. A fired alert reaches two places: a station event,
 * collected by AlertRecorder, and a shell command that appends the event's four fields to
 * events.txt. Scenarios cover a lost photo, a watchdog timeout, stuck print requests, low free
 * space and a listener that cannot listen. Further tests cover command concurrency and time
 * limits, and ReadPrintQueue's ordering. Commands finish asynchronously, so tests pump the main
 * thread's events until the expected lines appear, then keep pumping a little so that any extra
 * alert would be seen.
 */
#include "ServerFixture.h"
#include "console/Alerts.h"
#include "console/PrintQueue.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <mutex>

namespace {

// The static arguments stay valid for the application's whole life, and repeated calls from each
// SetUp return the one instance.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_alerts";
    static char* argv[] = { name, nullptr };
    static auto* application = new QCoreApplication(argc, argv); // lives until the process ends
    return *application;
}

// Every Alert event, in order. Called on the publishing thread.
class AlertRecorder : public IStationObserver {
public:
    void OnStationEvent(const StationEvent& event) override
    {
        // Events of every other kind are ignored.
        if (event.kind != StationEventKind::Alert)
            return;
        // The publishing thread appends while the test thread reads, so both sides take the mutex.
        std::lock_guard lock(m_mutex);
        m_alerts.push_back(event);
    }
    std::vector<StationEvent> alerts() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so callers iterate without holding it.
        return m_alerts;
    }
    QStringList names() const
    {
        QStringList names;
        for (const StationEvent& event : alerts())
            names.append(event.alert);
        return names;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<StationEvent> m_alerts;
};

// Lets the main thread's posted events run until the predicate holds or the deadline passes.
bool processUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline)
{
    return waitFor(
        [&] {
            // Each round processes events for up to 5 ms; waitFor then sleeps 5 ms before the next
            // round.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return predicate();
        },
        deadline);
}

// Runs the main thread's posted events for a while (what must not happen has had its chance).
void processFor(std::chrono::milliseconds span)
{
    // The predicate never holds, so this always runs the full span.
    processUntil([] { return false; }, span);
}

// The event command of the tests: appends the four facts, one per line, to events.txt.
const QString kRecordingCommand = QStringLiteral(
    "printf '%s|%s|%s|%s\\n' \"$VANTEGO_EVENT\" \"$VANTEGO_PHOTO\" \"$VANTEGO_CLIENT\" "
    "\"$VANTEGO_DETAIL\" >> events.txt");

QStringList recordedEvents()
{
    const QString text = QString::fromUtf8(readFileBytes(QStringLiteral("events.txt")));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The trailing newline leaves an empty last piece; removing empties makes a missing or empty
    // file an empty list.
    lines.removeAll(QString());
    return lines;
}

} // namespace

class AlertsTest : public ServerTest {
protected:
    void SetUp() override
    {
        app();
        ServerTest::SetUp();
        AlertSettings settings;
        settings.eventCommand = kRecordingCommand;
        settings.freeSpaceMinBytes = 0; // off unless a test sets it
        // m_recorder is declared before both pointers and so outlives them. TearDown drops the
        // subscription first, so no event reaches the recorder while CAlerts is being destroyed.
        m_alerts = std::make_unique<CAlerts>(*m_station, settings);
        m_subscription = std::make_unique<CStationSubscription>(m_station->events(), &m_recorder);
    }

    void TearDown() override
    {
        m_subscription.reset();
        m_alerts.reset();
        ServerTest::TearDown();
    }

    AlertSettings alertSettings() const { return m_alerts->settings(); }

    // A print request whose file last changed the given seconds ago.
    void writeRequest(const QString& name, qint64 ageSeconds)
    {
        const QString file = QStringLiteral("addprint/") + name + QStringLiteral(".vantego");
        writeFileBytes(file, QByteArray("x\0\n\0", 4));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Backdates the modification time from the current wall clock: an ageSeconds of 360 means
        // six minutes ago.
        ASSERT_TRUE(f.setFileTime(
            QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }

    bool commandsDone(int lines)
    {
        // Waits for enough lines and for no command still running, so no shell keeps writing
        // events.txt after the test.
        return processUntil(
            [&] { return recordedEvents().size() >= lines && m_alerts->commands().running() == 0; },
            std::chrono::seconds(10));
    }

    AlertRecorder m_recorder;
    std::unique_ptr<CAlerts> m_alerts;
    std::unique_ptr<CStationSubscription> m_subscription;
};

TEST_F(AlertsTest, LostPhotoWithShellCharactersInItsNameReachesTheCommandOnlyAsText)
{
    useSaveFolder();
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    // Accepted by the station: no "/", "\" or ":". Run as a command, it would create files.
    const QByteArray name = "a;touch pwned;$(touch pwned2)`touch pwned3`'\".jpg";
    exchange(client, "file:" + name, "createok");
    exchange(client, "PictureByte:1000", "ok");
    // Only 64 of the announced 1000 bytes arrive before the close, so the photo is incomplete.
    exchange(client, QByteArray(64, 'x'), "ok");
    client.close();

    ASSERT_TRUE(commandsDone(1));
    // After the first line, more time is given so that a second alert, if one came, would be
    // recorded.
    processFor(std::chrono::milliseconds(200));
    ASSERT_EQ(m_recorder.names(), QStringList { AlertName::PhotoFailed });
    const StationEvent alert = m_recorder.alerts().front();
    EXPECT_EQ(alert.name, QString::fromUtf8(name));
    EXPECT_EQ(alert.clientAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(alert.text,
        QStringLiteral("照片接收失败:") + QString::fromUtf8(name) + QStringLiteral("（连接中断）"));
    // Fields are event|photo|client|detail, in the order the command prints them.
    EXPECT_EQ(recordedEvents(),
        QStringList { QStringLiteral("photo_failed|%1|127.0.0.1|%2")
                          .arg(QString::fromUtf8(name), alert.text) });
    // Had the shell expanded the name, the touch commands would have created these files in the
    // working directory.
    for (const char* file : { "pwned", "pwned2", "pwned3" })
        EXPECT_FALSE(QFile::exists(QString::fromLatin1(file))) << file;
}

TEST_F(AlertsTest, WatchdogTimeOutIsATransferTimeoutWithItsClient)
{
    useSaveFolder();
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    qint64 now = 1000000;
    // The source returns now, which the test never changes, so the timing moves only through
    // OnTimerTick calls.
    vt::SetMonotonicSource([&now] { return now; });
    exchange(client, "file:slow.jpg", "createok");
    m_station->OnTimerTick();
    exchange(client, "PictureByte:1000", "ok");
    exchange(client, QByteArray(64, 'x'), "ok");
    for (int tick = 0; tick < 181; ++tick)
        m_station->OnTimerTick();
    EXPECT_EQ(client.read(10), QByteArray("pic_fail\0\0", 10));
    exchange(client, QByteArray(64, 'y'), kPicFail); // the session ends the photo too

    ASSERT_TRUE(commandsDone(1));
    processFor(std::chrono::milliseconds(200));
    ASSERT_EQ(m_recorder.names(), QStringList { AlertName::TransferTimeout });
    EXPECT_EQ(recordedEvents(),
        QStringList {
            QStringLiteral("transfer_timeout|slow.jpg|127.0.0.1|照片传输超时:slow.jpg") });
    // The lambda holds now by reference, so the source is cleared before that local goes out of
    // scope.
    vt::SetMonotonicSource(nullptr);
}

TEST_F(AlertsTest, StuckPrintRequestIsAlertedOncePerRequest)
{
    writeRequest(QStringLiteral("fresh"), 60);
    // At the first check the requests are 60 s and 360 s old; only the older one is alerted.
    writeRequest(QStringLiteral("old"), 6 * 60);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("addprint/folder.vantego"))); // not a request
    // A directory and a symlink named like requests must not count; the only alerts here are for
    // "old" and "fresh".
    ASSERT_TRUE(
        QFile::link(QStringLiteral("old.vantego"), QStringLiteral("addprint/link.vantego")));
    m_alerts->CheckNow(now);
    // A second check one second later must not alert "old" again.
    m_alerts->CheckNow(now + 1000);
    ASSERT_TRUE(commandsDone(1));
    EXPECT_EQ(m_recorder.names(), QStringList { AlertName::PrintStuck });
    EXPECT_EQ(m_recorder.alerts().front().name, QStringLiteral("old"));
    EXPECT_EQ(recordedEvents(),
        QStringList { QStringLiteral("print_stuck|old||打印请求滞留:old（已等待 6 分钟）") });

    // Five minutes on, the fresh one is stuck too; the old one is not alerted again.
    m_alerts->CheckNow(now + 5 * 60 * 1000);
    ASSERT_TRUE(commandsDone(2));
    EXPECT_EQ(recordedEvents().value(1).section(QLatin1Char('|'), 0, 1),
        QStringLiteral("print_stuck|fresh"));

    // The old one printed and a new request of its name stuck again: a new request.
    ASSERT_TRUE(QFile::remove(QStringLiteral("addprint/old.vantego")));
    // A check after the removal lets CAlerts see that "old" is gone, so the request written next
    // is alerted as a new one, making three in all.
    m_alerts->CheckNow(now + 5 * 60 * 1000);
    writeRequest(QStringLiteral("old"), 10 * 60);
    m_alerts->CheckNow(now + 5 * 60 * 1000);
    ASSERT_TRUE(commandsDone(3));
    processFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.names().count(AlertName::PrintStuck), 3);
}

TEST_F(AlertsTest, LowFreeSpaceIsAlertedWhenItDropsAndAgainOnlyAfterItRecovered)
{
    useSaveFolder();
    AlertSettings settings = alertSettings();
    settings.freeSpaceMinBytes = std::numeric_limits<qint64>::max(); // every disk is "low"
    m_alerts->setSettings(settings);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_alerts->CheckNow(now);
    // The disk is still low at the second check, so no second alert.
    m_alerts->CheckNow(now);
    ASSERT_TRUE(commandsDone(1));
    EXPECT_EQ(m_recorder.names(), QStringList { AlertName::DiskLow });
    EXPECT_TRUE(recordedEvents().value(0).startsWith(
        QStringLiteral("disk_low|||保存目录空间不足:") + path(QStringLiteral("save"))));

    // A minimum of 1 byte makes the disk count as recovered, so the next drop alerts again.
    settings.freeSpaceMinBytes = 1; // recovered
    m_alerts->setSettings(settings);
    m_alerts->CheckNow(now);
    settings.freeSpaceMinBytes = std::numeric_limits<qint64>::max();
    m_alerts->setSettings(settings);
    m_alerts->CheckNow(now);
    m_alerts->CheckNow(now);
    ASSERT_TRUE(commandsDone(2));
    processFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.names(), QStringList({ AlertName::DiskLow, AlertName::DiskLow }));
}

TEST_F(AlertsTest, ListenerThatCannotOpenItsPortIsAlertedOncePerFailure)
{
    // A port that another socket holds for the whole test.
    const int taken = vt::OpenListener("127.0.0.1", 0);
    ASSERT_GE(taken, 0);
    m_port = vt::LocalPort(taken);
    settings().m_nPort = m_port;
    // The held port makes both starts fail. TurnOff between attempts makes the second start a new
    // failure, giving one alert per attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        startServer();
        ASSERT_EQ(server().WaitForListenerStatus(5000).state, ListenerState::Failed);
        ASSERT_TRUE(processUntil(
            [&] { return m_recorder.names().size() == attempt + 1; }, std::chrono::seconds(5)));
        m_station->TurnOff();
        processFor(std::chrono::milliseconds(50));
    }
    vt::CloseSocket(taken);
    ASSERT_TRUE(commandsDone(2));
    EXPECT_EQ(
        m_recorder.names(), QStringList({ AlertName::ListenerFailed, AlertName::ListenerFailed }));
    EXPECT_TRUE(recordedEvents().value(0).startsWith(
        QStringLiteral("listener_failed|||无法监听端口 %1:").arg(m_port)));
}

TEST_F(AlertsTest, CommandsRunAFewAtATimeAndFailuresAreLogged)
{
    CEventCommands commands;
    // Any run longer than 300 ms is killed.
    commands.setTimeLimitMs(300);
    // Waits for its go-ahead file, then ends with the status named in its photo.
    commands.setCommand(QStringLiteral(
        "while [ ! -e go ]; do sleep 0.02; done; echo \"$VANTEGO_PHOTO\" >> ran.txt; "
        "exit \"$VANTEGO_PHOTO\""));
    // All runs block on the go file, so kMaxRunning start and the other two wait.
    for (int i = 0; i < CEventCommands::kMaxRunning + 2; ++i)
        commands.Run({ QStringLiteral("photo_failed"), QString::number(i), {}, {} });
    EXPECT_EQ(commands.running(), CEventCommands::kMaxRunning);
    EXPECT_EQ(commands.waiting(), 2);
    writeFileBytes(QStringLiteral("go"), {});
    ASSERT_TRUE(commands.WaitForAll(10000));
    // N runs append N lines, and splitting after the final newline adds one empty piece.
    EXPECT_EQ(QString::fromLatin1(readFileBytes(QStringLiteral("ran.txt"))).split('\n').size(),
        CEventCommands::kMaxRunning + 2 + 1);
    processFor(std::chrono::milliseconds(50));
    const QStringList log = todaysLogMessages();
    // The run named "0" exits with status 0 and is not logged as failed; the runs named 1 and up
    // are.
    EXPECT_FALSE(log.contains(QStringLiteral("事件命令失败:photo_failed 退出码 0")));
    for (int status = 1; status < CEventCommands::kMaxRunning + 2; ++status)
        EXPECT_TRUE(log.contains(QStringLiteral("事件命令失败:photo_failed 退出码 %1").arg(status)))
            << status;

    // One that outlives its time limit is killed; a full queue drops the rest with one line.
    QFile::remove(QStringLiteral("go"));
    // Past kMaxRunning running and kMaxWaiting waiting, the last five are dropped. Only running
    // and waiting runs time out, and the drops share one log line.
    for (int i = 0; i < CEventCommands::kMaxRunning + CEventCommands::kMaxWaiting + 5; ++i)
        commands.Run({ QStringLiteral("disk_low"), QString::number(i), {}, {} });
    EXPECT_EQ(commands.waiting(), CEventCommands::kMaxWaiting);
    const auto started = std::chrono::steady_clock::now();
    QFile::remove(QStringLiteral("ran.txt"));
    ASSERT_TRUE(commands.WaitForAll(20000));
    // No run can end before its 300 ms limit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_FALSE(QFile::exists(QStringLiteral("ran.txt")));
    const QStringList after = todaysLogMessages();
    EXPECT_EQ(after.count(QStringLiteral("事件命令超时:disk_low")),
        CEventCommands::kMaxRunning + CEventCommands::kMaxWaiting);
    EXPECT_EQ(after.count(QStringLiteral("事件命令未运行:disk_low")), 1);
}

TEST(PrintQueueTest, ListsRequestsOldestFirstAndFlagsTheStuckOnes)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // No addprint folder means nothing waits.
    EXPECT_EQ(ReadPrintQueue(5, 0).count, 0); // no folder: nothing waits
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("addprint")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const struct {
        const char* file;
        qint64 ageSeconds;
    } files[] = { { "b.vantego", 120 }, { "a.VANTEGO", 400 }, { "c.vantego", 299 },
        { "d.txt", 900 }, { ".vantego", 10 } };
    for (const auto& f : files) {
        const QString name = QStringLiteral("addprint/") + QString::fromLatin1(f.file);
        writeFileBytes(name, "x");
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(now - f.ageSeconds * 1000),
            QFileDevice::FileModificationTime));
    }
    // With 5, the 400 s request is stuck and the 299 s one is not. With 2, the 400, 299 and 120 s
    // ones all are, so an age equal to the limit counts.
    const PrintQueue queue = ReadPrintQueue(5, now);
    EXPECT_EQ(queue.count, 4);
    EXPECT_EQ(queue.stuckCount, 1);
    EXPECT_EQ(queue.oldestAgeSeconds, 400);
    QStringList names;
    for (const PrintQueueEntry& entry : queue.requests)
        names.append(entry.name + (entry.stuck ? QStringLiteral("!") : QString()));
    // Oldest first: 400, 299, 120 and 10 s. The last has an empty name.
    EXPECT_EQ(names, QStringList({ "a!", "c", "b", "" }));
    EXPECT_EQ(ReadPrintQueue(2, now).stuckCount, 3);
    // This test does not derive from StationTest, so it restores the directory itself.
    QDir::setCurrent(previous);
}

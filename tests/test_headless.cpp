/*
 * Runs the window-less station program as a real child process in the test's working directory,
 * after laying out its folders and Config/SourcePath.ini, then talks to it over TCP as a client
 * would. The fixture waits for the start entry on standard output before any test step and kills
 * any process still running at tear-down. The cases cover a full session ended by SIGTERM, a photo
 * cut off by SIGKILL, and a port already taken. They also cover standard output whose reader
 * vanishes or is closed, and how journal priority prefixes are put on the lines it prints.
 */
#include "ServerFixture.h"

#include <QDir>
#include <QProcess>
#include <QTextStream>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VT_HEADLESS_PROGRAM
#error "VT_HEADLESS_PROGRAM names the window-less station program"
#endif

// The window-less station program, run for real in the test's working directory.
class HeadlessTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        // The save folder must exist before the start, since the settings file written next names
        // it as the place for finished photos.
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        // The port is only known to be free at this moment; the station binds it later, after it
        // has started.
        m_port = ServerTest::freePort();
        QFile ini(QStringLiteral("Config/SourcePath.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // byte=64 sets the piece size, so in the kill test each 64-byte piece is answered with its
        // own ok.
        ini.write(QStringLiteral("[Socket]\nport=%1\nbyte=64\n[SourcePath]\nPath=%2\n")
                      .arg(m_port)
                      .arg(path(QStringLiteral("save")))
                      .toUtf8());
        // Closed, and so flushed, before the program starts, so the station reads the complete
        // file.
        ini.close();
        m_station.setWorkingDirectory(QDir::currentPath());
        m_station.start(QStringLiteral(VT_HEADLESS_PROGRAM), {});
        ASSERT_TRUE(m_station.waitForStarted(5000));
        // Test steps begin only after the start entry has been printed as a line of its own.
        ASSERT_TRUE(waitForOutput(QStringLiteral("打开软件")));
    }

    void TearDown() override
    {
        // Only a process still running is killed. waitForFinished reaps it, so no leftover station
        // holds the port or the folder into the next test.
        if (m_station.state() != QProcess::NotRunning) {
            m_station.kill();
            m_station.waitForFinished(5000);
        }
        StationTest::TearDown();
    }

    // Polls in steps of up to 20 ms, appending everything read to m_output, and compares whole
    // lines, so a longer line that merely contains the text does not count. Gives up after 10 s.
    bool waitForOutput(const QString& line)
    {
        return waitFor(
            [&] {
                m_station.waitForReadyRead(20);
                m_output += QString::fromUtf8(m_station.readAllStandardOutput());
                return m_output.split(QLatin1Char('\n')).contains(line);
            },
            std::chrono::seconds(10));
    }

    QProcess m_station;
    // Everything printed so far. The test reads the rest once the process has ended and checks the
    // whole output.
    QString m_output;
    quint16 m_port = 0;
};

TEST_F(HeadlessTest, ServesAClientAndEndsCleanlyOnSigterm)
{
    // The marker follows right after the "打开软件" entry.
    EXPECT_TRUE(waitFor(
        [] { return readFileBytes(QStringLiteral("Config/LOG/Sys.ini")).contains("Start"); },
        std::chrono::seconds(5)));
    TestClient client;
    ASSERT_TRUE(client.connectTo(m_port));
    // The station speaks first with an 8-byte greeting whose last byte is NUL. The client must
    // answer it before connect_okok comes back.
    EXPECT_EQ(client.read(8), QByteArray("vantego\0", 8));
    client.send("vantego");
    EXPECT_EQ(client.read(12), QByteArray("connect_okok"));
    client.send("on_line");
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    client.send("keep_on_line");
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    // Waits until the station has logged the end of the session, so the SIGTERM reaches an idle
    // station.
    EXPECT_TRUE(waitForOutput(QStringLiteral("断开连接,线程结束")));

    // SIGTERM must end it normally with status 0, after it prints its 关闭软件 entry and writes Close
    // into Sys.ini.
    m_station.terminate();
    ASSERT_TRUE(m_station.waitForFinished(5000));
    EXPECT_EQ(m_station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_station.exitCode(), 0);
    // Picks up whatever was printed between the last poll and the exit.
    m_output += QString::fromUtf8(m_station.readAllStandardOutput());
    EXPECT_TRUE(m_output.contains(QStringLiteral("关闭软件")));
    EXPECT_TRUE(readFileBytes(QStringLiteral("Config/LOG/Sys.ini")).contains("Close"));

    // The journal of the service: the settings in force first, then the operation log only.
    const QStringList lines = m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The first line summarises the settings in force: the program name, then address, port, rate
    // and save folder, as the parts checked below.
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("vantego-headless ")));
    for (const QString& part : { QStringLiteral("address 0.0.0.0"),
             QStringLiteral("port %1,").arg(m_port), QStringLiteral("rate 64 bytes"),
             QStringLiteral("save folder ") + path(QStringLiteral("save")) })
        EXPECT_TRUE(lines.front().contains(part)) << lines.front().toStdString();
    // Each later line must be found among today's operation-log messages, so the output carries
    // nothing but log entries after the summary.
    const QStringList logged = todaysLogMessages();
    for (const QString& line : lines.mid(1))
        EXPECT_TRUE(logged.contains(line)) << "not an operation-log entry: " << line.toStdString();
}

TEST_F(HeadlessTest, PhotoUnderWayWhenKilledStaysInTheImageFolder)
{
    TestClient client;
    ASSERT_TRUE(client.connectTo(m_port));
    EXPECT_EQ(client.read(8), QByteArray("vantego\0", 8));
    // A 1000-byte photo announced, but only two 64-byte pieces sent, so the photo is still
    // incomplete when the station is killed.
    const QList<QPair<QByteArray, QByteArray>> steps { { "vantego", "connect_okok" },
        { "on_line", "okok" }, { "file:cut.jpg", "createok" }, { "PictureByte:1000", "ok" },
        { QByteArray(64, 'a'), "ok" }, { QByteArray(64, 'b'), "ok" } };
    for (const auto& [message, reply] : steps) {
        client.send(message);
        ASSERT_EQ(client.read(int(reply.size())), reply) << message.toStdString();
    }
    // SIGKILL allows no clean-up. The 128 bytes already received must remain in image/cut.jpg.JPG,
    // and the Start marker written at start-up must still be in Sys.ini.
    m_station.kill();
    ASSERT_TRUE(m_station.waitForFinished(5000));
    EXPECT_EQ(readFileBytes(QStringLiteral("image/cut.jpg.JPG")),
        QByteArray(64, 'a') + QByteArray(64, 'b'));
    EXPECT_TRUE(readFileBytes(QStringLiteral("Config/LOG/Sys.ini")).contains("Start"));
}

// Sets the station's port to one that a listener of the test's holds, so that the station
// cannot listen. Returns that listener.
int holdTheStationsPort()
{
    // Port 0 lets the system choose a free port. The listener stays open, so a station configured
    // with its number finds the port taken.
    const int taken = vt::OpenListener("0.0.0.0", 0);
    // On failure the settings file is left alone and the negative value goes back to the caller's
    // assertion.
    if (taken >= 0) {
        writeFileBytes(QStringLiteral("Config/SourcePath.ini"),
            QStringLiteral("[Socket]\nport=%1\nbyte=64\n").arg(vt::LocalPort(taken)).toUtf8());
    }
    return taken;
}

class HeadlessStartTest : public StationTest { };

TEST_F(HeadlessStartTest, TakenPortEndsTheStationWithAClearMessage)
{
    makeStationFolders();
    const int taken = holdTheStationsPort();
    ASSERT_GE(taken, 0);
    const quint16 port = vt::LocalPort(taken);
    QProcess station;
    station.setWorkingDirectory(QDir::currentPath());
    station.start(QStringLiteral(VT_HEADLESS_PROGRAM), {});
    // The station is expected to give up by itself; 20 s only bounds the wait.
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    // Status 1 here, for a start that failed at run time; the options tests expect 2 for bad
    // options.
    EXPECT_EQ(station.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(station.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("cannot listen on port %1").arg(port)))
        << errors.toStdString();
    // The 关闭软件 entry is logged even though the server never started listening.
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
    // Released only after the station has ended, so the port stays taken for its whole run.
    vt::CloseSocket(taken);
}

// Standard output of the station: a pipe whose reader goes away after the first line (the
// journal restarted, "vantego-headless | head -1"), or closed from the start.
enum class OutputEnd { ReaderGone, Closed };

// Started with posix_spawn, which lets standard output be a raw pipe end the test can close, or no
// descriptor at all.
class HeadlessOutputTest : public StationTest, public ::testing::WithParamInterface<OutputEnd> {
protected:
    void TearDown() override
    {
        // m_pid and m_reader are set back to -1 once handled, so tear-down only touches what is
        // still live.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader >= 0)
            ::close(m_reader);
        StationTest::TearDown();
    }

    // Starts the real program in the working directory with standard output as the case asks.
    void spawnStation(quint16 port)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int output[2] = { -1, -1 };
        if (GetParam() == OutputEnd::ReaderGone) {
            // O_CLOEXEC keeps both pipe ends out of the child except where dup2 places the write
            // end on descriptor 1. Without it the child would also hold a read end, and closing
            // the test's end would never leave the pipe without a reader.
            ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        } else {
            // Closed case: the child starts with descriptor 1 closed, so every write to standard
            // output fails.
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        }
        const QByteArray program(VT_HEADLESS_PROGRAM);
        const QByteArray dir = QDir::currentPath().toLocal8Bit();
        const QByteArray portText = QByteArray::number(port);
        // Everything comes from the command line here: --dir points the station at the working
        // directory and --port at the candidate port.
        char* argv[] = { const_cast<char*>(program.constData()), const_cast<char*>("--dir"),
            const_cast<char*>(dir.constData()), const_cast<char*>("--port"),
            const_cast<char*>(portText.constData()), nullptr };
        // posix_spawn returns an error number instead of setting errno, and m_pid is meaningful
        // only when it returns 0.
        const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end at once, so the child is the only writer and closing the
        // read end later leaves no reader at all.
        if (output[1] >= 0)
            ::close(output[1]);
        m_reader = output[0];
        // Checked after the clean-up, so the descriptors are closed even when the spawn failed.
        ASSERT_EQ(spawned, 0);
    }

    pid_t m_pid = -1;
    int m_reader = -1;
};

TEST_P(HeadlessOutputTest, StationWithoutAReaderOfItsOutputKeepsReceivingAndLogging)
{
    makeStationFolders();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    // No port in the file, since --port supplies it. byte=1024 makes the pieces 1024 bytes.
    writeFileBytes(QStringLiteral("Config/SourcePath.ini"),
        QStringLiteral("[Socket]\nbyte=1024\n[SourcePath]\nPath=%1\n")
            .arg(path(QStringLiteral("save")))
            .toUtf8());
    const QByteArray jpeg = makeJpeg(64, 48);

    // A port found free may be taken before the station binds it: then another one is tried.
    quint16 port = 0;
    // Up to three tries; port stays 0 until a candidate has been seen listening.
    for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
        const quint16 candidate = ServerTest::freePort();
        spawnStation(candidate);
        // Only the ReaderGone case has a pipe. The test reads the first chunk, which holds the
        // start line, then closes the read end, so every later write by the station finds no
        // reader.
        if (m_reader >= 0) {
            // The start line comes through; then the reader goes.
            char first[512];
            const ssize_t n = ::read(m_reader, first, sizeof first);
            ASSERT_GT(n, 0);
            EXPECT_TRUE(QByteArray(first, int(n)).startsWith("vantego-headless "));
            ::close(m_reader);
            m_reader = -1;
        }
        // A station that never listens, for example because its port was taken in the meantime, is
        // killed and reaped, and another candidate is tried.
        if (waitFor([&] { return IsListeningOn(candidate); }, std::chrono::seconds(10))) {
            port = candidate;
            break;
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    ASSERT_NE(port, 0);

    // Every exchange writes log lines, which the station echoes on its output.
    TestClient client;
    ASSERT_TRUE(client.connectTo(port));
    ASSERT_EQ(client.read(8), QByteArray("vantego\0", 8));
    QList<QPair<QByteArray, QByteArray>> steps { { "vantego", "connect_okok" },
        { "on_line", "okok" }, { "keep_on_line", "okok" }, { "file:IMG_0001.JPG", "createok" },
        { "PictureByte:" + QByteArray::number(jpeg.size()), "ok" } };
    // The JPEG is cut into 1024-byte pieces. Each one is answered ok except the last, which gets
    // Pic_byteok. For a 2500-byte file the pieces start at 0, 1024 and 2048, and the last one
    // holds 452 bytes.
    for (qsizetype at = 0; at < jpeg.size(); at += 1024)
        steps.append({ jpeg.mid(at, 1024),
            at + 1024 < jpeg.size() ? QByteArray("ok") : QByteArray("Pic_byteok") });
    steps.append({ QByteArray("PicDataFinish:"), kPicOk });
    steps.append({ QByteArray("disconnect"), QByteArray("Di") });
    for (const auto& [message, reply] : steps) {
        client.send(message);
        // Allows 10 s per reply. Only the first 40 bytes of a message go into a failure, since
        // pieces are binary.
        ASSERT_EQ(client.read(int(reply.size()), 10000), reply) << message.left(40).toStdString();
    }
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/IMG_0001.JPG"))), jpeg);
    EXPECT_TRUE(
        waitFor([] { return todaysLogMessages().contains(QStringLiteral("断开连接,线程结束")); },
            std::chrono::seconds(5)));

    int status = 0;
    // WNOHANG returns 0 while the child is still running, so this proves the station lived through
    // writing to an output nobody reads.
    EXPECT_EQ(::waitpid(m_pid, &status, WNOHANG), 0) << "the station ended";
    ::kill(m_pid, SIGTERM);
    // Then SIGTERM must still end it with status 0, and its 关闭软件 entry must reach the log.
    ASSERT_EQ(::waitpid(m_pid, &status, 0), m_pid);
    m_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
}

INSTANTIATE_TEST_SUITE_P(Output, HeadlessOutputTest,
    ::testing::Values(OutputEnd::ReaderGone, OutputEnd::Closed),
    [](const ::testing::TestParamInfo<OutputEnd>& param) {
        // Gives the instances readable names, ReaderGone and Closed, instead of numbers.
        return std::string(param.param == OutputEnd::ReaderGone ? "ReaderGone" : "Closed");
    });

// Standard output as systemd gives it to a service: the journal's stream, named by
// JOURNAL_STREAM; or a pipe while JOURNAL_STREAM (inherited) names another file.
enum class OutputKind { Journal, PipeWithInheritedVariable };

class HeadlessAlertTest : public StationTest, public ::testing::WithParamInterface<OutputKind> { };

TEST_P(HeadlessAlertTest, TakenPortRaisesTheListenerAlertWithItsPriorityOnlyInTheJournal)
{
    makeStationFolders();
    const int taken = holdTheStationsPort();
    ASSERT_GE(taken, 0);
    const quint16 port = vt::LocalPort(taken);
    // Stands in for the journal's socket: a file whose device and inode the variable names.
    writeFileBytes(QStringLiteral("journal.txt"), {});
    struct stat journal { };
    ASSERT_EQ(::stat("journal.txt", &journal), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
        QStringLiteral("%1:%2").arg(quint64(journal.st_dev)).arg(quint64(journal.st_ino)));

    QProcess station;
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(QDir::currentPath());
    // In the Journal case standard output is that very file, so the variable names the actual
    // output. Otherwise output stays a pipe, and the inherited variable names a different file.
    if (GetParam() == OutputKind::Journal)
        station.setStandardOutputFile(path(QStringLiteral("journal.txt")));
    // The shell command writes both event variables, separated by '|', into event.txt. It can only
    // be read once the station has ended.
    station.start(QStringLiteral(VT_HEADLESS_PROGRAM),
        { QStringLiteral("--on-event"),
            QStringLiteral(
                "printf '%s|%s\\n' \"$VANTEGO_EVENT\" \"$VANTEGO_DETAIL\" > event.txt") });
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_EQ(station.exitCode(), 1);
    vt::CloseSocket(taken);

    // The detail must begin with the port followed by a colon; the text after that is not checked.
    const QString detail = QStringLiteral("无法监听端口 %1:").arg(port);
    // The command ran before the station ended.
    const QString event = QString::fromUtf8(readFileBytes(QStringLiteral("event.txt")));
    EXPECT_TRUE(event.startsWith(QStringLiteral("listener_failed|") + detail))
        << event.toStdString();

    const QStringList lines = QString::fromUtf8(GetParam() == OutputKind::Journal
            ? readFileBytes(QStringLiteral("journal.txt"))
            : station.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // At least the settings line and the open and close entries must be present.
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    // <3> and <6> are the syslog error and informational priority prefixes, which the journal
    // reads off the start of each line. They are expected only when output is the stream the
    // variable names.
    const QString prefixError
        = GetParam() == OutputKind::Journal ? QStringLiteral("<3>") : QString();
    const QString prefixInfo
        = GetParam() == OutputKind::Journal ? QStringLiteral("<6>") : QString();
    EXPECT_TRUE(lines.contains(prefixInfo + QStringLiteral("打开软件")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(prefixInfo + QStringLiteral("关闭软件")));
    EXPECT_TRUE(lines.first().startsWith(prefixInfo + QStringLiteral("vantego-headless ")));
    // The alert is printed exactly once, and that one line carries the error prefix where one is
    // expected.
    EXPECT_EQ(lines.filter(QStringLiteral("警报 listener_failed:")).size(), 1);
    EXPECT_EQ(
        lines.filter(prefixError + QStringLiteral("警报 listener_failed:") + detail).size(), 1);
    // On a pipe no line may start with any priority prefix, even though the variable is set.
    if (GetParam() == OutputKind::PipeWithInheritedVariable) {
        for (const QString& line : lines)
            EXPECT_FALSE(line.startsWith(QLatin1Char('<'))) << line.toStdString();
    }
}

// No name generator, so gtest numbers the two instances.
INSTANTIATE_TEST_SUITE_P(Output, HeadlessAlertTest,
    ::testing::Values(OutputKind::Journal, OutputKind::PipeWithInheritedVariable));

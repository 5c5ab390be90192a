#include "ServerFixture.h"

#include <QDir>
#include <QProcess>
#include <QTextStream>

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
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        m_port = ServerTest::freePort();
        QFile ini(QStringLiteral("Config/SourcePath.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Socket]\nport=%1\nbyte=64\n[SourcePath]\nPath=%2\n")
                      .arg(m_port)
                      .arg(path(QStringLiteral("save")))
                      .toUtf8());
        ini.close();
        m_station.setWorkingDirectory(QDir::currentPath());
        m_station.start(QStringLiteral(VT_HEADLESS_PROGRAM), {});
        ASSERT_TRUE(m_station.waitForStarted(5000));
        ASSERT_TRUE(waitForOutput(QStringLiteral("打开软件")));
    }

    void TearDown() override
    {
        if (m_station.state() != QProcess::NotRunning) {
            m_station.kill();
            m_station.waitForFinished(5000);
        }
        StationTest::TearDown();
    }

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
    EXPECT_EQ(client.read(8), QByteArray("vantego\0", 8));
    EXPECT_TRUE(waitForOutput(QStringLiteral("client row: 127.0.0.1 接收")));
    client.send("vantego");
    EXPECT_EQ(client.read(12), QByteArray("connect_okok"));
    client.send("on_line");
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    client.send("keep_on_line");
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    EXPECT_TRUE(waitForOutput(QStringLiteral("断开连接,线程结束")));

    m_station.terminate();
    ASSERT_TRUE(m_station.waitForFinished(5000));
    EXPECT_EQ(m_station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_station.exitCode(), 0);
    m_output += QString::fromUtf8(m_station.readAllStandardOutput());
    EXPECT_TRUE(m_output.contains(QStringLiteral("关闭软件")));
    EXPECT_TRUE(readFileBytes(QStringLiteral("Config/LOG/Sys.ini")).contains("Close"));
}

TEST_F(HeadlessTest, PhotoUnderWayWhenKilledStaysInTheImageFolder)
{
    TestClient client;
    ASSERT_TRUE(client.connectTo(m_port));
    EXPECT_EQ(client.read(8), QByteArray("vantego\0", 8));
    const QList<QPair<QByteArray, QByteArray>> steps { { "vantego", "connect_okok" },
        { "on_line", "okok" }, { "file:cut.jpg", "createok" }, { "PictureByte:1000", "ok" },
        { QByteArray(64, 'a'), "ok" }, { QByteArray(64, 'b'), "ok" } };
    for (const auto& [message, reply] : steps) {
        client.send(message);
        ASSERT_EQ(client.read(int(reply.size())), reply) << message.toStdString();
    }
    m_station.kill();
    ASSERT_TRUE(m_station.waitForFinished(5000));
    EXPECT_EQ(readFileBytes(QStringLiteral("image/cut.jpg.JPG")),
        QByteArray(64, 'a') + QByteArray(64, 'b'));
    EXPECT_TRUE(readFileBytes(QStringLiteral("Config/LOG/Sys.ini")).contains("Start"));
}

class HeadlessStartTest : public StationTest { };

TEST_F(HeadlessStartTest, TakenPortEndsTheStationWithAClearMessage)
{
    makeStationFolders();
    const int taken = vt::OpenListener("0.0.0.0", 0);
    ASSERT_GE(taken, 0);
    const quint16 port = vt::LocalPort(taken);
    writeFileBytes(QStringLiteral("Config/SourcePath.ini"),
        QStringLiteral("[Socket]\nport=%1\nbyte=64\n").arg(port).toUtf8());
    QProcess station;
    station.setWorkingDirectory(QDir::currentPath());
    station.start(QStringLiteral(VT_HEADLESS_PROGRAM), {});
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(station.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("cannot listen on port %1").arg(port)))
        << errors.toStdString();
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
    vt::CloseSocket(taken);
}

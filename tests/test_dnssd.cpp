// Stations found by name: the station announces itself by DNS-SD while it listens and withdraws
// when connections are switched off; vantego-send --find lists it and takes its name as HOST,
// with its announced port and rate. The test runs itself again inside network and mount
// namespaces of its own with a D-Bus system bus and an avahi-daemon (dnssd-namespace.sh), so
// that nothing reaches a real network; where the machine does not allow that it is skipped.

#include "ServerFixture.h"
#include "platform/ServiceAnnouncer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

namespace {

const QString kSender = QStringLiteral(VT_SEND_PATH);
const QString kNamespaceScript = QStringLiteral(VT_DNSSD_NAMESPACE_SCRIPT);
const char kInsideVariable[] = "VT_DNSSD_INSIDE";

struct ProgramRun {
    int exitCode = -1;
    QString output;
    QString errors;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    int deadlineMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Why this machine cannot run the test in namespaces of its own; empty when it can.
QString whyNoNamespaces()
{
    const QStringList sbin { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
        QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    for (const char* tool : { "unshare", "ip", "dbus-daemon", "avahi-daemon" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && QStandardPaths::findExecutable(QString::fromLatin1(tool), sbin).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    const ProgramRun probe = runProgram(QStringLiteral("unshare"),
        { QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("true") });
    if (probe.exitCode != 0)
        return QStringLiteral("new network and mount namespaces are not allowed here (it needs "
                              "root): %1")
            .arg(probe.errors.trimmed());
    return {};
}

class DnsSdTest : public ServerTest {
protected:
    static bool inside() { return qEnvironmentVariableIsSet(kInsideVariable); }

    // Outside: runs this very test inside the namespaces, or skips it with the reason.
    void runInsideNamespaces()
    {
        const QString why = whyNoNamespaces();
        if (!why.isEmpty())
            GTEST_SKIP() << "DNS-SD test skipped: " << why.toStdString();
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        const ProgramRun run = runProgram(QStringLiteral("unshare"),
            { QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                QStringLiteral("private"), QStringLiteral("sh"), kNamespaceScript,
                QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QString::fromLatin1(test->test_suite_name()),
                        QString::fromLatin1(test->name())) },
            environment, 100000);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test")))
            << run.output.toStdString() << run.errors.toStdString();
    }

    // The stations that --find lists, once the list satisfies the predicate.
    static bool findUntil(const std::function<bool(const ProgramRun&)>& predicate, ProgramRun* last)
    {
        return waitFor(
            [&] {
                *last = runProgram(kSender, { QStringLiteral("--find") });
                return predicate(*last);
            },
            std::chrono::seconds(15));
    }
};

} // namespace

TEST_F(DnsSdTest, StationIsFoundByNameWhileListeningAndWithdrawnWhenSwitchedOff)
{
    if (!inside())
        return runInsideNamespaces();

    settings().m_bindAddress.set(QByteArray()); // every address: the station is for the network
    settings().m_nRecvSize = 4096;
    useSaveFolder();
    startServer();
    const QString name = QStringLiteral("vantego-") + LocalHostLabel();

    ProgramRun found;
    ASSERT_TRUE(findUntil([&](const ProgramRun& run) { return run.output.contains(name); }, &found))
        << found.output.toStdString() << found.errors.toStdString();
    EXPECT_EQ(found.exitCode, 0);
    const QStringList lines = found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << found.output.toStdString();
    EXPECT_EQ(lines.at(0).simplified(), QStringLiteral("NAME ADDRESS PORT RATE VERSION HOST"));
    EXPECT_TRUE(lines.at(1).simplified().startsWith(
        QStringLiteral("%1 127.0.0.1 %2 4096 1.0 ").arg(name).arg(m_port)))
        << lines.at(1).toStdString();

    // By name, neither port nor rate given: a name that fits only into the announced rate.
    const QString longName = QString(70, QLatin1Char('n')) + QStringLiteral(".jpg");
    const QByteArray photo = makeJpeg(320, 240);
    writeFileBytes(path(longName), photo);
    const ProgramRun sent = runProgram(kSender, { name, path(longName) });
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString() << sent.errors.toStdString();
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/")) + longName), photo);

    // The operator changes "速率" while connections are on: the announcement follows.
    m_station->ApplyRateText(QStringLiteral("8192"));
    ProgramRun changed;
    ASSERT_TRUE(findUntil(
        [&](const ProgramRun& run) {
            return run.output.simplified().contains(QStringLiteral(" %1 8192 ").arg(m_port));
        },
        &changed))
        << changed.output.toStdString();

    m_station->TurnOff();
    ProgramRun gone;
    ASSERT_TRUE(findUntil([&](const ProgramRun& run) { return run.exitCode == 3; }, &gone))
        << gone.output.toStdString();
    EXPECT_TRUE(gone.errors.contains(QStringLiteral("no station announces itself")))
        << gone.errors.toStdString();
}

// No Avahi daemon to ask (here: no system bus at all): --find says why; names and addresses
// work as before, and the station serves as before.
TEST_F(DnsSdTest, WithoutAvahiDaemonFindSaysWhyAndEverythingElseWorks)
{
    useSaveFolder();
    startServer();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));

    const ProgramRun find = runProgram(kSender, { QStringLiteral("--find") }, environment);
    EXPECT_EQ(find.exitCode, 3);
    EXPECT_TRUE(find.errors.contains(QStringLiteral(
        "vantego-send: cannot look for stations: Daemon not running (DNS-SD needs a running "
        "avahi-daemon); give the station's address instead")))
        << find.errors.toStdString();

    const QByteArray photo = makeJpeg(160, 120);
    writeFileBytes(path(QStringLiteral("IMG_0001.JPG")), photo);
    const ProgramRun sent = runProgram(kSender,
        { QStringLiteral("-p"), QString::number(m_port), QStringLiteral("localhost"),
            path(QStringLiteral("IMG_0001.JPG")) },
        environment);
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString() << sent.errors.toStdString();
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/IMG_0001.JPG"))), photo);
}

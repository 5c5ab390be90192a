/*
 * Tests the window-less program's command line and start-up. ParseHeadlessOptions turns arguments
 * into HeadlessOptions or an error message. PrepareHeadlessStart changes into the station folder,
 * creates its folders and writes the given values into Config/SourcePath.ini, which
 * LoadStartupSettings and LoadAlertSettings then read back. Parse cases resolve relative paths
 * against a fixed base without touching files. Start cases run in the fixture's working directory
 * and show that bad input stores and creates nothing, and a few runs of the real station and
 * sending programs check the whole path end to end.
 */
#include "HeadlessOptions.h"
#include "Loopback.h"
#include "OutputLines.h"
#include "TestSupport.h"
#include "console/Alerts.h"
#include "core/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/Socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>

#ifndef VT_HEADLESS_PROGRAM
#error "VT_HEADLESS_PROGRAM names the window-less station program"
#endif
#ifndef VT_SEND_PROGRAM
#error "VT_SEND_PROGRAM names the sending client program"
#endif

namespace {

// Base for relative --dir and --save-folder values in the parse-only cases; it never has to exist.
const QString kBase = QStringLiteral("/srv/station");

// Expected parse result. An empty string means the option must be absent, not present with empty
// text.
struct ParseCase {
    QStringList arguments; // after the program's name
    QString dir;
    QString port;
    QString rate;
    QString saveFolder;
};

// Port and rate text is kept as written, so 0700 keeps its zero, within 1–65535 and 1–1048576.
// Paths are made absolute and cleaned: relative ones join the base, and trailing slashes and ".."
// parts go. Lower-case /data/config is accepted, unlike the refused Config.
const ParseCase kAcceptedCases[] = {
    { {}, {}, {}, {}, {} },
    { { "--port", "7000" }, {}, "7000", {}, {} },
    { { "--port=1" }, {}, "1", {}, {} },
    { { "--port", "65535", "--rate", "1048576" }, {}, "65535", "1048576", {} },
    { { "--rate", "1" }, {}, {}, "1", {} },
    { { "--port", "0700" }, {}, "0700", {}, {} },
    { { "--dir", "here" }, "/srv/station/here", {}, {}, {} },
    { { "--dir", "/var/lib/vantego/" }, "/var/lib/vantego", {}, {}, {} },
    { { "--save-folder", "photos" }, {}, {}, {}, "/srv/station/photos" },
    { { "--save-folder", "/data/../data/photos/" }, {}, {}, {}, "/data/photos" },
    { { "--save-folder", "/data/config" }, {}, {}, {}, "/data/config" },
    { { "--save-folder", "/" }, {}, {}, {}, "/" },
    { { "--save-folder", "/data/照片" }, {}, {}, {}, "/data/照片" },
    { { "--dir", "/a", "--save-folder", "/b", "--port", "6001", "--rate", "4096" }, "/a", "6001",
        "4096", "/b" },
};

TEST(HeadlessOptionsParse, AcceptsTheOptionsAsTheWindowWouldStoreThem)
{
    for (const ParseCase& c : kAcceptedCases) {
        // The program's name goes first, as in argv.
        const HeadlessParse parse
            = ParseHeadlessOptions(QStringList { "vantego-headless" } + c.arguments, kBase);
        const QString label = c.arguments.join(QLatin1Char(' '));
        ASSERT_TRUE(parse.error.isEmpty())
            << label.toStdString() << ": " << parse.error.toStdString();
        const HeadlessOptions& o = parse.options;
        EXPECT_EQ(o.action, HeadlessOptions::Action::Run) << label.toStdString();
        EXPECT_EQ(o.dir, c.dir) << label.toStdString();
        // value_or alone cannot tell an absent value from an empty one; the has_value check pins
        // that down.
        EXPECT_EQ(o.portText.value_or(QString()), c.port) << label.toStdString();
        EXPECT_EQ(o.portText.has_value(), !c.port.isEmpty()) << label.toStdString();
        EXPECT_EQ(o.rateText.value_or(QString()), c.rate) << label.toStdString();
        EXPECT_EQ(o.rateText.has_value(), !c.rate.isEmpty()) << label.toStdString();
        EXPECT_EQ(o.saveFolder.value_or(QString()), c.saveFolder) << label.toStdString();
        EXPECT_EQ(o.saveFolder.has_value(), !c.saveFolder.isEmpty()) << label.toStdString();
    }
}

TEST(HeadlessOptionsParse, HelpAndVersionWinOverEverythingElse)
{
    // --help, -h or --version decide the action even next to invalid values, and no error is
    // reported then.
    const struct {
        QStringList arguments;
        HeadlessOptions::Action action;
    } cases[] = {
        { { "--help" }, HeadlessOptions::Action::Help },
        { { "-h" }, HeadlessOptions::Action::Help },
        { { "--port", "abc", "--help" }, HeadlessOptions::Action::Help },
        { { "--version" }, HeadlessOptions::Action::Version },
        { { "--rate", "0", "--version" }, HeadlessOptions::Action::Version },
    };
    for (const auto& c : cases) {
        const HeadlessParse parse
            = ParseHeadlessOptions(QStringList { "vantego-headless" } + c.arguments, kBase);
        EXPECT_TRUE(parse.error.isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(parse.options.action, c.action) << c.arguments.join(' ').toStdString();
    }
}

TEST(HeadlessOptionsParse, RefusesBadValuesWithAMessageNamingTheOption)
{
    // 100 characters in all, one more than the 99 allowed.
    const QString longFolder = QStringLiteral("/") + QString(99, QLatin1Char('x'));
    // A port must be plain decimal digits in 1–65535: no sign, spaces, suffix, missing value or
    // overflowing number. The rate must be 1–1048576. A folder ending in Config, Pic_Party or
    // Pic_T is refused, as are a line break and a bare word.
    const struct {
        QStringList arguments;
        const char* mentions;
    } cases[] = {
        { { "--port", "0" }, "--port" },
        { { "--port", "65536" }, "--port" },
        { { "--port", "abc" }, "--port" },
        { { "--port", "" }, "--port" },
        { { "--port", " 7000" }, "--port" },
        { { "--port", "+7000" }, "--port" },
        { { "--port", "-5" }, "--port" },
        { { "--port", "7000x" }, "--port" },
        { { "--port", "99999999999" }, "--port" },
        { { "--port" }, "--port" },
        { { "--rate", "0" }, "--rate" },
        { { "--rate", "1048577" }, "--rate" },
        { { "--rate", "64k" }, "--rate" },
        { { "--dir", "" }, "--dir" },
        { { "--save-folder", "" }, "--save-folder" },
        { { "--save-folder", "/data/Config" }, "不能选择软件内部目录" },
        { { "--save-folder", "/Pic_Party" }, "不能选择软件内部目录" },
        { { "--save-folder", "Pic_T" }, "不能选择软件内部目录" },
        { { "--save-folder", "/data/a\nb" }, "--save-folder" },
        { { "--save-folder", longFolder }, "at most 99" },
        { { "--frobnicate" }, "frobnicate" },
        { { "station" }, "station" },
    };
    for (const auto& c : cases) {
        const HeadlessParse parse
            = ParseHeadlessOptions(QStringList { "vantego-headless" } + c.arguments, kBase);
        // Only checks that the message contains the text, not its full wording.
        EXPECT_TRUE(parse.error.contains(QString::fromUtf8(c.mentions)))
            << c.arguments.join(' ').toStdString() << ": " << parse.error.toStdString();
    }
}

TEST(HeadlessOptionsParse, HelpTextNamesEveryOption)
{
    const QString help = HeadlessHelpText();
    for (const char* option :
        { "--dir DIR", "--save-folder PATH", "--port N", "--rate N", "--help", "--version" })
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

TEST(HeadlessOptionsParse, SameNameModeIsReplaceOrKeep)
{
    // Only the lower-case words replace and keep are accepted. The text is kept as given and
    // turned into a mode at start-up.
    for (const char* mode : { "replace", "keep" }) {
        const HeadlessParse parse
            = ParseHeadlessOptions({ "vantego-headless", "--same-name", mode }, kBase);
        EXPECT_TRUE(parse.error.isEmpty()) << parse.error.toStdString();
        EXPECT_EQ(parse.options.sameNameText, QString::fromLatin1(mode));
    }
    // Without the option the value stays absent, so a start leaves any stored mode alone.
    EXPECT_FALSE(ParseHeadlessOptions({ "vantego-headless" }, kBase).options.sameNameText);
    for (const char* bad : { "Keep", "", "both", "keep-both" }) {
        const HeadlessParse parse
            = ParseHeadlessOptions({ "vantego-headless", "--same-name", bad }, kBase);
        EXPECT_TRUE(parse.error.contains(QStringLiteral("--same-name must be"))) << bad;
    }
    EXPECT_TRUE(HeadlessHelpText().contains(QStringLiteral("--same-name MODE")));
}

TEST(HeadlessOptionsParse, EventCommandIsTakenAsTextWithoutItsOuterSpaces)
{
    const struct {
        const char* given;
        const char* taken;
    } cases[] = { { "notify-send \"$VANTEGO_DETAIL\"", "notify-send \"$VANTEGO_DETAIL\"" },
        { "  /usr/local/bin/alert.sh  ", "/usr/local/bin/alert.sh" }, { "", "" } };
    for (const auto& c : cases) {
        const HeadlessParse parse
            = ParseHeadlessOptions({ "vantego-headless", "--on-event", c.given }, kBase);
        EXPECT_TRUE(parse.error.isEmpty()) << parse.error.toStdString();
        EXPECT_EQ(parse.options.eventCommand, QString::fromLatin1(c.taken)) << c.given;
    }
    // Absent, not empty, when the option is not given.
    EXPECT_FALSE(ParseHeadlessOptions({ "vantego-headless" }, kBase).options.eventCommand);
    // Both a line feed and a carriage return inside the command are refused.
    for (const char* bad : { "a\nb", "a\rb" }) {
        const HeadlessParse parse
            = ParseHeadlessOptions({ "vantego-headless", "--on-event", bad }, kBase);
        EXPECT_TRUE(parse.error.contains(QStringLiteral("line break"))) << bad;
    }
    EXPECT_TRUE(HeadlessHelpText().contains(QStringLiteral("--on-event CMD")));
}

TEST(HeadlessOutputLines, JournalStreamMustNameExactlyThisDeviceAndInode)
{
    // The value must be exactly a decimal device, a colon and a decimal inode, matching both
    // numbers given. An extra field, a missing part, a non-digit or a trailing space each fail.
    const struct {
        const char* value;
        bool names;
    } cases[] = { { "2049:131", true }, { "2049:132", false }, { "2048:131", false },
        { "2049:131:1", false }, { "2049", false }, { "", false }, { ":131", false },
        { "2049:", false }, { "x:131", false }, { "2049:131 ", false } };
    for (const auto& c : cases)
        EXPECT_EQ(JournalStreamNames(QByteArray(c.value), 2049, 131), c.names) << c.value;
}

class HeadlessStartTest : public StationTest {
protected:
    // Everything below the working directory, as relative paths.
    QStringList entries() const
    {
        // Lists two levels: each entry of the working directory and, for folders, their direct
        // children, sorted by name, hidden ones included. Changes deeper down are not seen.
        QStringList found;
        QDir here(m_dir.path());
        for (const QFileInfo& info : here.entryInfoList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            found.append(info.fileName());
            if (info.isDir()) {
                for (const QString& inner :
                    QDir(info.filePath())
                        .entryList(
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
                    found.append(info.fileName() + QLatin1Char('/') + inner);
            }
        }
        return found;
    }

    static HeadlessStart prepare(const QStringList& arguments)
    {
        // The program's name goes first, as in argv.
        return PrepareHeadlessStart(QStringList { "vantego-headless" } + arguments);
    }
};

TEST_F(HeadlessStartTest, StoresTheSettingsInTheStationFolderAndCreatesItsFolders)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("station")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("photos")));
    // --dir station is relative to the fixture's directory, and the start changes into it.
    ASSERT_EQ(prepare({ "--dir", "station", "--save-folder", "photos", "--port", "7001", "--rate",
                  "1024" }),
        HeadlessStart::Run);

    // The start moved the process's working directory into the station folder.
    EXPECT_EQ(QDir::currentPath(), path(QStringLiteral("station")));
    for (const char* folder : { "station/Config", "station/image", "station/addprint" })
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(folder))).isDir()) << folder;
    const QString ini = path(QStringLiteral("station/Config/SourcePath.ini"));
    const QString none = QStringLiteral("missing");
    EXPECT_EQ(vt::ReadProfileString(ini, "Socket", "port", none), "7001");
    EXPECT_EQ(vt::ReadProfileString(ini, "Socket", "byte", none), "1024");
    // The relative save folder was resolved against the directory the program started in, not
    // against the station folder.
    EXPECT_EQ(vt::ReadProfileString(ini, "SourcePath", "Path", none), path("photos"));

    // What the start-up then reads is what was given: the save folder is in force at once.
    CSettingsInForce inForce;
    // Reads back the file that was just written, filling the values in force.
    const StartupSettings settings = LoadStartupSettings(inForce);
    EXPECT_EQ(inForce.m_nPort.load(), 7001);
    EXPECT_EQ(inForce.m_nRecvSize.load(), 1024);
    EXPECT_EQ(inForce.m_strSourcePath.get(), path("photos"));
    // portText is the port as written in the file.
    EXPECT_EQ(settings.portText, "7001");
}

TEST_F(HeadlessStartTest, SameNameModeIsStoredAndInForceAtStart)
{
    makeStationFolders();
    ASSERT_EQ(prepare({ "--same-name", "keep" }), HeadlessStart::Run);
    EXPECT_EQ(vt::ReadProfileString(QStringLiteral("Config/SourcePath.ini"), "SourcePath",
                  "SameName", QStringLiteral("missing")),
        "keep");
    CSettingsInForce inForce;
    LoadStartupSettings(inForce);
    // keep becomes KeepBoth. The second prepare overwrites the stored word, and replace becomes
    // Replace.
    EXPECT_EQ(inForce.m_sameNameMode, SameNameMode::KeepBoth);

    ASSERT_EQ(prepare({ "--same-name", "replace" }), HeadlessStart::Run);
    LoadStartupSettings(inForce);
    EXPECT_EQ(inForce.m_sameNameMode, SameNameMode::Replace);
}

TEST_F(HeadlessStartTest, EventCommandIsStoredWholeAndCanBeCleared)
{
    makeStationFolders();
    // Longer than the 99 characters the station's own keys keep.
    const QString command = QStringLiteral("curl -fsS --data-urlencode \"text=$VANTEGO_DETAIL\" ")
        + QStringLiteral("https://alerts.example/hook/").append(QString(120, QLatin1Char('k')));
    ASSERT_EQ(prepare({ "--on-event", command }), HeadlessStart::Run);
    EXPECT_EQ(LoadAlertSettings().eventCommand, command);
    // A later start without --on-event keeps the stored command; --on-event with empty text clears
    // it.
    ASSERT_EQ(prepare({ "--port", "7002" }), HeadlessStart::Run);
    EXPECT_EQ(LoadAlertSettings().eventCommand, command);
    ASSERT_EQ(prepare({ "--on-event", "" }), HeadlessStart::Run);
    EXPECT_EQ(LoadAlertSettings().eventCommand, QString());
}

TEST_F(HeadlessStartTest, AlertSettingsFallBackToTheirDefaults)
{
    makeStationFolders();
    // Each row replaces the whole settings file. Stuck minutes come only from [Console] and fall
    // back to 5 for 0, 1441 or a non-number. The free-space minimum comes from [Alerts] in MB: 0
    // stays 0, a negative value falls back to 1024, and surrounding spaces are ignored.
    const struct {
        const char* section;
        int stuckMinutes;
        qint64 freeMB;
    } cases[] = { { "", 5, 1024 },
        { "[Alerts]\nFreeSpaceMinMB=0\n[Console]\nPrintStuckMinutes=12\n", 12, 0 },
        { "[Alerts]\nFreeSpaceMinMB=-5\n[Console]\nPrintStuckMinutes=0\n", 5, 1024 },
        { "[Console]\nPrintStuckMinutes=1441\n", 5, 1024 },
        { "[Alerts]\nPrintStuckMinutes=9\nFreeSpaceMinMB= 300 \n[Console]\nPrintStuckMinutes=x\n",
            5, 300 } };
    for (const auto& c : cases) {
        writeFileBytes(QStringLiteral("Config/SourcePath.ini"), QByteArray(c.section));
        const AlertSettings settings = LoadAlertSettings();
        EXPECT_EQ(settings.printStuckMinutes, c.stuckMinutes) << c.section;
        // Kept in bytes, MB × 1024 × 1024, so 300 gives 314572800.
        EXPECT_EQ(settings.freeSpaceMinBytes, c.freeMB * 1024 * 1024) << c.section;
    }
}

TEST_F(HeadlessStartTest, OptionsLeftOutKeepTheirStoredValues)
{
    makeStationFolders();
    // The stored port text is invalid and the lines end in CRLF. A start that only gives --rate
    // must leave both exactly as they are.
    writeFileBytes(QStringLiteral("Config/SourcePath.ini"),
        "[Socket]\r\nport=  6500x\r\nbyte=64\r\n[SourcePath]\r\nPath=/data/old\r\n");
    ASSERT_EQ(prepare({ "--rate", "2048" }), HeadlessStart::Run);
    // Replaced where it stands, the file's line breaks kept, like the window's rate box does.
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/SourcePath.ini")),
        QByteArray("[Socket]\r\nport=  6500x\r\nbyte=2048\r\n[SourcePath]\r\nPath=/data/old\r\n"));
}

TEST_F(HeadlessStartTest, BadOptionsOrFoldersStoreAndCreateNothing)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("station")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("photos")));
    writeFileBytes(QStringLiteral("afile"), "x");
    const QStringList before = entries();
    // Each case fails on a value or a folder check. The loop shows the working directory is
    // unchanged and that no entry was added or removed.
    const QList<QStringList> cases {
        { "--dir", "station", "--port", "0" },
        { "--dir", "station", "--rate", "-5", "--port", "7000" },
        { "--dir", "station", "--port", "7000", "--save-folder", "missing" },
        { "--dir", "station", "--port", "7000", "--save-folder", "afile" },
        { "--dir", "station", "--save-folder", "photos/Config" },
        // A folder that takes no files, not even from root.
        { "--dir", "station", "--port", "7000", "--save-folder", "/sys" },
        { "--dir", "nowhere", "--port", "7000" },
        { "--dir", "afile", "--port", "7000" },
        { "--port", "7000", "extra" },
    };
    for (const QStringList& c : cases) {
        EXPECT_EQ(prepare(c), HeadlessStart::ExitUsage) << c.join(' ').toStdString();
        // A refused start never changes the working directory.
        EXPECT_EQ(QDir::currentPath(), m_dir.path()) << c.join(' ').toStdString();
        EXPECT_EQ(entries(), before) << c.join(' ').toStdString();
    }
}

TEST_F(HeadlessStartTest, ASettingThatCannotBeStoredEndsTheStart)
{
    // A folder where the settings file belongs: every write of it fails.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("Config/SourcePath.ini")));
    // A settings value that cannot be written ends the start as failed rather than running.
    EXPECT_EQ(prepare({ "--port", "7002" }), HeadlessStart::ExitFailed);
    // ExitFailed gives status 1, ExitUsage 2 and ExitOk 0.
    EXPECT_EQ(HeadlessExitStatus(HeadlessStart::ExitFailed), 1);
    EXPECT_EQ(HeadlessExitStatus(HeadlessStart::ExitUsage), 2);
    EXPECT_EQ(HeadlessExitStatus(HeadlessStart::ExitOk), 0);
}

// exitCode stays -1 when the program timed out or did not exit normally.
struct ProgramRun {
    int exitCode = -1;
    QString output;
    QString errors;
};

ProgramRun runToEnd(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    // 60 s limit. On a timeout the process is killed and the run comes back with exitCode -1 and
    // no output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A crash counts as -1, whatever exit code is reported.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST_F(HeadlessStartTest, ProgramEndsWithStatusTwoOnABadOptionAndZeroOnHelp)
{
    // 70000 is above 65535. The program runs in the fixture's empty working directory, and a
    // refused option must leave it empty.
    const ProgramRun bad = runToEnd(QStringLiteral(VT_HEADLESS_PROGRAM), { "--port", "70000" });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.errors.contains(QStringLiteral("--port must be a whole number")))
        << bad.errors.toStdString();
    EXPECT_TRUE(entries().isEmpty());

    const ProgramRun help = runToEnd(QStringLiteral(VT_HEADLESS_PROGRAM), { "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains(QStringLiteral("--save-folder PATH")));
    const ProgramRun version = runToEnd(QStringLiteral(VT_HEADLESS_PROGRAM), { "--version" });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("vantego-headless ")));
    // Help and version also create nothing.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(HeadlessStartTest, ProgramStartedWithOptionsReceivesAPhotoIntoTheGivenSaveFolder)
{
    useRealPauses();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("station")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("photos")));
    const QByteArray jpeg = makeJpeg(64, 48);
    writeFileBytes(QStringLiteral("IMG_0001.JPG"), jpeg);

    // A port found free may be taken before the station binds it: then another one is tried.
    ProgramRun sent;
    // Repeats until the sending program exits 0, at most three times; sent.exitCode starts at -1.
    for (int attempt = 0; attempt < 3 && sent.exitCode != 0; ++attempt) {
        // Free on the loopback interface at this moment, though it may be taken before the station
        // binds it.
        const quint16 portNumber = LoopbackFreePort();
        const QString port = QString::number(portNumber);
        QProcess station;
        station.start(QStringLiteral(VT_HEADLESS_PROGRAM),
            { "--dir", path("station"), "--save-folder", path("photos"), "--port", port, "--rate",
                "1024" });
        ASSERT_TRUE(station.waitForStarted(5000));
        QString output;
        const bool opened = waitFor(
            [&] {
                station.waitForReadyRead(20);
                output += QString::fromUtf8(station.readAllStandardOutput());
                return output.contains(QStringLiteral("打开软件"));
            },
            std::chrono::seconds(10));
        // Listening is only awaited once the start entry has appeared.
        const bool listening = opened
            && waitFor([&] { return IsListeningOn(portNumber); }, std::chrono::seconds(10));
        // The client runs only against a station seen listening. Its own 20 s timeout sits within
        // runToEnd's 60 s limit.
        if (listening)
            sent = runToEnd(QStringLiteral(VT_SEND_PROGRAM),
                { "--port", port, "--rate", "1024", "--timeout", "20", "127.0.0.1",
                    path("IMG_0001.JPG") });
        // The station is stopped on every try, and killed if it ignores SIGTERM for 5 s, before
        // the start checks below can end the test.
        station.terminate();
        if (!station.waitForFinished(5000)) {
            station.kill();
            station.waitForFinished(5000);
        }
        // A station that did not start or listen ends the test at once, so only a failed send
        // leads to another try.
        ASSERT_TRUE(opened) << output.toStdString();
        ASSERT_TRUE(listening) << output.toStdString();
    }
    ASSERT_EQ(sent.exitCode, 0) << sent.errors.toStdString();
    EXPECT_EQ(readFileBytes(path("photos/IMG_0001.JPG")), jpeg);
    // The station folder also received its image, addprint and log folders.
    for (const char* folder : { "station/image", "station/addprint", "station/Config/LOG" })
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(folder))).isDir()) << folder;
}

} // namespace

TEST(HeadlessOptionsParse, ConsolePortIsAWholeNumberOrZeroOrOff)
{
    const struct {
        QStringList arguments;
        // -1 marks the option as not given.
        int port; // -1: not given
    } accepted[] = { { {}, -1 }, { { "--http-port", "7080" }, 7080 }, { { "--http-port", "0" }, 0 },
        { { "--no-console" }, 0 }, { { "--http-port=65535" }, 65535 } };
    for (const auto& c : accepted) {
        const HeadlessParse parse
            = ParseHeadlessOptions(QStringList { "vantego-headless" } + c.arguments, kBase);
        const std::string label = c.arguments.join(u' ').toStdString();
        ASSERT_TRUE(parse.error.isEmpty()) << label << ": " << parse.error.toStdString();
        EXPECT_EQ(parse.options.httpPort ? int(*parse.options.httpPort) : -1, c.port) << label;
    }
    // "00" is refused although "0" is accepted, and --http-port together with --no-console is
    // refused.
    const QStringList refused[] = { { "--http-port", "65536" }, { "--http-port", "abc" },
        { "--http-port", "-1" }, { "--http-port", "" }, { "--http-port", "00" },
        { "--http-port", "7080", "--no-console" } };
    for (const QStringList& arguments : refused) {
        const HeadlessParse parse
            = ParseHeadlessOptions(QStringList { "vantego-headless" } + arguments, kBase);
        EXPECT_FALSE(parse.error.isEmpty()) << arguments.join(u' ').toStdString();
    }
    EXPECT_EQ(ParseHeadlessOptions({ "vantego-headless", "--show-key" }, kBase).options.action,
        HeadlessOptions::Action::ShowKey);
    EXPECT_TRUE(HeadlessHelpText().contains(QStringLiteral("--show-key")));
    EXPECT_TRUE(HeadlessHelpText().contains(QStringLiteral("--http-port N")));
}

TEST_F(HeadlessStartTest, ConsolePortIsStoredAndShowKeyPrintsTheStoredKey)
{
    makeStationFolders();
    ASSERT_EQ(prepare({ "--http-port", "7080" }), HeadlessStart::Run);
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("Console"), QStringLiteral("Port")), "7080");
    ASSERT_EQ(prepare({ "--no-console" }), HeadlessStart::Run);
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("Console"), QStringLiteral("Port")), "0");
    // Storing the port creates no key file; it appears only once --show-key runs.
    EXPECT_FALSE(QFile::exists(QStringLiteral("Config/ConsoleKey.txt")));

    // The real program: the key is made at the first --show-key and the same one printed after.
    QStringList printed;
    // Run twice: the first run creates the key file, and the second must print the same key.
    for (int run = 0; run < 2; ++run) {
        QProcess program;
        program.start(QStringLiteral(VT_HEADLESS_PROGRAM),
            { QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--show-key") });
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0);
        printed.append(QString::fromLatin1(program.readAllStandardOutput()).trimmed());
    }
    // At least 22 characters.
    EXPECT_GE(printed[0].size(), 22);
    EXPECT_EQ(printed[0], printed[1]);
    EXPECT_EQ(
        readFileBytes(QStringLiteral("Config/ConsoleKey.txt")).trimmed(), printed[0].toLatin1());
    struct stat info { };
    ASSERT_EQ(::stat("Config/ConsoleKey.txt", &info), 0);
    // The key file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

/*
 * Checks how the station loads and stores its socket settings and run marker. They live in
 * Config/SourcePath.ini and Config/LOG/Sys.ini, relative to the current folder. Texts are read as
 * a leading C-style integer, and only a result of zero is replaced by the defaults, 6000 for the
 * port and 64 for the rate. Edit-box text is stored as typed but refused when it yields zero.
 * Values are read back cut to 99 characters. LoadStartupSettings fills the CSettingsInForce in
 * m_inForce and returns the stored texts and the texts the boxes should show.
 */
#include "TestSupport.h"
#include "core/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/TextRules.h"

#include <QDir>
#include <QFile>
#include <limits>

namespace {

class SettingsTest : public StationTest {
protected:
    void SetUp() override { StationTest::SetUp(); }

    // Each test loads into or applies to this fresh object, which starts with no values read from
    // any file.
    CSettingsInForce m_inForce;
};

// Writes only the [Socket] section, with the raw texts for port and byte, at a relative path in
// the test's working folder.
void storeSocketTexts(const QByteArray& port, const QByteArray& rate)
{
    QDir().mkpath(QStringLiteral("Config"));
    writeFileBytes(QStringLiteral("Config/SourcePath.ini"),
        "[Socket]\nport=" + port + "\nbyte=" + rate + "\n");
}

} // namespace

// Whitespace is skipped and one sign is allowed. Digits are read up to the first non-digit, and no
// digits gives 0. Out-of-range values stop at the int limits, so "2147483648" gives 2147483647.
TEST(ParseLeadingInt, FollowsTheCLibrarysDecimalConversion)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const std::pair<const char*, int> cases[] = {
        { "7000", 7000 },
        { "  7000x", 7000 },
        { "\t\n\v\f\r 42", 42 },
        { "+12", 12 },
        { "-5", -5 },
        { "-0", 0 },
        { "0", 0 },
        { "", 0 },
        { "abc", 0 },
        { "x12", 0 },
        { "- 5", 0 },
        { "+-1", 0 },
        { "12 34", 12 },
        { "2147483647", kMax },
        { "2147483648", kMax },
        { "99999999999", kMax },
        { "000000000000000000000000123", 123 },
        { "-2147483648", kMin },
        { "-2147483649", kMin },
        { "-99999999999999999999999999", kMin },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(vt::ParseLeadingInt(QString::fromUtf8(text)), expected) << '"' << text << '"';
    // Full-width digits are not ASCII digits, so the text has no number and gives 0.
    EXPECT_EQ(vt::ParseLeadingInt(QStringLiteral("１２")), 0); // only ASCII digits count
}

TEST_F(SettingsTest, FirstStartUsesDefaultsAndWritesNothing)
{
    const StartupSettings loaded = LoadStartupSettings(m_inForce);
    EXPECT_EQ(loaded.portText, QString());
    EXPECT_EQ(loaded.rateText, QString());
    EXPECT_EQ(loaded.sourcePath, QString());
    EXPECT_EQ(m_inForce.m_nPort, 6000);
    EXPECT_EQ(m_inForce.m_nRecvSize, 64);
    EXPECT_EQ(m_inForce.m_strSourcePath.get(), QString());
    // With no marker file, the reader returns "Error".
    EXPECT_EQ(
        ReadRunMarker(QStringLiteral("System"), QStringLiteral("Action")), QStringLiteral("Error"));
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port")), QString());
    // Loading created nothing in the working folder.
    EXPECT_TRUE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(SettingsTest, LoadingReplacesOnlyAZeroByTheDefault)
{
    struct Case {
        const char* stored;
        int port;
        int rate;
    };
    // "", "abc" and "-0" all parse to 0 and take the defaults. -5 and 70000 are kept even though
    // neither is a port number. The long value stops at 2147483647.
    const Case cases[] = {
        { "", 6000, 64 },
        { "0", 6000, 64 },
        { "abc", 6000, 64 },
        { "-0", 6000, 64 },
        { "-5", -5, -5 },
        { "  7000x", 7000, 7000 },
        { "99999999999", 2147483647, 2147483647 },
        { "70000", 70000, 70000 },
    };
    for (const Case& c : cases) {
        storeSocketTexts(c.stored, c.stored);
        const StartupSettings loaded = LoadStartupSettings(m_inForce);
        EXPECT_EQ(m_inForce.m_nPort, c.port) << '"' << c.stored << '"';
        EXPECT_EQ(m_inForce.m_nRecvSize, c.rate) << '"' << c.stored << '"';
        // White space around a stored value is not part of it.
        EXPECT_EQ(loaded.portText, QString::fromUtf8(c.stored).trimmed());
        EXPECT_EQ(loaded.rateText, QString::fromUtf8(c.stored).trimmed());
    }
}

TEST_F(SettingsTest, EditBoxesStoreTheTextAsTypedAndApplyItAtOnce)
{
    makeStationFolders();

    // The number 7000 is applied at once. The file keeps the spaces and the x exactly as typed,
    // but the text read back is trimmed to "7000x".
    EXPECT_TRUE(ApplyPortText(m_inForce, QStringLiteral("  7000x")));
    EXPECT_EQ(m_inForce.m_nPort, 7000);
    EXPECT_TRUE(ApplyRateText(m_inForce, QStringLiteral("-5")));
    EXPECT_EQ(m_inForce.m_nRecvSize, -5);
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/SourcePath.ini")),
        QByteArray("[Socket]\nport=  7000x\nbyte=-5\n"));

    const StartupSettings loaded = LoadStartupSettings(m_inForce);
    EXPECT_EQ(loaded.portText, QStringLiteral("7000x"));
    EXPECT_EQ(loaded.portShown, QStringLiteral("7000x"));
    EXPECT_EQ(m_inForce.m_nPort, 7000);
    EXPECT_EQ(loaded.rateText, QStringLiteral("-5"));
    EXPECT_EQ(m_inForce.m_nRecvSize, -5);
}

// Port 0 would make the listener take a random port that no client knows; rate 0 is served
// as 64 anyway. Either way the box goes back to the value in force.
TEST_F(SettingsTest, TextsWithoutANumberAreNeverStoredAndKeepTheValueInForce)
{
    makeStationFolders();
    ASSERT_TRUE(ApplyPortText(m_inForce, QStringLiteral("7001")));
    ASSERT_TRUE(ApplyRateText(m_inForce, QStringLiteral("128")));
    const QByteArray before = readFileBytes(QStringLiteral("Config/SourcePath.ini"));
    // Each of these texts parses to 0, so the apply calls return false and leave both the values
    // and the file unchanged.
    for (const char* text : { "", "   ", "abc", "0", "-0", "x12" }) {
        EXPECT_FALSE(ApplyPortText(m_inForce, QString::fromUtf8(text))) << '"' << text << '"';
        EXPECT_FALSE(ApplyRateText(m_inForce, QString::fromUtf8(text))) << '"' << text << '"';
        EXPECT_EQ(m_inForce.m_nPort, 7001) << '"' << text << '"';
        EXPECT_EQ(m_inForce.m_nRecvSize, 128) << '"' << text << '"';
    }
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/SourcePath.ini")), before);
}

TEST_F(SettingsTest, BoxesShowTheValuesInForceAtStart)
{
    struct Case {
        const char* stored;
        const char* port;
        const char* rate;
    };
    // When the stored text yields 0, the box shows the default number. Otherwise it shows the
    // stored text, trimmed.
    const Case cases[] = {
        { "", "6000", "64" },
        { "abc", "6000", "64" },
        { "0", "6000", "64" },
        { "7000x", "7000x", "7000x" },
        { "-5", "-5", "-5" },
    };
    for (const Case& c : cases) {
        storeSocketTexts(c.stored, c.stored);
        const StartupSettings loaded = LoadStartupSettings(m_inForce);
        EXPECT_EQ(loaded.portShown, QString::fromUtf8(c.port)) << '"' << c.stored << '"';
        EXPECT_EQ(loaded.rateShown, QString::fromUtf8(c.rate)) << '"' << c.stored << '"';
    }
    QFile::remove(QStringLiteral("Config/SourcePath.ini"));
    const StartupSettings fresh = LoadStartupSettings(m_inForce);
    EXPECT_EQ(fresh.portShown, QStringLiteral("6000"));
    EXPECT_EQ(fresh.rateShown, QStringLiteral("64"));
}

// The Config folder is never made here, so nothing can be written, yet the values in force still
// change.
TEST_F(SettingsTest, AFailedWriteStillChangesTheRunningValue)
{
    ApplyPortText(m_inForce, QStringLiteral("7001"));
    ApplyRateText(m_inForce, QStringLiteral("128"));
    EXPECT_EQ(m_inForce.m_nPort, 7001);
    EXPECT_EQ(m_inForce.m_nRecvSize, 128);
    EXPECT_FALSE(QDir(QStringLiteral("Config")).exists());
}

TEST_F(SettingsTest, LongValuesReadBackCutTo99Characters)
{
    makeStationFolders();
    // The folder name is four characters ("/", two characters, "/") plus 114 letters, which makes
    // 118, well past the 99 kept on reading.
    const QString folder = QStringLiteral("/照片/") + QString(114, QLatin1Char('a'));
    ASSERT_EQ(folder.size(), 118);
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), folder);
    EXPECT_EQ(vt::ReadProfileString(QStringLiteral("Config/SourcePath.ini"),
                  QStringLiteral("SourcePath"), QStringLiteral("Path"), QString()),
        folder); // stored whole

    EXPECT_EQ(LoadStartupSettings(m_inForce).sourcePath, folder.left(99));
    EXPECT_EQ(m_inForce.m_strSourcePath.get(), folder.left(99));

    WriteRunMarker(QStringLiteral("System"), QStringLiteral("Action"), folder);
    EXPECT_EQ(ReadRunMarker(QStringLiteral("System"), QStringLiteral("Action")), folder.left(99));
}

TEST_F(SettingsTest, RunMarkerKeepsTheLastAction)
{
    makeStationFolders();
    WriteRunMarker(QStringLiteral("System"), QStringLiteral("Action"), QStringLiteral("Start"));
    // The section and key are found regardless of case.
    EXPECT_EQ(
        ReadRunMarker(QStringLiteral("system"), QStringLiteral("action")), QStringLiteral("Start"));
    WriteRunMarker(QStringLiteral("System"), QStringLiteral("Action"), QStringLiteral("Close"));
    // The second write replaces the value, leaving one section with one key.
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/LOG/Sys.ini")),
        QByteArray("[System]\nAction=Close\n"));
    // A key that is missing reads as "Error", just as a missing file does.
    EXPECT_EQ(
        ReadRunMarker(QStringLiteral("System"), QStringLiteral("Other")), QStringLiteral("Error"));
}

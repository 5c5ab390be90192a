/*
 * Checks how an add_print message becomes a file in the addprint folder. SplitAddPrint takes the
 * identifier and request text, MakeNumericName turns the identifier into a file name,
 * IsPlainPrintName screens it, and HandleAddPrint writes the text plus a line break as UTF-16LE
 * under that name with ".vantego" appended. Write failures reach the CMemoryViews passed in as
 * cause codes, and a null pointer drops them. The local clock is pinned so stamped names are
 * predictable, and ClearDataFiles, the pause it takes per deletion and FileErrorCause's mapping
 * are tested as well.
 */
#include "TestSupport.h"
#include "core/MemoryViews.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "store/PrintRequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// UTF-16LE bytes of text, as a print-request file holds them.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // Low byte first with no byte-order mark; each QChar is one UTF-16 unit, so characters
        // beyond the Basic Multilingual Plane come out as their two surrogate units.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QStringList printFolderEntries()
{
    // Hidden and system entries are listed too, so a stray temporary file would show, and sorting
    // by name makes the list comparable as a whole.
    return QDir(QStringLiteral("addprint"))
        .entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class PrintRequestTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // Run for every test, so addprint exists unless a test removes it.
        makeStationFolders();
        // 1 February 2025, 09:05:42
        vt::SetLocalTimeSource([] { return vt::LocalDateTime { 2025, 2, 1, 9, 5, 42, 0 }; });
    }

    // Collects the failures HandleAddPrint reports, so a test can assert that none arrived or
    // exactly which causes did.
    CMemoryViews m_views;
};

} // namespace

// ASCII digits before the tail are kept, and the tail runs verbatim from the first "." after
// position 0 to the end. The stamp yyyyMMddhhmm, here 202502010905, replaces the digits only when
// the text has no ASCII digit anywhere. So "a.b.1x", whose only digit sits in the tail, gets an
// empty front rather than the stamp.
TEST_F(PrintRequestTest, NumericNameKeepsDigitsAndTheTailFromTheFirstLaterDot)
{
    const struct {
        QString text;
        QString name;
    } cases[] = {
        { QStringLiteral("20250305-7"), QStringLiteral("202503057") },
        { QStringLiteral(":pic12.jpg"), QStringLiteral("12.jpg") },
        { QStringLiteral("A1B2"), QStringLiteral("12") },
        { QStringLiteral("a.b.1x"), QStringLiteral(".b.1x") }, // every later "." stays in the tail
        { QStringLiteral(".5x"), QStringLiteral("5") }, // a "." at position 0 opens no tail
        { QStringLiteral("7/x.y/z"), QStringLiteral("7.y/z") }, // the tail keeps anything
        { QString(), QStringLiteral("202502010905") }, // no digit: the stamp
        { QStringLiteral("abc"), QStringLiteral("202502010905") },
        { QStringLiteral(".abc"), QStringLiteral("202502010905") },
        { QStringLiteral("abc.txt"), QStringLiteral("202502010905.txt") },
        { QStringLiteral("x..y"), QStringLiteral("202502010905..y") },
        { QStringLiteral("\u0661\u0662\uFF13"),
            QStringLiteral("202502010905") }, // not ASCII digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeNumericName(c.text), c.name) << c.text.toStdString();
}

TEST_F(PrintRequestTest, NumericNameStampPadsEachFieldToTwoDigits)
{
    vt::SetLocalTimeSource([] { return vt::LocalDateTime { 2031, 11, 23, 0, 0, 0, 0 }; });
    // Zero hour and minute still give "0000", and seconds and milliseconds are dropped without
    // rounding: 23:59:59.999 stamps as 2359.
    EXPECT_EQ(MakeNumericName(QStringLiteral("q")), QStringLiteral("203111230000"));
    vt::SetLocalTimeSource([] { return vt::LocalDateTime { 2024, 12, 31, 23, 59, 59, 999 }; });
    EXPECT_EQ(MakeNumericName(QStringLiteral(".z")), QStringLiteral("202412312359"));
}

// The identifier runs from position 9, the character after "add_print", up to the first "|", and
// is taken only when that "|" is at 9 or later. The text runs from after that "|", or from the
// start when there is none, to the first ";". It is empty when the message's first ";" is missing
// or comes before the "|".
TEST_F(PrintRequestTest, SplitTakesIdentifierAndRequestTextAtTheFirstBarAndSemicolon)
{
    const struct {
        QString message;
        QString identifier;
        QString text;
    } cases[] = {
        { QStringLiteral("add_print:20250305-7|A4 x2;"), QStringLiteral(":20250305-7"),
            QStringLiteral("A4 x2") },
        { QStringLiteral("add_print:5|no semicolon"), QStringLiteral(":5"), QString() },
        { QStringLiteral("add_print:1;2|x;"), QStringLiteral(":1;2"), QString() }, // ";" before "|"
        { QStringLiteral("add_print:abc;rest"), QString(), QStringLiteral("add_print:abc") },
        { QStringLiteral("add_print:abc"), QString(), QString() },
        { QStringLiteral("add_print:7|a|b;c;d"), QStringLiteral(":7"), QStringLiteral("a|b") },
        { QStringLiteral("add|x;"), QString(), QStringLiteral("x") }, // "|" before position 9
        { QString(), QString(), QString() },
    };
    for (const auto& c : cases) {
        const AddPrintFields fields = SplitAddPrint(c.message);
        EXPECT_EQ(fields.identifierSource, c.identifier) << c.message.toStdString();
        EXPECT_EQ(fields.requestText, c.text) << c.message.toStdString();
    }
}

// Traced on "add_print:6;|x;": the identifier ":6;" reduces to "6", and the first ";" comes before
// the "|", leaving empty text. So 6.vantego holds only the two bytes of the line break.
TEST_F(PrintRequestTest, RequestsWriteTheirFilesByteForByte)
{
    const struct {
        QString message;
        QString file;
        QByteArray bytes;
    } cases[] = {
        { QStringLiteral("add_print:20250305-7|A4 x2;"), QStringLiteral("202503057.vantego"),
            QByteArray("A\0"
                       "4\0"
                       " \0"
                       "x\0"
                       "2\0"
                       "\n\0",
                12) },
        { QStringLiteral("add_print:pic12.jpg|abc;"), QStringLiteral("12.jpg.vantego"),
            utf16le(QStringLiteral("abc\n")) },
        { QStringLiteral("add_print:abc|x;"), QStringLiteral("202502010905.vantego"),
            utf16le(QStringLiteral("x\n")) },
        { QStringLiteral("add_print:abc.txt|x;"), QStringLiteral("202502010905.txt.vantego"),
            utf16le(QStringLiteral("x\n")) },
        { QStringLiteral("add_print:5|no semicolon"), QStringLiteral("5.vantego"),
            QByteArray("\n\0", 2) },
        { QStringLiteral("add_print:6;|x;"), QStringLiteral("6.vantego"), QByteArray("\n\0", 2) },
        { QStringLiteral("add_print:abc;"), QStringLiteral("202502010905.vantego"),
            utf16le(QStringLiteral("add_print:abc\n")) },
        { QStringLiteral("add_print:7|a|b;c"), QStringLiteral("7.vantego"),
            utf16le(QStringLiteral("a|b\n")) },
        { QStringLiteral("add_print:8|\u7167\u7247 A4;"), QStringLiteral("8.vantego"),
            QByteArray("\x67\x71\x47\x72 \0A\0"
                       "4\0\n\0",
                12) },
    };
    for (const auto& c : cases) {
        HandleAddPrint(c.message, &m_views);
        EXPECT_EQ(printFolderEntries(), QStringList { c.file }) << c.message.toStdString();
        EXPECT_EQ(readFileBytes(QStringLiteral("addprint/") + c.file), c.bytes)
            << c.message.toStdString();
        // Removed after each case so the next listing holds exactly that case's file.
        ASSERT_TRUE(QFile::remove(QStringLiteral("addprint/") + c.file));
    }
    EXPECT_TRUE(m_views.writeFailures().empty());
}

TEST_F(PrintRequestTest, SameDigitsReplaceTheEarlierFileWhole)
{
    // "A1B2" and "12" both reduce to "12", and the later, shorter write must leave no trace of the
    // longer text, so the file is truncated rather than overwritten in place.
    HandleAddPrint(QStringLiteral("add_print:A1B2|a much longer request text;"), &m_views);
    HandleAddPrint(QStringLiteral("add_print:12|s;"), &m_views);
    EXPECT_EQ(printFolderEntries(), QStringList { QStringLiteral("12.vantego") });
    EXPECT_EQ(readFileBytes(QStringLiteral("addprint/12.vantego")), utf16le(QStringLiteral("s\n")));
}

TEST_F(PrintRequestTest, NamesThatAreNotPlainFileNamesWriteNothingAndShowNothing)
{
    // Each tail would put a backslash, a parent step, a colon or a NUL into the name. Such
    // messages are dropped silently, writing no file anywhere and reporting no failure.
    const QString messages[] = {
        QStringLiteral("add_print:1.\\x|y;"),
        QStringLiteral("add_print:1./../../x|y;"),
        QStringLiteral("add_print:1.a:b|y;"),
        QStringLiteral("add_print:1.") + QChar(0) + QStringLiteral("x|y;"),
    };
    // The whole working folder is compared before and after, so a file written outside addprint
    // would show.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& message : messages)
        HandleAddPrint(message, &m_views);
    EXPECT_TRUE(printFolderEntries().isEmpty());
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(m_views.writeFailures().empty());
    EXPECT_FALSE(IsPlainPrintName(QStringLiteral("1.") + QChar(0)));
    EXPECT_TRUE(IsPlainPrintName(QStringLiteral("12.jpg")));
}

TEST_F(PrintRequestTest, MissingFolderIsReportedWithCauseThree)
{
    ASSERT_TRUE(QDir(QStringLiteral("addprint")).removeRecursively());
    // The direct writer returns cause 3 for the missing folder, and HandleAddPrint reports that
    // same code instead of recreating the folder.
    EXPECT_EQ(WriteAddPrintFile(QStringLiteral("1"), QStringLiteral("x")), 3);
    HandleAddPrint(QStringLiteral("add_print:20250305-7|A4 x2;"), &m_views);
    EXPECT_EQ(m_views.writeFailures(), std::vector<int> { 3 });
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("addprint")));
}

TEST_F(PrintRequestTest, LinkAtTheRequestNameIsNotFollowed)
{
    writeFileBytes(QStringLiteral("outside.txt"), "keep");
    // A link sits at the exact name the request maps to. The write must fail with cause 5, and
    // both the link and its target must stay unchanged.
    ASSERT_EQ(::symlink("../outside.txt", "addprint/9.vantego"), 0);
    HandleAddPrint(QStringLiteral("add_print:9|x;"), &m_views);
    EXPECT_EQ(m_views.writeFailures(), std::vector<int> { 5 });
    EXPECT_EQ(readFileBytes(QStringLiteral("outside.txt")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(QStringLiteral("addprint/9.vantego")).isSymLink());
}

TEST_F(PrintRequestTest, WriteFailureWithoutAWindowIsDropped)
{
    ASSERT_TRUE(QDir(QStringLiteral("addprint")).removeRecursively());
    // With null views the failure has nowhere to go and is dropped; m_views stays empty because it
    // was never passed.
    HandleAddPrint(QStringLiteral("add_print:1|x;"), nullptr);
    EXPECT_TRUE(m_views.writeFailures().empty());
}

TEST_F(PrintRequestTest, ClearingDeletesOnlyVantegoFilesWithAPauseEach)
{
    std::vector<int> pauses;
    // Records each pause instead of sleeping, so the test runs fast and can check the lengths.
    vt::SetPauseHandler([&pauses](int ms) { pauses.push_back(ms); });
    for (const char* name : { "a.vantego", "B.VANTEGO", "c.txt", "d.vantego.bak", "vantego" })
        writeFileBytes(QStringLiteral("addprint/") + QLatin1String(name), "x");
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("addprint/x.vantego/inner")));
    writeFileBytes(QStringLiteral("addprint/x.vantego/inner.vantego"), "x");
    writeFileBytes(QStringLiteral("kept.vantego"), "x");
    ASSERT_EQ(::symlink("../kept.vantego", "addprint/l.vantego"), 0);

    // Three deletions: a.vantego, B.VANTEGO (the suffix matches in any case) and the link
    // l.vantego itself, whose target outside the folder survives. The directory x.vantego with its
    // contents and names that merely contain vantego stay, and each deletion brings one 100 ms
    // pause.
    EXPECT_EQ(ClearDataFiles(), 3);
    EXPECT_EQ(pauses, (std::vector<int> { 100, 100, 100 }));
    EXPECT_EQ(printFolderEntries(),
        (QStringList { QStringLiteral("c.txt"), QStringLiteral("d.vantego.bak"),
            QStringLiteral("vantego"), QStringLiteral("x.vantego") }));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("addprint/x.vantego/inner.vantego")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("kept.vantego")));

    ASSERT_TRUE(QDir(QStringLiteral("addprint")).removeRecursively());
    // With no folder there is nothing to delete, and the count is zero.
    EXPECT_EQ(ClearDataFiles(), 0);
}

TEST(FileErrorCause, MapsSystemErrorsToCauseCodes)
{
    const struct {
        int error;
        int cause;
    } cases[] = {
        { ENOENT, 3 },
        { ENOTDIR, 3 },
        { EMFILE, 4 },
        { ENFILE, 4 },
        { EACCES, 5 },
        { EPERM, 5 },
        { EROFS, 5 },
        { EISDIR, 5 },
        { EIO, 10 },
        { ENOSPC, 13 },
        { EDQUOT, 13 },
        { EINVAL, 1 },
        { 0, 1 },
    };
    // Several errors share one cause code; EINVAL and 0, outside the listed groups, both give
    // cause 1.
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorCause(c.error), c.cause) << c.error;
}

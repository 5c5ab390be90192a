/*
 * Checks the INI-style profile reader and writer. ReadProfileString looks for a key in the first
 * section whose name matches, ignoring case and surrounding blanks, and returns the default when
 * there is none. WriteProfileString edits that same place, adds a key at its section's end or a
 * section at the file's end, and refuses input that would not read back. Each file keeps its
 * encoding and line break unless new text forces UTF-16LE, and ReadProfileLayout reports what was
 * detected. Concurrent writers in one process must lose no key.
 */
#include "TestSupport.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <thread>
#include <unistd.h>
#include <vector>

using vt::ReadProfileString;
using vt::WriteProfileString;

namespace {

QByteArray gbk(const QString& text)
{
    // Fails the calling test when a character has no GBK form, so no case is built from
    // replacement bytes.
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder(text);
    EXPECT_FALSE(encoder.hasError());
    return bytes;
}

QByteArray utf16WithBom(const QString& text)
{
    // A little-endian byte-order mark followed by UTF-16LE text, the form a GBK file is rewritten
    // in when GBK cannot hold it.
    return QByteArrayLiteral("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(text);
}

class ProfileFileTest : public StationTest { };

} // namespace

// Blanks around section names, keys and values are dropped, and a value keeps everything after the
// first "=". An empty value comes back empty rather than as the default. Only the first section
// matching "a" is searched, so a later duplicate's key stays unseen. Keys before any header belong
// to no section, and a line starting with ";" is no key.
TEST_F(ProfileFileTest, ReadsValuesByTheFormatsRules)
{
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        { "[Socket]\nport=7000\n", "Socket", "port", "7000" },
        { "[SOCKET]\nPort=7000\n", "socket", "PORT", "7000" },
        { "  [ Socket ]  \r\n  port \t=  7000  \r\n", "Socket", "port", "7000" },
        { "[Socket]\nport=\n", "Socket", "port", "" },
        { "[a]\nk=1\n[A]\nk=2\n", "a", "k", "1" },
        { "[a]\nk=1\nK=2\n", "a", "k", "1" },
        { "[a]\nx=1\n[a]\nk=2\n", "a", "k", "<def>" }, // the first matching section counts
        { "k=1\n[a]\nx=1\n", "a", "k", "<def>" },
        { "[a]\n;k=1\n", "a", "k", "<def>" },
        { "[a]\nk=x=y\n", "a", "k", "x=y" },
        { "[a]\nk=1\n[b]\n", "b", "k", "<def>" },
        { "[a]\nk=1", "a", "k", "1" },
        { "[a]\nk=1\n", "b", "k", "<def>" },
        { "", "a", "k", "<def>" },
    };
    for (const Case& c : cases) {
        writeFileBytes(QStringLiteral("t.ini"), c.content);
        EXPECT_EQ(ReadProfileString(QStringLiteral("t.ini"), QString::fromUtf8(c.section),
                      QString::fromUtf8(c.key), QStringLiteral("<def>")),
            QString::fromUtf8(c.expected))
            << c.content;
    }
    EXPECT_EQ(ReadProfileString(QStringLiteral("missing.ini"), QStringLiteral("a"),
                  QStringLiteral("k"), QStringLiteral("<def>")),
        QStringLiteral("<def>"));
}

// An existing key keeps its spelling and the spacing up to its value, while the rest of the line
// is replaced ("Port = 1  " becomes "Port = 2"). A new key goes after the section's last non-blank
// line, so the blank line before "[b]" stays between sections. The file's CR LF is reused, and a
// missing final break is added before anything is appended.
TEST_F(ProfileFileTest, WritesInPlaceAtSectionEndOrFileEnd)
{
    struct Case {
        const char* before; // nullptr: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        { nullptr, "Socket", "port", "7000", "[Socket]\nport=7000\n" },
        { "[a]\nk=1\nj=2\n[b]\nk=3\n", "A", "K", "9", "[a]\nk=9\nj=2\n[b]\nk=3\n" },
        { "[Socket]\nPort = 1  \n", "socket", "port", "2", "[Socket]\nPort = 2\n" },
        { "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "v", "[a]\nx=1\nk=v\n\n[b]\ny=2\n" },
        { "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n" },
        { "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n" },
        { "[a]\r\nx=1\r\n", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n" },
        { "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n" },
        { "[a]\nk=1\n[a]\nk=2\n", "a", "k", "3", "[a]\nk=3\n[a]\nk=2\n" },
        { "; note\n[a]\nk=1\n", "a", "k", "", "; note\n[a]\nk=\n" },
        { "[Socket]\n", "Socket", "port", "  7000x", "[Socket]\nport=  7000x\n" },
    };
    for (const Case& c : cases) {
        // Removing first lets a nullptr case start with no file at all.
        QFile::remove(QStringLiteral("t.ini"));
        if (c.before)
            writeFileBytes(QStringLiteral("t.ini"), c.before);
        EXPECT_TRUE(WriteProfileString(QStringLiteral("t.ini"), QString::fromUtf8(c.section),
            QString::fromUtf8(c.key), QString::fromUtf8(c.value)));
        EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")), QByteArray(c.after))
            << (c.before ? c.before : "(no file)");
    }
    // The replaced file leaves no temporary file behind.
    EXPECT_EQ(
        QDir().entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("t.ini") });
}

// Each case would plant a line break, or a key that reads back as a comment, a header, a different
// key or nothing. All are refused, and the file must stay as it was byte for byte.
TEST_F(ProfileFileTest, RefusesWritesThatWouldNotReadBack)
{
    writeFileBytes(QStringLiteral("t.ini"), "[a]\nk=1\n");
    const QStringList bad[] = {
        { "a", "k", "1\n[b]" },
        { "a", "k", "1\rx" },
        { "a", "k=j", "1" },
        { "a", "[k", "1" },
        { "a", ";k", "1" },
        { "a", " ", "1" },
        { "", "k", "1" },
        { "a\nb", "k", "1" },
    };
    for (const QStringList& args : bad)
        EXPECT_FALSE(WriteProfileString(QStringLiteral("t.ini"), args[0], args[1], args[2]))
            << args.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")), QByteArray("[a]\nk=1\n"));
}

TEST_F(ProfileFileTest, NeverCreatesAFolder)
{
    // The parent folders do not exist, so the write fails and creates none of them.
    EXPECT_FALSE(WriteProfileString(QStringLiteral("Config/LOG/Sys.ini"), QStringLiteral("System"),
        QStringLiteral("Action"), QStringLiteral("Start")));
    EXPECT_FALSE(QDir(QStringLiteral("Config")).exists());
}

TEST_F(ProfileFileTest, LeavesAReadOnlyFileAlone)
{
    // Permission bits do not stop the superuser, so the refusal could not be observed there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    writeFileBytes(QStringLiteral("t.ini"), "[a]\nk=1\n");
    QFile::setPermissions(QStringLiteral("t.ini"), QFile::ReadOwner);
    EXPECT_FALSE(WriteProfileString(
        QStringLiteral("t.ini"), QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("2")));
    EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")), QByteArray("[a]\nk=1\n"));
}

TEST_F(ProfileFileTest, KeepsEachFilesEncoding)
{
    // The GBK cases cannot be built unless QStringDecoder knows GBK.
    ASSERT_TRUE(QStringDecoder("GBK").isValid());
    // One write changes a value and the next appends a whole new section, and the result must keep
    // the original encoding and CR LF throughout.
    const QString before = QStringLiteral("[系统]\r\n动作=开始\r\n");
    const QString after = QStringLiteral("[系统]\r\n动作=关闭\r\n[日志]\r\n路径=照片\r\n");
    struct Case {
        const char* name;
        QByteArray (*encode)(const QString&);
    };
    const Case cases[] = {
        { "UTF-8", [](const QString& s) { return s.toUtf8(); } },
        { "UTF-8 with BOM", [](const QString& s) { return "\xEF\xBB\xBF" + s.toUtf8(); } },
        { "UTF-16LE with BOM", utf16WithBom },
        { "GBK", gbk },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(QStringLiteral("t.ini"), c.encode(before));
        EXPECT_EQ(ReadProfileString(QStringLiteral("t.ini"), QStringLiteral("系统"),
                      QStringLiteral("动作"), QString()),
            QStringLiteral("开始"));
        EXPECT_TRUE(WriteProfileString(QStringLiteral("t.ini"), QStringLiteral("系统"),
            QStringLiteral("动作"), QStringLiteral("关闭")));
        EXPECT_TRUE(WriteProfileString(QStringLiteral("t.ini"), QStringLiteral("日志"),
            QStringLiteral("路径"), QStringLiteral("照片")));
        EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")), c.encode(after));
    }
}

TEST_F(ProfileFileTest, NewFilesAreUtf8WithoutBom)
{
    // A file that does not yet exist is created as UTF-8 without a BOM, with "\n" breaks.
    ASSERT_TRUE(WriteProfileString(QStringLiteral("t.ini"), QStringLiteral("日志"),
        QStringLiteral("Code"), QStringLiteral("打开软件")));
    EXPECT_EQ(
        readFileBytes(QStringLiteral("t.ini")), QStringLiteral("[日志]\nCode=打开软件\n").toUtf8());
}

TEST_F(ProfileFileTest, GbkFileTakesUtf16WhenAValueIsNotInCodePage936)
{
    writeFileBytes(QStringLiteral("t.ini"), gbk(QStringLiteral("[a]\r\nk=开始\r\n")));
    // Korean text and an emoji have no GBK form, so the whole file is rewritten as UTF-16LE with a
    // BOM, keeping CR LF, and the value reads back unchanged.
    const QString value = QStringLiteral("한국 😀");
    ASSERT_TRUE(WriteProfileString(
        QStringLiteral("t.ini"), QStringLiteral("a"), QStringLiteral("j"), value));
    EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")),
        utf16WithBom(QStringLiteral("[a]\r\nk=开始\r\nj=") + value + QStringLiteral("\r\n")));
    EXPECT_EQ(ReadProfileString(
                  QStringLiteral("t.ini"), QStringLiteral("a"), QStringLiteral("j"), QString()),
        value);
}

// Found by the profile fuzzer's read-back check: "模" is C4 A3 in GBK, which is also UTF-8
// (for "ģ"). A Windows settings file whose only Chinese text was the value being replaced
// became a valid UTF-8 file and read back with every such character changed.
TEST_F(ProfileFileTest, GbkFileWhoseBytesWouldReadAsUtf8TakesUtf16)
{
    writeFileBytes(QStringLiteral("t.ini"),
        gbk(QStringLiteral("[SourcePath]\r\nPath=D:\\照片\r\n[Socket]\r\nport=6000\r\n")));
    const QString value = QStringLiteral("/srv/模");
    ASSERT_TRUE(WriteProfileString(
        QStringLiteral("t.ini"), QStringLiteral("SourcePath"), QStringLiteral("Path"), value));
    EXPECT_EQ(ReadProfileString(QStringLiteral("t.ini"), QStringLiteral("SourcePath"),
                  QStringLiteral("Path"), QString()),
        value);
    EXPECT_EQ(readFileBytes(QStringLiteral("t.ini")),
        utf16WithBom(QStringLiteral("[SourcePath]\r\nPath=/srv/模\r\n[Socket]\r\nport=6000\r\n")));

    // Bytes that cannot be UTF-8 keep the file GBK.
    writeFileBytes(QStringLiteral("g.ini"), gbk(QStringLiteral("[a]\r\nk=开始\r\n")));
    ASSERT_TRUE(WriteProfileString(
        QStringLiteral("g.ini"), QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("照片")));
    EXPECT_EQ(readFileBytes(QStringLiteral("g.ini")), gbk(QStringLiteral("[a]\r\nk=照片\r\n")));
}

TEST_F(ProfileFileTest, ConcurrentWritersLoseNoKey)
{
    // Six threads write 40 keys each into two sections chosen by thread parity: thread 3's key 7
    // goes to s1 as k3_7=3007. All 240 keys must read back afterwards, so a write that dropped
    // another thread's key fails the test.
    constexpr int kThreads = 6;
    constexpr int kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k)
                WriteProfileString(QStringLiteral("t.ini"), QStringLiteral("s%1").arg(t % 2),
                    QStringLiteral("k%1_%2").arg(t).arg(k), QStringLiteral("%1").arg(t * 1000 + k));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k)
            ASSERT_EQ(ReadProfileString(QStringLiteral("t.ini"), QStringLiteral("s%1").arg(t % 2),
                          QStringLiteral("k%1_%2").arg(t).arg(k), QString()),
                QString::number(t * 1000 + k));
    }
}

// The layout reflects the file as found. A commented "; [x]" is no section, "[ 2000 ]" is listed
// as "2000", and names keep their case. An empty file reports UTF-8 with "\n" and counts as ending
// with a line break. A missing file makes ReadProfileLayout return false.
TEST_F(ProfileFileTest, LayoutOfAFileGivesItsEncodingLineBreakAndSections)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        vt::ProfileEncoding encoding;
        const char* lineBreak;
        QStringList sections;
        bool endsWithLineBreak;
    };
    const Case cases[] = {
        { "UTF-8", "[1000]\nCode=a\n; [x]\n[ 2000 ]\nCode=b\n", vt::ProfileEncoding::Utf8, "\n",
            { "1000", "2000" }, true },
        { "UTF-8 with BOM, CR LF, no final break", "\xEF\xBB\xBF[a]\r\nk=v\r\n[B]\r\nk=w",
            vt::ProfileEncoding::Utf8Bom, "\r\n", { "a", "B" }, false },
        { "UTF-16LE", utf16WithBom(QStringLiteral("[甲]\nCode=乙\n")),
            vt::ProfileEncoding::Utf16LeBom, "\n", { QStringLiteral("甲") }, true },
        { "GBK", gbk(QStringLiteral("[段]\r\nCode=值\r\n")), vt::ProfileEncoding::Gbk, "\r\n",
            { QStringLiteral("段") }, true },
        { "empty", "", vt::ProfileEncoding::Utf8, "\n", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(QStringLiteral("t.ini"), c.bytes);
        vt::ProfileLayout layout;
        ASSERT_TRUE(vt::ReadProfileLayout(QStringLiteral("t.ini"), &layout));
        EXPECT_EQ(layout.encoding, c.encoding);
        EXPECT_EQ(layout.lineBreak, QString::fromLatin1(c.lineBreak));
        EXPECT_EQ(layout.sections, c.sections);
        EXPECT_EQ(layout.endsWithLineBreak, c.endsWithLineBreak);
    }
    vt::ProfileLayout layout;
    EXPECT_FALSE(vt::ReadProfileLayout(QStringLiteral("missing.ini"), &layout));
}

/*
 * Checks how the operation log turns a clock reading into a section name and a day file name, and
 * how WriteOperationLog appends a "[name]" line and a "Code=message" line to that day's file. The
 * fixture installs a clock that returns m_now, so logAt sets the time first and then writes, and
 * each test reads the day file back byte for byte. The cases cover colliding names, midnight,
 * existing files in other encodings or with CRLF line ends, files rewritten by others, messages
 * containing line breaks, eight threads writing at once, and a missing log folder.
 */
#include "TestSupport.h"
#include "core/OperationLog.h"
#include "platform/Clock.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QSet>
#include <QStringEncoder>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Fields go in the order year, month, day, hour, minute, second, millisecond, as LocalDateTime's
// aggregate initialisation takes them.
vt::LocalDateTime at(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return { year, month, day, hour, minute, second, ms };
}

class OperationLogTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        // The log reads its time through this source, so every entry takes whatever m_now holds at
        // that moment; the lock pairs with the one in logAt.
        vt::SetLocalTimeSource([this] {
            std::lock_guard lock(m_timeMutex);
            return m_now;
        });
    }

    void logAt(const vt::LocalDateTime& time, const QString& message)
    {
        {
            // The lock covers only the change to m_now and is released before WriteOperationLog
            // runs. That call reads the clock through the source installed in SetUp, which takes
            // this same non-recursive std::mutex, so holding the lock across it would deadlock.
            std::lock_guard lock(m_timeMutex);
            m_now = time;
        }
        WriteOperationLog(message);
    }

    // 5 March 2025 at the given time of day.
    void logAt(int hour, int minute, int second, int ms, const QString& message)
    {
        logAt(at(2025, 3, 5, hour, minute, second, ms), message);
    }

    // Guards m_now, which logAt writes and the clock source reads.
    std::mutex m_timeMutex;
    vt::LocalDateTime m_now;
};

// The day file for 5 March 2025, the date every short logAt call uses.
const QString kDayFile = QStringLiteral("Config/LOG/20250305.ini");

} // namespace

TEST(OperationLogNames, SectionNameHasNoLeadingZeros)
{
    // Hour, minute, second and millisecond are each written without leading zeros and run
    // together, so 9:05:03.007 gives 9537 and midnight gives 0000. The last three rows show that
    // different times can share a name: 1:23:45.006, 12:03:45.006 and 1:02:34.056 all give 123456.
    const std::pair<vt::LocalDateTime, const char*> cases[] = {
        { at(2025, 3, 5, 9, 5, 3, 7), "9537" },
        { at(2025, 3, 5, 14, 30, 15, 250), "143015250" },
        { at(2025, 3, 5, 0, 0, 0, 0), "0000" },
        { at(2025, 3, 6, 0, 0, 0, 10), "00010" },
        { at(2025, 3, 5, 23, 59, 59, 999), "235959999" },
        { at(2025, 3, 5, 1, 23, 45, 6), "123456" },
        { at(2025, 3, 5, 12, 3, 45, 6), "123456" },
        { at(2025, 3, 5, 1, 2, 34, 56), "123456" },
    };
    for (const auto& [time, expected] : cases)
        EXPECT_EQ(OperationLogSectionName(time), QString::fromLatin1(expected));
}

TEST(OperationLogNames, DayFileNameHasEightDigits)
{
    // Year, month and day are zero-padded to eight digits, so August 9 becomes 20250809; the time
    // of day plays no part.
    EXPECT_EQ(OperationLogFileName(at(2025, 3, 5, 0, 0, 0, 0)),
        QStringLiteral("Config/LOG/20250305.ini"));
    EXPECT_EQ(OperationLogFileName(at(2025, 8, 9, 23, 59, 59, 999)),
        QStringLiteral("Config/LOG/20250809.ini"));
    EXPECT_EQ(OperationLogFileName(at(2025, 12, 31, 12, 0, 0, 0)),
        QStringLiteral("Config/LOG/20251231.ini"));
}

TEST_F(OperationLogTest, EachEntryIsASectionWithItsCode)
{
    logAt(9, 5, 3, 7, QStringLiteral("打开软件"));
    logAt(14, 30, 15, 250, QStringLiteral("收到新照片:a.jpg"));
    // A new day file is UTF-8 without a byte order mark, each line ends in a bare newline, and
    // entries follow in the order they were written.
    EXPECT_EQ(readFileBytes(kDayFile),
        QStringLiteral("[9537]\nCode=打开软件\n[143015250]\nCode=收到新照片:a.jpg\n").toUtf8());
}

TEST_F(OperationLogTest, MidnightStartsTheNextDaysFile)
{
    logAt(at(2025, 3, 5, 23, 59, 59, 999), QStringLiteral("last"));
    logAt(at(2025, 3, 6, 0, 0, 0, 10), QStringLiteral("first"));
    logAt(at(2025, 8, 9, 0, 0, 0, 0), QStringLiteral("august"));
    // Each entry goes to the file of its own date: 23:59:59.999 stays in 20250305.ini, and ten
    // milliseconds later starts 20250306.ini.
    EXPECT_EQ(readFileBytes(kDayFile), QByteArray("[235959999]\nCode=last\n"));
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/LOG/20250306.ini")),
        QByteArray("[00010]\nCode=first\n"));
    EXPECT_EQ(readFileBytes(QStringLiteral("Config/LOG/20250809.ini")),
        QByteArray("[0000]\nCode=august\n"));
}

TEST_F(OperationLogTest, ATakenSectionNameMovesTheEntryToTheNextFreeMillisecond)
{
    logAt(0, 0, 1, 0, QStringLiteral("zero")); // 0010
    logAt(0, 0, 0, 10, QStringLiteral("ten")); // 00010: other digits, a name of its own
    logAt(1, 23, 45, 6, QStringLiteral("one"));
    logAt(2, 0, 0, 0, QStringLiteral("two"));
    logAt(12, 3, 45, 6, QStringLiteral("three")); // 123456 again: 12:03:45.007 is free
    logAt(1, 2, 34, 56, QStringLiteral("four")); // 123456 and 1:02:34.057 (123457) taken
    logAt(3, 0, 0, 0, QStringLiteral("five"));
    logAt(3, 0, 0, 0, QStringLiteral("six")); // the same clock reading twice
    logAt(23, 59, 59, 999, QStringLiteral("seven"));
    logAt(23, 59, 59, 999, QStringLiteral("eight")); // the time of day starts again at 0:00
    // Tracing the moves: three finds 123456 taken and lands one millisecond later on 123457; four
    // finds 123456 and then 123457 taken and lands on 123458; six repeats 3:00:00.000 and gets
    // 3001. Eight wraps from 23:59:59.999 to 0:00:00.000, takes 0000, and stays in this day's
    // file.
    EXPECT_EQ(readFileBytes(kDayFile),
        QByteArray("[0010]\nCode=zero\n"
                   "[00010]\nCode=ten\n"
                   "[123456]\nCode=one\n"
                   "[2000]\nCode=two\n"
                   "[123457]\nCode=three\n"
                   "[123458]\nCode=four\n"
                   "[3000]\nCode=five\n"
                   "[3001]\nCode=six\n"
                   "[235959999]\nCode=seven\n"
                   "[0000]\nCode=eight\n"));
}

TEST_F(OperationLogTest, BackToBackEntriesInOneMillisecondAllLandOnceInOrder)
{
    // All 3000 entries share one fixed clock reading, so each must find the earlier milliseconds
    // taken and move past them.
    constexpr int kEntries = 3000;
    // 10:10:10.500, fixed: the entries take 10:10:10.500 to 10:10:13.499.
    vt::SetLocalTimeSource([] { return at(2025, 3, 5, 10, 10, 10, 500); });
    for (int i = 0; i < kEntries; ++i)
        WriteOperationLog(QStringLiteral("收到新照片:%1").arg(i));

    QByteArray expected;
    for (int i = 0; i < kEntries; ++i) {
        // Entry i should land 500 + i milliseconds past 10:10:10, with the overflow carried into
        // the seconds. For example, i = 600 gives 1100 ms, which is 10:10:11.100 and section
        // 101011100, and i = 2999 gives 10:10:13.499. The minute never changes, so only the
        // seconds need the carry.
        const int ms = 500 + i;
        const QString section
            = OperationLogSectionName(at(2025, 3, 5, 10, 10, 10 + ms / 1000, ms % 1000));
        expected += "[" + section.toUtf8()
            + "]\nCode=" + QStringLiteral("收到新照片:%1").arg(i).toUtf8() + "\n";
    }
    EXPECT_EQ(readFileBytes(kDayFile), expected);
}

TEST_F(OperationLogTest, EntriesKeepTheDayFilesEncodingAndLineBreaks)
{
    // The existing file holds one entry at 1:00 with CRLF line ends; after four writes it must
    // keep those line ends and its original encoding.
    const QString before = QStringLiteral("[1000]\r\nCode=旧\r\n");
    const QString after = QStringLiteral("[1000]\r\nCode=旧\r\n[2000]\r\nCode=甲\r\n"
                                         "[3000]\r\nCode=乙\r\n[1001]\r\nCode=丙\r\n"
                                         "[4000]\r\nCode=丁\r\n");
    struct Case {
        const char* name;
        QByteArray (*encode)(const QString&);
    };
    const Case cases[] = {
        { "UTF-8", [](const QString& s) { return s.toUtf8(); } },
        { "UTF-8 with BOM", [](const QString& s) { return "\xEF\xBB\xBF" + s.toUtf8(); } },
        { "UTF-16LE with BOM",
            [](const QString& s) {
                return "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(s));
            } },
        { "GBK", [](const QString& s) { return QByteArray(QStringEncoder("GBK")(s)); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten at the start of each case, so no entries from the previous
        // encoding carry over.
        writeFileBytes(kDayFile, c.encode(before));
        logAt(2, 0, 0, 0, QStringLiteral("甲"));
        logAt(3, 0, 0, 0, QStringLiteral("乙"));
        // 丙 at 1:00:00.000 meets the existing [1000] and becomes [1001], which shows the old
        // entry's name was recognised in that file's encoding.
        logAt(1, 0, 0, 0, QStringLiteral("丙"));
        logAt(4, 0, 0, 0, QStringLiteral("丁"));
        EXPECT_EQ(readFileBytes(kDayFile), c.encode(after));
    }
}

TEST_F(OperationLogTest, AFileChangedByOthersIsReadAgain)
{
    logAt(1, 0, 0, 0, QStringLiteral("a"));
    // Another hand rewrites the day file, ending it without a line break.
    writeFileBytes(kDayFile, "[1000]\nCode=edited\n[2000]\nCode=b");
    logAt(2, 0, 0, 0, QStringLiteral("c")); // [2000] is the other hand's now
    logAt(3, 0, 0, 0, QStringLiteral("d"));
    // The file is read again before each write. The edited [2000] pushes c to [2001], and a
    // newline is added after b, which had none, so c's lines start on a line of their own.
    EXPECT_EQ(readFileBytes(kDayFile),
        QByteArray("[1000]\nCode=edited\n[2000]\nCode=b\n"
                   "[2001]\nCode=c\n[3000]\nCode=d\n"));
}

TEST_F(OperationLogTest, AMessageStaysOneLine)
{
    QStringList echoed;
    SetOperationLogEcho([&echoed](const QString& message) { echoed << message; });
    logAt(1, 0, 0, 0, QStringLiteral("a\r\n[9999]\nCode=b\rc"));
    // Each CR and each LF becomes one space, so the CRLF after a gives two spaces. The echo
    // receives the same flattened text, so no part of a message can start a line that reads as a
    // new section.
    const QString written = QStringLiteral("a  [9999] Code=b c");
    EXPECT_EQ(readFileBytes(kDayFile), QByteArray("[1000]\nCode=") + written.toUtf8() + "\n");
    EXPECT_EQ(echoed, QStringList { written });
}

TEST_F(OperationLogTest, ConcurrentEntriesAreAllKept)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    // Every clock reading is a distinct millisecond, so every entry gets its own section.
    std::atomic<int> tick { 0 };
    vt::SetLocalTimeSource([&tick] {
        const int n = tick++;
        // The 1600 readings (8 threads of 200) give n from 0 to 1599, which maps to seconds 10 and
        // 11 and milliseconds 100 to 999, so every name has nine digits. For example, n = 950
        // gives 10:10:11.150 and section 101011150.
        return at(2025, 3, 5, 10, 10, 10 + n / 900, 100 + n % 900);
    });
    std::atomic<int> echoes { 0 };
    SetOperationLogEcho([&echoes](const QString&) { ++echoes; });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i)
                WriteOperationLog(QStringLiteral("收到新照片:%1-%2").arg(t).arg(i));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QSet<QString> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEntries; ++i)
            expected.insert(QStringLiteral("收到新照片:%1-%2").arg(t).arg(i));
    }
    const QStringList lines
        = QString::fromUtf8(readFileBytes(kDayFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every entry must be exactly two non-empty lines, a header and then its Code line, so a torn
    // or interleaved write breaks the pairing checked below.
    ASSERT_EQ(lines.size(), 2 * kThreads * kEntries);
    QSet<QString> sections;
    QSet<QString> messages;
    for (int i = 0; i < lines.size(); i += 2) {
        ASSERT_TRUE(lines[i].startsWith(QLatin1Char('[')) && lines[i].endsWith(QLatin1Char(']')))
            << lines[i].toStdString();
        ASSERT_TRUE(lines[i + 1].startsWith(QLatin1String("Code="))) << lines[i + 1].toStdString();
        sections.insert(lines[i]);
        // mid(5) drops the five characters of "Code=".
        messages.insert(lines[i + 1].mid(5));
    }
    // There are as many distinct sections as entries, so no two entries were written under the
    // same name.
    EXPECT_EQ(sections.size(), kThreads * kEntries);
    EXPECT_EQ(messages, expected);
    // The echo ran exactly once per entry.
    EXPECT_EQ(echoes, kThreads * kEntries);
}

TEST_F(OperationLogTest, EntriesAreDroppedWhileTheLogFolderIsMissing)
{
    int echoes = 0;
    SetOperationLogEcho([&echoes](const QString&) { ++echoes; });
    logAt(1, 0, 0, 0, QStringLiteral("a"));
    // Removing Config/LOG also deletes the file holding a, which is why the final file holds only
    // b.
    ASSERT_TRUE(QDir(QStringLiteral("Config/LOG")).removeRecursively());

    logAt(2, 0, 0, 0, QStringLiteral("lost"));
    // The entry is dropped and the folder is not recreated, yet the message is still echoed, so
    // echoes counts both a and lost.
    EXPECT_FALSE(QDir(QStringLiteral("Config/LOG")).exists());
    EXPECT_EQ(echoes, 2);

    ASSERT_TRUE(QDir().mkpath(QStringLiteral("Config/LOG")));
    logAt(3, 0, 0, 0, QStringLiteral("b"));
    EXPECT_EQ(readFileBytes(kDayFile), QByteArray("[3000]\nCode=b\n"));
}

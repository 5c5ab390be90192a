/*
 * Checks the scan of the image folder, where each run of ImageFolderScanProc either moves a
 * readable JPEG into the save folder, leaves it in place, or names it in the views' failed list.
 * The fixture sets a fresh save folder as the source path and builds a real 240×160 JPEG for good
 * and broken copies. Most tests call scan() on the test thread; the last one drives the timer and
 * waits on the scan's log line.
 */
#include "TestSupport.h"
#include "core/MemoryViews.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "server/ServerState.h"
#include "store/ImageFolderScanner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

class ImageFolderScanTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        // Moving depends on this source path; the third test clears it to show readable photos
        // then stay put.
        m_core.m_settings.m_strSourcePath.set(path("save"));
        m_jpeg = makeJpeg(240, 160);
    }

    void TearDown() override { StationTest::TearDown(); }

    void scan() { ImageFolderScanProc(m_core); }

    // Must stay declared before m_core: members are built in declaration order, and m_core is
    // given this object's address.
    CMemoryViews m_views;
    CStationCore m_core { &m_views };
    QByteArray m_jpeg;
};

TEST_F(ImageFolderScanTest, ReadablePhotosMoveAndUnreadableOnesAreListed)
{
    const QByteArray png = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    writeFileBytes(path("image/good.jpg"), m_jpeg);
    writeFileBytes(path("image/IMG_1.JPG.JPG"), m_jpeg);
    // Half a JPEG has a qualifying name but fails to decode, so it is listed and stays.
    writeFileBytes(path("image/cut.jpg"), m_jpeg.left(m_jpeg.size() / 2));
    writeFileBytes(path("image/text.jpeg"), "no picture at all");
    writeFileBytes(path("image/picture.png"), png);
    writeFileBytes(path("image/notes.txt"), "x");
    ASSERT_TRUE(QDir().mkdir(path("image/folder.jpg")));
    writeFileBytes(path("save/taken.jpg"), "older");
    writeFileBytes(path("image/taken.jpg"), m_jpeg);

    scan();

    EXPECT_EQ(readFileBytes(path("save/good.jpg")), m_jpeg);
    EXPECT_EQ(readFileBytes(path("save/IMG_1.JPG.JPG")), m_jpeg);
    EXPECT_FALSE(QFile::exists(path("image/good.jpg")));
    // Never over an existing photo: it stays behind, unlisted, for the next scan.
    EXPECT_EQ(readFileBytes(path("save/taken.jpg")), QByteArray("older"));
    EXPECT_TRUE(QFile::exists(path("image/taken.jpg")));
    // Other names are decoded but left alone.
    EXPECT_TRUE(QFile::exists(path("image/picture.png")));
    EXPECT_FALSE(QFile::exists(path("save/picture.png")));
    EXPECT_TRUE(QFile::exists(path("image/cut.jpg")));

    // Sorted because only the set of failed names is asserted, not the order the scan met them in.
    // The PNG, the text file, the directory and the blocked taken.jpg must all be absent.
    QStringList failed = m_views.failedRows();
    failed.sort();
    EXPECT_EQ(failed, (QStringList { QStringLiteral("cut.jpg"), QStringLiteral("text.jpeg") }));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("检查Image目录线程结束")));
}

TEST_F(ImageFolderScanTest, PhotoBeingWrittenIsListedButNeverMoved)
{
    writeFileBytes(path("image/arriving.jpg"), m_jpeg); // complete so far, but still open
    // The path is absolute, and a file matching it is treated as unreadable for now instead of
    // being moved while still open.
    m_core.m_transfer.m_strPhotoBeingWritten.set(
        QDir::current().absoluteFilePath(QStringLiteral("image/arriving.jpg")));
    scan();
    EXPECT_TRUE(QFile::exists(path("image/arriving.jpg")));
    EXPECT_FALSE(QFile::exists(path("save/arriving.jpg")));
    EXPECT_EQ(m_views.failedRows(), QStringList { QStringLiteral("arriving.jpg") });

    m_core.m_transfer.m_strPhotoBeingWritten.set(QString());
    // The list accumulates across scans, so it is cleared to show the file is no longer listed.
    m_views.ClearFailedRows();
    scan();
    EXPECT_EQ(readFileBytes(path("save/arriving.jpg")), m_jpeg);
    EXPECT_TRUE(m_views.failedRows().isEmpty());
}

TEST_F(ImageFolderScanTest, WithoutSaveFolderReadablePhotosStayAndMissingImageFolderIsEmpty)
{
    m_core.m_settings.m_strSourcePath.set(QString());
    writeFileBytes(path("image/good.jpg"), m_jpeg);
    writeFileBytes(path("image/bad.jpg"), "broken");
    scan();
    EXPECT_TRUE(QFile::exists(path("image/good.jpg")));
    EXPECT_EQ(m_views.failedRows(), QStringList { QStringLiteral("bad.jpg") });

    m_views.ClearFailedRows();
    // With no image folder the scan lists nothing but still finishes, which the second log line
    // proves.
    ASSERT_TRUE(QDir(path("image")).removeRecursively());
    scan();
    EXPECT_TRUE(m_views.failedRows().isEmpty());
    EXPECT_EQ(todaysLogMessages().count(QStringLiteral("检查Image目录线程结束")), 2);
}

TEST_F(ImageFolderScanTest, SixtiethIdleTickEmptiesTheListAndStartsAScanOnItsOwnThread)
{
    writeFileBytes(path("image/bad.jpg"), "broken");
    // The starter runs StartImageFolderScan, so the scan runs off the test thread, and its end is
    // awaited through the log.
    m_core.setImageFolderScanStarter([this] { StartImageFolderScan(m_core); });
    m_views.AppendFailedRow(QStringLiteral("stale.jpg"));
    for (int tick = 0; tick < 60; ++tick)
        m_core.OnTimerTick();
    // Sixty ticks are not enough: the earlier row remains and no scan has run.
    EXPECT_EQ(m_views.failedRows(), QStringList { QStringLiteral("stale.jpg") });

    // The sixty-first tick clears the list before the scan refills it, so only bad.jpg is left.
    m_core.OnTimerTick();
    ASSERT_TRUE(waitFor(
        [] { return todaysLogMessages().contains(QStringLiteral("检查Image目录线程结束")); },
        std::chrono::seconds(10)));
    EXPECT_EQ(m_views.failedRows(), QStringList { QStringLiteral("bad.jpg") });
}

/*
 * Tests the save-folder scan in two ways: StartSaveFolderScan runs it on its own thread and is
 * awaited through the log line the scan writes last, and SaveFolderScanProc is called directly on
 * the test's thread with a real photo view behind a second core. SetUp sets up each test. It
 * points the settings at a "save" folder and installs a pause handler that records every requested
 * pause under a mutex, because the scan's thread writes while the test reads. It also sets the
 * preview path to "untouched" and adds a stale "from before" thumbnail, so each test can see what
 * the scan reset or left alone.
 */
#include "TestSupport.h"
#include "core/MemoryViews.h"
#include "core/OperationLog.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "store/PictureFiles.h"
#include "store/SaveFolderScanner.h"
#include "views/PhotoViews.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <mutex>
#include <vector>

namespace {

// The scan's last log message; scanAndWait polls today's operation log for it.
const QString kScanEnded = QStringLiteral("检查保存目录线程结束");

// One QApplication for the whole test program, built on the first call; the widget test needs it
// before any QWidget exists.
QApplication& app()
{
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_save_folder_scanner";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv); // lives until the process ends
    return *application;
}

// The strip of the window behind the view requests, for scans run on the window's thread.
class CStripViews : public CMemoryViews {
public:
    // Forwards the core's thumbnail requests to a real CPhotoViews, so the widget strip is
    // exercised instead of the in-memory record.
    explicit CStripViews(CPhotoViews& views)
        : m_views(views)
    {
    }
    void MakeThumbnail(const QString& path) override
    {
        m_views.AppendThumbnail(MakeThumbnailImage(path), path);
    }
    void ResetThumbnails() override { m_views.ResetThumbnails(); }
    int ThumbnailCount() override { return m_views.thumbnailCount(); }

private:
    CPhotoViews& m_views;
};

} // namespace

class SaveFolderScanTest : public StationTest {
protected:
    void SetUp() override
    {
        // The application must exist before the fixture or a test builds anything from Qt's widget
        // side.
        app();
        StationTest::SetUp();
        makeStationFolders();
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("save")));
        m_core.m_settings.m_strSourcePath.set(path(QStringLiteral("save")));
        // Called from the scan's thread, hence the lock; each call appends the requested pause in
        // milliseconds.
        vt::SetPauseHandler([this](int ms) {
            std::lock_guard lock(m_pausesMutex);
            m_pauses.push_back(ms);
        });
        m_core.setPreviewPath(QStringLiteral("untouched"));
        // A stale entry: an empty strip after a scan proves the scan reset it.
        m_memoryViews.MakeThumbnail(QStringLiteral("from before"));
    }

    std::vector<int> pauses()
    {
        std::lock_guard lock(m_pausesMutex);
        // Returns a copy under the lock, so the caller compares it without racing the scan thread.
        return m_pauses;
    }

    // Starts the scan on its own thread, as the window does, and waits for its last step.
    void scanAndWait()
    {
        StartSaveFolderScan(m_core);
        ASSERT_TRUE(waitFor(
            [] { return todaysLogMessages().contains(kScanEnded); }, std::chrono::seconds(20)));
    }

    // Declared before m_core so it is built first and destroyed last; the core holds a pointer to
    // it.
    CMemoryViews m_memoryViews;
    CStationCore m_core { &m_memoryViews };
    std::mutex m_pausesMutex;
    std::vector<int> m_pauses;
};

TEST_F(SaveFolderScanTest, ThumbnailsFollowTheNamesAndTheLastJpegIsPreviewed)
{
    const QByteArray jpeg = makeJpeg(640, 480);
    // Written out of order: the file system's listing would follow creation or hashing.
    for (const char* name : { "c.JPEG", "IMG_0010.jpg", "b.txt", "a.jpg", "IMG_0002.jpg", "B.jpg" })
        writeFileBytes(QStringLiteral("save/") + QString::fromLatin1(name),
            QByteArray(name) == "b.txt" ? QByteArray("text") : jpeg);
    // A folder whose name ends in .jpg: neither it nor the JPEG inside it may become a thumbnail.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("save/x.jpg")));
    writeFileBytes(QStringLiteral("save/x.jpg/inner.jpg"), jpeg);

    // Names in case-insensitive order, with b.txt and the folder left out; the last one,
    // IMG_0010.jpg, is the one to be previewed.
    QStringList expected;
    for (const char* name : { "a.jpg", "B.jpg", "c.JPEG", "IMG_0002.jpg", "IMG_0010.jpg" })
        expected << path(QStringLiteral("save/") + QString::fromLatin1(name));

    scanAndWait();

    EXPECT_EQ(m_memoryViews.thumbnails(), expected);
    // Exactly six pauses of 300 ms are expected for this folder.
    EXPECT_EQ(pauses(), std::vector<int>(6, 300));
    EXPECT_TRUE(m_core.m_bPendingPreview);
    EXPECT_EQ(m_core.previewPath(), expected.last());

    // One tick shows the pending preview and clears the flag.
    m_core.OnTimerTick();
    EXPECT_EQ(m_memoryViews.shownPictures(), QStringList { expected.last() });
    EXPECT_FALSE(m_core.m_bPendingPreview);
}

TEST_F(SaveFolderScanTest, NothingToScanEmptiesTheStripAndRequestsNoPreview)
{
    const struct {
        const char* label;
        bool folderSet;
    } cases[] = { { "folder holding only a subfolder", true }, { "no save folder chosen", false } };
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("save/sub.jpg")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing today's log makes scanAndWait wait for this case's end message, not the
        // previous one's.
        QFile::remove(OperationLogFileName(vt::CurrentLocalTime()));
        m_core.m_settings.m_strSourcePath.set(
            c.folderSet ? path(QStringLiteral("save")) : QString());
        m_memoryViews.MakeThumbnail(QStringLiteral("from before"));

        scanAndWait();

        EXPECT_TRUE(m_memoryViews.thumbnails().isEmpty());
        // m_pauses is never cleared between cases, so this proves that neither scan paused.
        EXPECT_TRUE(pauses().empty());
        EXPECT_FALSE(m_core.m_bPendingPreview);
        // Neither case may touch the preview path set in SetUp.
        EXPECT_EQ(m_core.previewPath(), QStringLiteral("untouched"));
    }
}

TEST_F(SaveFolderScanTest, DamagedJpegGetsNoThumbnailAndNoPreview)
{
    QWidget window;
    // The view is built on the fixture's core, while the scan runs on a separate core whose
    // requests go through stripViews.
    CPhotoViews photoViews(m_core, &window);
    CStripViews stripViews(photoViews);
    CStationCore core(&stripViews);
    core.m_settings.m_strSourcePath.set(m_core.m_settings.m_strSourcePath.get());

    const QByteArray jpeg = makeJpeg(640, 480);
    const QString damaged = path(QStringLiteral("save/damaged.jpg"));
    // Half a JPEG: the file exists and has a JPEG name but cannot be decoded.
    writeFileBytes(damaged, jpeg.left(jpeg.size() / 2));

    // On the window's thread, where the strip lives.
    EXPECT_EQ(SaveFolderScanProc(core), 0);

    EXPECT_EQ(photoViews.thumbnailCount(), 0);
    EXPECT_EQ(photoViews.thumbnailStrip()->count(), 0);
    EXPECT_FALSE(core.m_bPendingPreview);
    // The path still moves to the damaged file even though no preview is requested for it.
    EXPECT_EQ(core.previewPath(), damaged);
    EXPECT_TRUE(todaysLogMessages().contains(kScanEnded));

    writeFileBytes(QStringLiteral("save/good.jpg"), jpeg);
    // A second run over the same folder, now with one good photo beside the damaged one.
    SaveFolderScanProc(core);
    EXPECT_EQ(photoViews.thumbnailCount(), 1);
    EXPECT_EQ(photoViews.thumbnailPath(0), path(QStringLiteral("save/good.jpg")));
    EXPECT_TRUE(core.m_bPendingPreview);
}

#include "TestSupport.h"
#include "server/MemoryViews.h"
#include "shell/StationCore.h"
#include "store/PrintRequests.h"
#include "views/PhotoViews.h"
#include "views/PreviewFrame.h"
#include "views/PreviewLayout.h"
#include "views/ThumbnailStrip.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTest>

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_photo_views";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv); // lives until the process ends
    return *application;
}

QByteArray makeSolidJpeg(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24
        && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

TEST(FitPreview, FitsThePhotoByItsReducedProportionsWithATenPixelMargin)
{
    const struct {
        int frameW, frameH, photoW, photoH;
        QRect drawn;
    } cases[] = {
        { 1000, 700, 4000, 3000, QRect(47, 10, 906, 680) },
        { 1000, 700, 3000, 4000, QRect(245, 10, 510, 680) },
        { 1000, 700, 1000, 1000, QRect(160, 10, 680, 680) },
        { 700, 1000, 1000, 1000, QRect(10, 160, 680, 680) },
        { 1000, 700, 6000, 2000, QRect(10, 187, 980, 325) },
        { 1600, 760, 640, 480, QRect(307, 10, 986, 740) },
        { 300, 700, 600, 700, QRect(10, 185, 280, 330) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitPreview(c.frameW, c.frameH, c.photoW, c.photoH), c.drawn)
            << c.photoW << "x" << c.photoH << " in " << c.frameW << "x" << c.frameH;
    }
}

TEST(FitPreview, TinyPhotosStillFitAndNoRoomGivesNothing)
{
    const QRect tiny = FitPreview(1000, 700, 8, 4);
    EXPECT_EQ(tiny, QRect(10, 105, 980, 490));
    EXPECT_TRUE(FitPreview(20, 700, 4000, 3000).isEmpty());
    EXPECT_TRUE(FitPreview(1000, 700, 0, 3000).isEmpty());
}

TEST(PictureInfo, SevenLinesWithNameSizeBitsAndPath)
{
    const QString path = QStringLiteral("D:\\Photos\\IMG_0012.JPG");
    const QStringList lines
        = FormatPictureInfo(MakeNumericName(path), 4000, 3000, 2.5, path).split(QLatin1Char('\n'));
    const QStringList expected = {
        QStringLiteral(" - PictureInfo -  "),
        QStringLiteral(" Name: 0012.JPG "),
        QStringLiteral(" Width: 4000 px "),
        QStringLiteral(" Height: 3000 px "),
        QStringLiteral(" Bits: 2.50 "),
        QStringLiteral(" Path: D:\\Photos\\IMG_0012.JPG "),
        QStringLiteral(" "),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(FormatPictureInfo(QStringLiteral("%1"), 1, 2, 0.126, QStringLiteral("%2")),
        QStringLiteral(" - PictureInfo -  \n Name: %1 \n Width: 1 px \n Height: 2 px \n Bits: 0.13 "
                       "\n Path: %2 \n "));
    EXPECT_DOUBLE_EQ(CompressedBitsPerPixel(1500000, 4000, 3000), 1.0);
}

class PhotoViewsTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        m_window.resize(1200, 1000);
        m_views.thumbnailStrip()->setGeometry(0, 0, 1000, 210);
        m_views.previewFrame()->setGeometry(0, 220, 1000, 700);
        m_views.pictureInfo()->setGeometry(0, 930, 300, 60);
        m_window.show();
    }

    QString writeJpeg(const QString& name, const QByteArray& bytes)
    {
        writeFileBytes(name, bytes);
        return path(name);
    }

    // MakeThumbnail as the window carries it out: decode here, append on the window's thread.
    void makeThumbnail(const QString& file)
    {
        m_views.AppendThumbnail(MakeThumbnailImage(file), file);
    }

    QStringList stripPaths() const
    {
        QStringList paths;
        for (int i = 0; i < m_views.thumbnailStrip()->count(); ++i)
            paths << m_views.thumbnailPath(i);
        return paths;
    }

    QColor thumbnailCentre(int item) const
    {
        auto* strip = static_cast<CThumbnailStrip*>(m_views.thumbnailStrip());
        const int imageIndex = strip->item(item)->data(CThumbnailStrip::kImageIndexRole).toInt();
        return strip->imagePixmap(imageIndex).toImage().pixelColor(150, 94);
    }

    void click(int item)
    {
        QListWidget* strip = m_views.thumbnailStrip();
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {},
            strip->visualItemRect(strip->item(item)).center());
    }

    QColor previewPixel(int x, int y) const
    {
        return m_views.previewFrame()->grab().toImage().pixelColor(x, y);
    }

    QApplication& m_app = app(); // before the widgets
    CMemoryViews m_memoryViews;
    CStationCore m_core { &m_memoryViews };
    QWidget m_window;
    CPhotoViews m_views { m_core, &m_window };
};

TEST_F(PhotoViewsTest, ThumbnailIsTheWholePhotoStretchedTo300By189)
{
    const QImage thumbnail
        = MakeThumbnailImage(writeJpeg(QStringLiteral("wide.jpg"), makeJpeg(3000, 2000)));
    ASSERT_EQ(thumbnail.size(), QSize(300, 189));
    // The test photo runs from black at its top-left corner to full red and green at the other.
    EXPECT_LT(thumbnail.pixelColor(0, 0).red(), 30);
    EXPECT_GT(thumbnail.pixelColor(299, 188).red(), 225);
    EXPECT_GT(thumbnail.pixelColor(299, 188).green(), 225);
    EXPECT_EQ(
        MakeThumbnailImage(writeJpeg(QStringLiteral("tall.jpg"), makeJpeg(2000, 3000))).size(),
        QSize(300, 189));
}

TEST_F(PhotoViewsTest, StripKeepsThumbnailsInOrderAndSkipsWhatCannotBeDecoded)
{
    const QByteArray whole = makeJpeg(1200, 800);
    const QString a = writeJpeg(QStringLiteral("a.jpg"), whole);
    const QString broken = writeJpeg(QStringLiteral("broken.jpg"), whole.left(whole.size() / 2));
    const QString text = writeJpeg(QStringLiteral("notes.jpg"), QByteArray("not a picture"));
    const QString c = writeJpeg(QStringLiteral("c.JPEG"), makeJpeg(800, 1200));

    for (const QString& file :
        { a, broken, text, QString(), path(QStringLiteral("missing.jpg")), c })
        makeThumbnail(file);

    EXPECT_EQ(stripPaths(), (QStringList { a, c }));
    EXPECT_EQ(m_views.thumbnailCount(), 2);
    auto* strip = static_cast<CThumbnailStrip*>(m_views.thumbnailStrip());
    // Stored compressed: far below the 227 KB a decoded 300 by 189 image takes.
    EXPECT_LT(strip->imageListBytes(), 2 * 60 * 1024);

    m_views.ResetThumbnails();
    EXPECT_EQ(m_views.thumbnailCount(), 0);
    EXPECT_EQ(strip->count(), 0);
    makeThumbnail(c);
    EXPECT_EQ(stripPaths(), QStringList { c });
    EXPECT_EQ(strip->item(0)->data(CThumbnailStrip::kImageIndexRole).toInt(), 0);
    EXPECT_EQ(m_views.thumbnailCount(), 1);
}

TEST_F(PhotoViewsTest, ClickOnTheThirdThumbnailPreviewsItsPhoto)
{
    const QByteArray photo = makeJpeg(4000, 3000);
    QStringList files;
    for (const char* name : { "IMG_0001.jpg", "IMG_0002.jpg", "IMG_0012.JPG" })
        files << writeJpeg(QString::fromLatin1(name), photo);
    for (const QString& file : files)
        makeThumbnail(file);

    click(1);
    const QString secondInfo = m_views.pictureInfo()->text();
    EXPECT_TRUE(secondInfo.contains(files[1]));

    click(2);
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
    const QStringList lines = m_views.pictureInfo()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], QStringLiteral(" Name: %1 ").arg(MakeNumericName(files[2])));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("0012.JPG ")));
    EXPECT_EQ(lines[2], QStringLiteral(" Width: 4000 px "));
    EXPECT_EQ(lines[3], QStringLiteral(" Height: 3000 px "));
    EXPECT_EQ(lines[4],
        QString::asprintf(
            " Bits: %0.2f ", CompressedBitsPerPixel(QFileInfo(files[2]).size(), 4000, 3000)));
    EXPECT_EQ(lines[5], QStringLiteral(" Path: %1 ").arg(files[2]));

    // Drawn in the fitted rectangle of the 1000 by 700 frame, white around it.
    auto* frame = static_cast<CPreviewFrame*>(m_views.previewFrame());
    EXPECT_EQ(frame->photoRect(), QRect(47, 10, 906, 680));
    EXPECT_TRUE(near(previewPixel(30, 350), Qt::white));
    EXPECT_FALSE(near(previewPixel(500, 350), Qt::white));
    EXPECT_EQ(previewPixel(0, 0), QColor(Qt::black));

    // A click beside the items changes nothing.
    QTest::mouseClick(m_views.thumbnailStrip()->viewport(), Qt::LeftButton, {}, QPoint(990, 100));
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
    EXPECT_EQ(m_views.thumbnailCount(), 3);
    EXPECT_EQ(m_views.pictureInfo()->text().split(QLatin1Char('\n'))[5],
        QStringLiteral(" Path: %1 ").arg(files[2]));
}

TEST_F(PhotoViewsTest, ClickOnADeletedPhotoRemovesOnlyItsThumbnail)
{
    const QColor colours[] = { Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta };
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << writeJpeg(QStringLiteral("p%1.jpg").arg(i), makeSolidJpeg(640, 480, colours[i]));
    for (const QString& file : files)
        makeThumbnail(file);

    click(0);
    const QString shownInfo = m_views.pictureInfo()->text();
    ASSERT_TRUE(near(previewPixel(500, 350), Qt::red));

    ASSERT_TRUE(QFile::remove(files[2]));
    click(2);
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[1], files[3] }));
    EXPECT_EQ(m_views.thumbnailCount(), 3);
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
    EXPECT_EQ(m_views.pictureInfo()->text(), shownInfo);
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::red));

    const QString later = writeJpeg(QStringLiteral("p4.jpg"), makeSolidJpeg(640, 480, colours[4]));
    makeThumbnail(later);
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[1], files[3], later }));
    const QColor expected[] = { colours[0], colours[1], colours[3], colours[4] };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(thumbnailCentre(i), expected[i])) << i;

    click(3);
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::magenta));

    // A failed load that no click asked for removes nothing.
    m_views.ShowPicture(files[2]);
    EXPECT_EQ(m_views.thumbnailCount(), 4);
}

TEST_F(PhotoViewsTest, DoubleClickMarksTheThumbnailForTheNextFailedLoad)
{
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << writeJpeg(QStringLiteral("d%1.jpg").arg(i), makeJpeg(640, 480));
    for (const QString& file : files)
        makeThumbnail(file);

    // Through the window system, which delivers press, release, press, double click, release.
    QListWidget* strip = m_views.thumbnailStrip();
    const QPoint centre
        = strip->viewport()->mapTo(&m_window, strip->visualItemRect(strip->item(1)).center());
    QTest::mouseDClick(m_window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(m_views.selectedThumbnail(), 1);
    EXPECT_TRUE(m_views.pictureInfo()->text().contains(files[1]));

    m_views.ShowPicture(path(QStringLiteral("gone.jpg")));
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[2] }));
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
}

TEST_F(PhotoViewsTest, ReceivedPhotoIsLaidOverTheOldDrawingWhileItIsMoved)
{
    const QString wide = writeJpeg(QStringLiteral("wide.jpg"), makeSolidJpeg(6000, 2000, Qt::red));
    const QString tall = writeJpeg(QStringLiteral("tall.jpg"), makeSolidJpeg(1500, 3000, Qt::blue));

    m_views.ShowPicture(wide);
    ASSERT_TRUE(near(previewPixel(50, 350), Qt::red));
    m_core.setMoveTarget(QStringLiteral("moving.jpg"));
    m_views.ShowPicture(tall);
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::blue));
    EXPECT_TRUE(near(previewPixel(50, 350), Qt::red));

    m_core.setMoveTarget(QString());
    m_views.DrawPreview();
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::blue));
    EXPECT_TRUE(near(previewPixel(50, 350), Qt::white));

    // A new size draws the photo again at that size.
    m_views.previewFrame()->resize(600, 700);
    m_views.DrawPreview();
    auto* frame = static_cast<CPreviewFrame*>(m_views.previewFrame());
    EXPECT_EQ(frame->photoRect(), FitPreview(600, 700, 1500, 3000));
}

TEST_F(PhotoViewsTest, ResizeBeforeAnyPhotoLeavesTheInformationEmpty)
{
    m_views.DrawPreview();
    EXPECT_TRUE(m_views.pictureInfo()->text().isEmpty());
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::white));
}

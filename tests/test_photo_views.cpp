/*
 * Exercises the photo views: the layout and text helpers FitPreview, FormatPictureInfo and
 * CompressedBitsPerPixel, the info label that shortens a long path, and, through the
 * PhotoViewsTest fixture, a CPhotoViews that owns the thumbnail strip, preview frame and info
 * label. The fixture writes generated JPEGs to disk and feeds them in through AppendThumbnail,
 * ShowPicture or ShowDecodedPicture. Clicked and shown photos are decoded in the background, so
 * after each load the fixture pumps events until pictureLoadPending clears. Results are read back
 * from the widgets' text, geometry and grabbed pixels, and colours are compared with a tolerance
 * because JPEG is lossy.
 */
#include "DecodeThreadRecorder.h"
#include "WindowTestSupport.h"
#include "core/MemoryViews.h"
#include "core/StationCore.h"
#include "store/PrintRequests.h"
#include "views/DecodedPhoto.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "views/PreviewFrame.h"
#include "views/PreviewLayout.h"
#include "views/ThumbnailStrip.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <mutex>

namespace {

// Returns one QApplication shared by every test, created on the first call.
QApplication& app()
{
    // argc and argv are static because QApplication keeps references to them, and those must stay
    // valid for as long as it lives.
    static int argc = 1;
    static char name[] = "test_photo_views";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv); // lives until the process ends
    return *application;
}

// Encodes a single-colour image of the given size as an in-memory JPEG at quality 95, so the
// colour survives compression within near's tolerance.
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

// A photo of width by height, red with a blue band along its left edge (a tenth of its width):
// where the band ends up shows which way the photo is turned.
QByteArray makeBandedJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Format_RGB32 stores one QRgb per pixel, so a scan line can be written as an array of
        // QRgb; a 1200 wide photo gets 120 blue columns.
        for (int x = 0; x < width / 10; ++x)
            line[x] = qRgb(0, 0, 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

// The same JPEG with an EXIF orientation tag (1 upright, 3 upside down, 6 and 8 turned a
// quarter), as cameras write for photos taken in portrait.
QByteArray withOrientationTag(const QByteArray& jpeg, int orientation)
{
    // Big-endian TIFF header, one directory entry: tag 0x0112, type SHORT, count 1, the value.
    QByteArray exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25);
    exif += char(orientation);
    exif += QByteArray(6, '\0'); // value padding, then no further directory
    // The segment length counts its own two length bytes: the 25 bytes above, the orientation byte
    // and 6 padding bytes make 32, so 34 is written, high byte first.
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;
    // The new segment goes right after the two-byte start-of-image marker, ahead of everything the
    // encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

bool near(QColor a, QColor b)
{
    // Each channel may differ by up to 23, which absorbs JPEG loss and scaling while still telling
    // the test colours and white apart.
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24
        && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

// Each expected rectangle lies inside a 10 pixel margin. In the first case 980 by 680 remain, the
// height limits the 4:3 photo to 680 high and 906 wide, and it is centred at (1000 - 906) / 2 =
// 47. Small photos are scaled up too: 640 by 480 in 1600 by 760 fills 740 high.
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
    // An 8 by 4 photo is enlarged to fill the room: 980 wide at 2:1 gives 490 high, centred at
    // (700 - 490) / 2 = 105.
    const QRect tiny = FitPreview(1000, 700, 8, 4);
    EXPECT_EQ(tiny, QRect(10, 105, 980, 490));
    // A frame 20 wide has nothing left once both 10 pixel margins are taken, so the result is
    // empty.
    EXPECT_TRUE(FitPreview(20, 700, 4000, 3000).isEmpty());
    // A photo with zero width has no proportions to fit and also yields an empty rectangle.
    EXPECT_TRUE(FitPreview(1000, 700, 0, 3000).isEmpty());
}

TEST(PictureInfo, SevenLinesWithNameSizeBitsAndPath)
{
    const QString path = QStringLiteral("D:\\Photos\\IMG_0012.JPG");
    // MakeNumericName turns the full path into the short name the Name line shows, here 0012.JPG.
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
    // A name and a path that look like QString::arg placeholders must come out literally, and
    // 0.126 is rounded to two decimals, 0.13.
    EXPECT_EQ(FormatPictureInfo(QStringLiteral("%1"), 1, 2, 0.126, QStringLiteral("%2")),
        QStringLiteral(" - PictureInfo -  \n Name: %1 \n Width: 1 px \n Height: 2 px \n Bits: 0.13 "
                       "\n Path: %2 \n "));
    // 1,500,000 bytes are 12,000,000 bits spread over 4000 by 3000 = 12,000,000 pixels, so one bit
    // each.
    EXPECT_DOUBLE_EQ(CompressedBitsPerPixel(1500000, 4000, 3000), 1.0);
}

// A save folder's path longer than the box: the line is drawn shortened in the middle and still
// ends with the photo's file name; the text and the tool tip keep the whole path. A path that
// fits is drawn as it is.
TEST(PictureInfo, LongPathIsDrawnShortenedAndKeepsTheFileName)
{
    testApplication();
    CPictureInfoLabel label;
    // At 290 wide the long path line cannot fit, and the assertion below checks this before
    // anything else relies on it.
    label.resize(290, 116);
    label.show();
    const QString longPath = QStringLiteral(
        "/home/fotograf/图片/2026-12-16 婚礼 张三 李四 全天/第二台相机/IMG_0012.JPG");
    const QString text = FormatPictureInfo(QStringLiteral("0012.JPG"), 4000, 3000, 2.5, longPath);
    label.setInfo(text, longPath);

    EXPECT_EQ(label.text(), text);
    EXPECT_TRUE(label.toolTip().contains(longPath));
    const QStringList whole = text.split(QLatin1Char('\n'));
    const QStringList drawn = label.drawnLines();
    ASSERT_EQ(drawn.size(), whole.size());
    const QFontMetrics metrics(label.font());
    ASSERT_GT(metrics.horizontalAdvance(whole[5]), label.contentsRect().width())
        << "the path must be too long for the box";
    // The shortened line keeps its label and the start of the path, ends with the file name and
    // trailing space, contains the shortening mark, and fits the contents width.
    EXPECT_TRUE(drawn[5].startsWith(QStringLiteral(" Path: /home/"))) << drawn[5].toStdString();
    EXPECT_TRUE(drawn[5].endsWith(QStringLiteral("IMG_0012.JPG "))) << drawn[5].toStdString();
    EXPECT_TRUE(drawn[5].contains(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(drawn[5]), label.contentsRect().width());
    // Only the path line is shortened; the other six lines are drawn unchanged.
    for (int line : { 0, 1, 2, 3, 4, 6 })
        EXPECT_EQ(drawn[line], whole[line]);
    EXPECT_FALSE(label.grab().isNull());

    const QString shortPath = QStringLiteral("/srv/photos/IMG_0012.JPG");
    label.setInfo(
        FormatPictureInfo(QStringLiteral("0012.JPG"), 4000, 3000, 2.5, shortPath), shortPath);
    // Setting new info recomputes the drawn lines, so a path that fits leaves every line as it is
    // in the text.
    EXPECT_EQ(label.drawnLines(), label.text().split(QLatin1Char('\n')));
}

class PhotoViewsTest : public StationTest {
protected:
    // The frame gets 1000 by 700, the size the fitted rectangles in these tests are computed for,
    // and the strip is 1000 wide, which holds only a few 300 wide thumbnails.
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

    // Collects the file path behind each strip item, in strip order.
    QStringList stripPaths() const
    {
        QStringList paths;
        for (int i = 0; i < m_views.thumbnailStrip()->count(); ++i)
            paths << m_views.thumbnailPath(i);
        return paths;
    }

    // Finds the stored image through the item's image index rather than its row, so the check
    // still holds after items are removed; (150, 94) is the centre of the 300 by 189 cell.
    QColor thumbnailCentre(int item) const
    {
        auto* strip = static_cast<CThumbnailStrip*>(m_views.thumbnailStrip());
        const int imageIndex = strip->item(item)->data(CThumbnailStrip::kImageIndexRole).toInt();
        return strip->imagePixmap(imageIndex).toImage().pixelColor(150, 94);
    }

    void clickWithoutWaiting(int item)
    {
        QListWidget* strip = m_views.thumbnailStrip();
        // Clicks the item's centre in viewport coordinates and returns at once, while its decode
        // may still be running.
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {},
            strip->visualItemRect(strip->item(item)).center());
    }

    // A click, and the background decode it starts carried through to the views.
    void click(int item)
    {
        clickWithoutWaiting(item);
        waitForPicture();
    }

    void showPicture(const QString& file)
    {
        // ShowPicture starts the same background load that a click does, so the test waits for it
        // too.
        m_views.ShowPicture(file);
        waitForPicture();
    }

    // A received photo, as the window's views hand it over: decoded for the frame first.
    void showReceived(const QString& file)
    {
        m_views.ShowDecodedPicture(file, DecodePhoto(file, m_views.previewFrameSize(), true));
        waitForPicture(); // the frame may ask for a sharper copy at its size
    }

    void waitForPicture()
    {
        // Fails the test if the load is still pending after 20 seconds, so a stuck decode cannot
        // hang the run.
        ASSERT_TRUE(
            pumpUntil([&] { return !m_views.pictureLoadPending(); }, std::chrono::seconds(20)));
    }

    QColor previewPixel(int x, int y) const
    {
        return m_views.previewFrame()->grab().toImage().pixelColor(x, y);
    }

    // Members are built in declaration order: the application must exist before any widget, m_core
    // needs m_memoryViews, and m_views needs both m_core and m_window.
    QApplication& m_app = app(); // before the widgets
    CMemoryViews m_memoryViews;
    CStationCore m_core { &m_memoryViews };
    QWidget m_window;
    CPhotoViews m_views { m_core, &m_window };
};

// The whole photo, its proportions kept, centred in the 300 by 189 cell on white.
TEST_F(PhotoViewsTest, ThumbnailIsTheWholePhotoFittedIntoItsCell)
{
    // In each case the photo fills either the cell's 189 height or its 300 width; for example,
    // 3000 by 2000 at 189 high is 283 wide and starts at (300 - 283) / 2 = 8.
    const struct {
        int width;
        int height;
        QRect photo; // where the photo lies inside the cell
    } cases[] = {
        { 3000, 2000, QRect(8, 0, 283, 189) },
        { 2000, 3000, QRect(87, 0, 126, 189) },
        { 3000, 1000, QRect(0, 44, 300, 100) },
        { 300, 189, QRect(0, 0, 300, 189) },
    };
    for (const auto& c : cases) {
        const QString what = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
        const QImage thumbnail = MakeThumbnailImage(
            writeJpeg(what + QStringLiteral(".jpg"), makeJpeg(c.width, c.height)));
        ASSERT_EQ(thumbnail.size(), QSize(300, 189)) << what.toStdString();
        EXPECT_EQ(CThumbnailStrip::FittedSize(QSize(c.width, c.height)), c.photo.size());
        // The test photo runs from black at its top-left corner to full red and green at the
        // other; beside it the cell is white.
        const QRect p = c.photo;
        EXPECT_LT(thumbnail.pixelColor(p.left() + 1, p.top() + 1).red(), 40) << what.toStdString();
        EXPECT_GT(thumbnail.pixelColor(p.right() - 1, p.bottom() - 1).red(), 215)
            << what.toStdString();
        EXPECT_GT(thumbnail.pixelColor(p.right() - 1, p.bottom() - 1).green(), 215)
            << what.toStdString();
        // White beside the photo is checked only where a margin of more than two pixels exists;
        // the 300 by 189 photo fills the whole cell.
        if (p.left() > 2) {
            EXPECT_EQ(thumbnail.pixelColor(1, 94), QColor(Qt::white)) << what.toStdString();
        }
        if (p.top() > 2) {
            EXPECT_EQ(thumbnail.pixelColor(150, 1), QColor(Qt::white)) << what.toStdString();
        }
    }
}

TEST_F(PhotoViewsTest, StripKeepsThumbnailsInOrderAndSkipsWhatCannotBeDecoded)
{
    const QByteArray whole = makeJpeg(1200, 800);
    const QString a = writeJpeg(QStringLiteral("a.jpg"), whole);
    // Half a JPEG, a text file, an empty path and a missing file are all passed in; none of them
    // may add an item or disturb the order of the good ones.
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

    // After a reset the image storage starts again, so the first new item points at image 0.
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

    // Clicking the second photo first shows that the later click replaces its info.
    click(1);
    const QString secondInfo = m_views.pictureInfo()->text();
    EXPECT_TRUE(secondInfo.contains(files[1]));

    click(2);
    // A single click leaves no thumbnail marked; only a double click sets selectedThumbnail.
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
    // For FitPreview(1000, 700, 4000, 3000) the photo starts 47 pixels in, so x 30 lies in the
    // white margin and x 500 lies inside the photo.
    EXPECT_EQ(frame->photoRect(), QRect(47, 10, 906, 680));
    EXPECT_TRUE(near(previewPixel(30, 350), Qt::white));
    EXPECT_FALSE(near(previewPixel(500, 350), Qt::white));
    // The frame's top-left corner pixel is expected to be black, unlike the white around the
    // photo.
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
    // Solid colours let a single pixel identify each thumbnail and each preview.
    for (int i = 0; i < 4; ++i)
        files << writeJpeg(QStringLiteral("p%1.jpg").arg(i), makeSolidJpeg(640, 480, colours[i]));
    for (const QString& file : files)
        makeThumbnail(file);

    click(0);
    const QString shownInfo = m_views.pictureInfo()->text();
    ASSERT_TRUE(near(previewPixel(500, 350), Qt::red));

    // The file is removed after its thumbnail was made, so the click finds it gone.
    ASSERT_TRUE(QFile::remove(files[2]));
    click(2);
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[1], files[3] }));
    EXPECT_EQ(m_views.thumbnailCount(), 3);
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
    // The failed load keeps the previous photo and its info in place.
    EXPECT_EQ(m_views.pictureInfo()->text(), shownInfo);
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::red));

    // Appending after a removal must still pair the new item with its own image, and
    // thumbnailCentre checks this item by item.
    const QString later = writeJpeg(QStringLiteral("p4.jpg"), makeSolidJpeg(640, 480, colours[4]));
    makeThumbnail(later);
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[1], files[3], later }));
    const QColor expected[] = { colours[0], colours[1], colours[3], colours[4] };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(thumbnailCentre(i), expected[i])) << i;

    click(3);
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::magenta));

    // A failed load that no click asked for removes nothing.
    showPicture(files[2]);
    // Loading files[2] fails because the file is gone, but with no click or mark pending the strip
    // keeps all four items.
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
    // mapTo converts the item's centre from viewport to window coordinates, because the double
    // click is sent to the window's handle.
    const QPoint centre
        = strip->viewport()->mapTo(&m_window, strip->visualItemRect(strip->item(1)).center());
    QTest::mouseDClick(m_window.windowHandle(), Qt::LeftButton, {}, centre);
    waitForPicture();
    EXPECT_EQ(m_views.selectedThumbnail(), 1);
    EXPECT_TRUE(m_views.pictureInfo()->text().contains(files[1]));

    // A failed load after the double click, even of an unrelated path, removes the marked
    // thumbnail and clears the mark.
    showPicture(path(QStringLiteral("gone.jpg")));
    EXPECT_EQ(stripPaths(), (QStringList { files[0], files[2] }));
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
}

TEST_F(PhotoViewsTest, PortraitAfterLandscapeLeavesNoPixelOfTheLandscapeInTheFrame)
{
    const QString wide = writeJpeg(QStringLiteral("wide.jpg"), makeSolidJpeg(6000, 2000, Qt::red));
    const QString tall = writeJpeg(QStringLiteral("tall.jpg"), makeSolidJpeg(1500, 3000, Qt::blue));
    auto* frame = static_cast<CPreviewFrame*>(m_views.previewFrame());

    // Received while its move is still going on (the mover shows it before it clears the
    // target), received after, and shown by the timer or a click.
    const struct {
        const char* how;
        QString moveTarget;
        bool received;
    } cases[] = {
        { "received, moving", QStringLiteral("moving.jpg"), true },
        { "received", QString(), true },
        { "clicked", QString(), false },
    };
    for (const auto& c : cases) {
        // In the first case the core reports a move to moving.jpg while the photo is shown; in the
        // other two cases the target is empty.
        m_core.setMoveTarget(c.moveTarget);
        c.received ? showReceived(wide) : showPicture(wide);
        ASSERT_TRUE(near(previewPixel(50, 350), Qt::red)) << c.how;
        c.received ? showReceived(tall) : showPicture(tall);

        const QImage shown = frame->grab().toImage();
        const QRect photo = frame->photoRect();
        // The tall photo fits as 340 by 680 from x 330, so the wide photo's band, 980 by 325,
        // would still show left and right of it if the frame were not cleared.
        ASSERT_EQ(photo, FitPreview(1000, 700, 1500, 3000)) << c.how;
        // Every pixel of the grab is counted rather than a sample, so no row or corner of the red
        // photo may remain.
        int stale = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                stale += near(shown.pixelColor(x, y), Qt::red) ? 1 : 0;
        }
        EXPECT_EQ(stale, 0) << c.how;
        EXPECT_TRUE(near(shown.pixelColor(photo.center()), Qt::blue)) << c.how;
        // Points halfway between the frame's edge and the photo's edge on each side, x 165 and
        // 834, must be white.
        EXPECT_TRUE(near(shown.pixelColor(photo.left() / 2, 350), Qt::white)) << c.how;
        EXPECT_TRUE(near(shown.pixelColor(999 - photo.left() / 2, 350), Qt::white)) << c.how;
    }
    m_core.setMoveTarget(QString());

    // A new size draws the photo again at that size, sharp once it is decoded for it.
    m_views.previewFrame()->resize(600, 700);
    // The rectangle is already right before the decode for the new size finishes and stays the
    // same after it; at 600 by 700 it is 340 by 680 starting at x 130.
    m_views.DrawPreview();
    EXPECT_EQ(frame->photoRect(), FitPreview(600, 700, 1500, 3000));
    waitForPicture();
    EXPECT_EQ(frame->photoRect(), FitPreview(600, 700, 1500, 3000));
    EXPECT_TRUE(near(previewPixel(300, 350), Qt::blue));
    EXPECT_TRUE(near(previewPixel(15, 350), Qt::white));
}

TEST_F(PhotoViewsTest, TaggedPortraitIsShownTheWayItWasTaken)
{
    // Stored 1200 by 600 with the blue band on its left; the tag says how the camera stood.
    const struct {
        int orientation;
        QSize shown;
        const char* band; // where the band is once turned
    } cases[] = {
        { 1, QSize(1200, 600), "left" },
        { 3, QSize(1200, 600), "right" },
        { 6, QSize(600, 1200), "top" },
        { 8, QSize(600, 1200), "bottom" },
    };
    auto* frame = static_cast<CPreviewFrame*>(m_views.previewFrame());
    for (const auto& c : cases) {
        const QString file = writeJpeg(QStringLiteral("tag%1.jpg").arg(c.orientation),
            withOrientationTag(makeBandedJpeg(1200, 600), c.orientation));
        // Copied to a std::string so the lambda can compare it with the edge names.
        const std::string band = c.band;
        // Points just inside each edge of an image: the band's edge is blue, the others red.
        auto check = [&](const QImage& image, const QRect& area, const char* what) {
            const QPoint centre = area.center();
            // The sample points sit a fortieth of the area in from each edge, plus one, which
            // keeps them inside a band a tenth wide; in the 980 by 490 preview of an upright photo
            // that is 25 pixels into a 98 pixel band.
            const int dx = area.width() / 40 + 1;
            const int dy = area.height() / 40 + 1;
            const std::pair<std::string, QPoint> edges[] = {
                { "left", QPoint(area.left() + dx, centre.y()) },
                { "right", QPoint(area.right() - dx, centre.y()) },
                { "top", QPoint(centre.x(), area.top() + dy) },
                { "bottom", QPoint(centre.x(), area.bottom() - dy) },
            };
            for (const auto& [edge, point] : edges) {
                EXPECT_TRUE(near(image.pixelColor(point), edge == band ? Qt::blue : Qt::red))
                    << what << " orientation " << c.orientation << " edge " << edge;
            }
        };

        const QImage thumbnail = MakeThumbnailImage(file);
        ASSERT_EQ(thumbnail.size(), QSize(300, 189));
        // The cell's photo rectangle is computed from the turned size, so the turn must happen
        // before the thumbnail is fitted.
        QRect inCell(QPoint(0, 0), CThumbnailStrip::FittedSize(c.shown));
        inCell.moveCenter(thumbnail.rect().center());
        check(thumbnail, inCell, "thumbnail");

        // Both paths must apply the tag: the received photo decoded beforehand, and the one loaded
        // by ShowPicture.
        for (bool received : { true, false }) {
            received ? showReceived(file) : showPicture(file);
            const QRect drawn = frame->photoRect();
            EXPECT_EQ(drawn, FitPreview(1000, 700, c.shown.width(), c.shown.height()));
            check(frame->grab().toImage(), drawn, received ? "received" : "shown");
            const QStringList lines = m_views.pictureInfo()->text().split(QLatin1Char('\n'));
            ASSERT_EQ(lines.size(), 7);
            // The info reports the turned size, not the stored 1200 by 600.
            EXPECT_EQ(lines[2], QStringLiteral(" Width: %1 px ").arg(c.shown.width()));
            EXPECT_EQ(lines[3], QStringLiteral(" Height: %1 px ").arg(c.shown.height()));
        }
    }
}

TEST_F(PhotoViewsTest, ClickedThumbnailIsDecodedOffTheWindowsThreadAndTheLaterClickWins)
{
    const QColor colours[] = { Qt::red, Qt::green, Qt::blue };
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << writeJpeg(QStringLiteral("c%1.jpg").arg(i), makeSolidJpeg(4000, 3000, colours[i]));
    for (const QString& file : files)
        makeThumbnail(file);
    // Deleting the first file makes its load fail; the final count shows that a superseded failure
    // removes nothing.
    ASSERT_TRUE(QFile::remove(files[0]));

    // Decodes made while this recorder exists are read back below through onWindowThread and
    // elsewhere.
    const CDecodeThreadRecorder decodes;

    // Two clicks in a row: the photo of the second is the one that stays.
    clickWithoutWaiting(0);
    // The load is pending right after the click, which shows it runs asynchronously rather than
    // inside the click handler.
    EXPECT_TRUE(m_views.pictureLoadPending());
    clickWithoutWaiting(2);
    waitForPicture();

    // No file may have been decoded on the window's thread, and the second click's file must have
    // been decoded elsewhere.
    EXPECT_TRUE(decodes.onWindowThread().isEmpty())
        << decodes.onWindowThread().join(u' ').toStdString();
    EXPECT_TRUE(decodes.elsewhere().contains(files[2]));
    EXPECT_TRUE(m_views.pictureInfo()->text().contains(files[2]));
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::blue));
    EXPECT_EQ(m_views.selectedThumbnail(), -1);
    // The superseded click removes nothing, though its file is gone.
    EXPECT_EQ(m_views.thumbnailCount(), 3);
}

TEST_F(PhotoViewsTest, ResizeBeforeAnyPhotoLeavesTheInformationEmpty)
{
    // DrawPreview with no photo loaded must leave the info empty and draw only white where the
    // photo would be.
    m_views.DrawPreview();
    EXPECT_TRUE(m_views.pictureInfo()->text().isEmpty());
    EXPECT_TRUE(near(previewPixel(500, 350), Qt::white));
}

// The newest photo is off screen unless the strip follows it.
TEST_F(PhotoViewsTest, StripFollowsTheNewestThumbnail)
{
    const QString file = writeJpeg(QStringLiteral("p.jpg"), makeJpeg(600, 400));
    const QImage thumbnail = MakeThumbnailImage(file);
    QListWidget* strip = m_views.thumbnailStrip();
    // After each append the test waits until the new item lies fully inside the viewport; twelve
    // 300 wide thumbnails cannot fit in 1000 pixels, so the strip must scroll.
    for (int i = 0; i < 12; ++i) {
        m_views.AppendThumbnail(thumbnail, file);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return strip->viewport()->rect().contains(strip->visualItemRect(strip->item(i)));
            },
            std::chrono::seconds(5)))
            << "thumbnail " << i;
    }
    EXPECT_GT(strip->horizontalScrollBar()->value(), 0);
}

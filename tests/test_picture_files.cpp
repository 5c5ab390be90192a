/*
 * Checks the picture helpers. IsJpegPath judges a path by its ending alone, while LoadPicture and
 * IsReadablePicture judge a file by its bytes. The tests write whole, progressive, truncated,
 * mislabeled, trailing-data, very large and header-forged JPEGs to disk and then load or probe
 * them. Each fixture test starts from one 640 by 480 JPEG made after ConfigurePictureDecoding, and
 * cuts, splices or re-encodes those bytes. The forged-header test ties DeclaresTooManyPixels to
 * the loaders by measuring peak memory around each load.
 */
#include "TestSupport.h"
#include "store/PictureFiles.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <sys/resource.h>

// Traced on "a..jpg": its last five characters are "..jpg", cutting from their first dot leaves
// "..jpg", which is neither ".jpg" nor ".jpeg", so it is false. "a.b.jpg" gives "b.jpg", then
// ".jpg", and is true. Case is ignored, and a trailing space or slash spoils the match.
TEST(IsJpegPath, LooksAtTheLastFiveCharactersFromTheirFirstDot)
{
    const struct {
        const char* path;
        bool jpeg;
    } cases[] = {
        { "IMG_1.JPG", true },
        { "a.b.jpg", true },
        { "x.Jpeg", true },
        { "/save/dir.x/p.jPeG", true },
        { ".jpg", true },
        { "a.jpeg", true },
        { "a..jpg", false },
        { "a.jpg.txt", false },
        { "photojpg", false },
        { "jpeg", false },
        { "a.jpe", false },
        { "", false },
        { "x.jpg ", false },
        { "ab.xjpeg", false },
        { "folder.jpg/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJpegPath(QString::fromLatin1(c.path)), c.jpeg) << c.path;
    // Only the ending is examined, so characters before it that fromLatin1 above could not carry
    // make no difference.
    EXPECT_TRUE(IsJpegPath(QStringLiteral("\u7167\u7247.JPG")));
}

class PictureFileTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // Runs before the fixture's first load, so every test here decodes under its settings.
        ConfigurePictureDecoding();
        m_jpeg = makeJpeg(640, 480);
        ASSERT_FALSE(m_jpeg.isEmpty());
    }

    QByteArray m_jpeg;
};

TEST_F(PictureFileTest, WholeJpegLoadsAtItsSizeOrTheAskedSize)
{
    writeFileBytes(QStringLiteral("p.jpg"), m_jpeg);
    const QImage full = LoadPicture(QStringLiteral("p.jpg"));
    EXPECT_EQ(full.size(), QSize(640, 480));
    // The asked size comes back exactly even though 300:189 is about 1.59 and 640:480 is about
    // 1.33, so the aspect ratio is not kept.
    EXPECT_EQ(LoadPicture(QStringLiteral("p.jpg"), QSize(300, 189)).size(), QSize(300, 189));
    EXPECT_TRUE(IsReadablePicture(QStringLiteral("p.jpg")));
}

TEST_F(PictureFileTest, ProgressiveJpegWithItsManyScansIsCheckedToTheEnd)
{
    const QImage image = QImage::fromData(m_jpeg);
    QImageWriter writer(QStringLiteral("progressive.jpg"), "JPG");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(image));
    EXPECT_EQ(LoadPicture(QStringLiteral("progressive.jpg")).size(), QSize(640, 480));

    const QByteArray bytes = readFileBytes(QStringLiteral("progressive.jpg"));
    ASSERT_GT(bytes.count(QByteArray("\xFF\xDA")), 2); // several scans
    // Three quarters of the bytes may still hold early scans whole, so only a check that reaches
    // the file's end rejects it.
    writeFileBytes(QStringLiteral("cut.jpg"), bytes.left(bytes.size() * 3 / 4));
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("cut.jpg")));
}

TEST_F(PictureFileTest, JpegCutShortIsNotAPictureWhateverItsName)
{
    for (const char* name : { "half.jpg", "half.png", "half" }) {
        writeFileBytes(QString::fromLatin1(name), m_jpeg.left(m_jpeg.size() / 2));
        EXPECT_TRUE(LoadPicture(QString::fromLatin1(name)).isNull()) << name;
        EXPECT_FALSE(IsReadablePicture(QString::fromLatin1(name))) << name;
    }
    // Missing only the final end-of-image marker.
    writeFileBytes(QStringLiteral("noend.jpg"), m_jpeg.left(m_jpeg.size() - 2));
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("noend.jpg")));
}

TEST_F(PictureFileTest, JpegCutShortAfterAnEmbeddedThumbnailIsNotAPicture)
{
    // An application segment right after the start marker carrying a whole small JPEG, the way an
    // Exif thumbnail sits in a camera photo: its end marker must not count as the photo's end.
    const QByteArray thumbnail = makeJpeg(64, 48);
    // Passing 8 takes the seven letters plus their terminating zero, so the thumbnail follows a
    // zero-ended tag.
    QByteArray payload = QByteArray("VTTHUMB", 8) + thumbnail;
    QByteArray segment("\xFF\xE9", 2);
    // The big-endian length counts the payload plus its own two bytes: a 1000-byte payload writes
    // 0x03 0xEA, which is 1002.
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    segment.append(payload);
    const QByteArray photo = m_jpeg.left(2) + segment + m_jpeg.mid(2);

    writeFileBytes(QStringLiteral("whole.jpg"), photo);
    EXPECT_EQ(LoadPicture(QStringLiteral("whole.jpg")).size(), QSize(640, 480));

    // Cuts a third of the way into the photo's own data after the segment: with a 30002-byte photo
    // it keeps 2 + segment + 10000 bytes, so the thumbnail's end marker is kept but the photo's is
    // not.
    const qsizetype cut = 2 + segment.size() + (m_jpeg.size() - 2) / 3;
    writeFileBytes(QStringLiteral("cut.jpg"), photo.left(cut));
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("cut.jpg")));
}

TEST_F(PictureFileTest, ContentDecidesNotTheName)
{
    writeFileBytes(QStringLiteral("text.jpg"), "this is not a picture\n");
    EXPECT_TRUE(LoadPicture(QStringLiteral("text.jpg")).isNull());
    writeFileBytes(QStringLiteral("empty.jpg"), QByteArray());
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("empty.jpg")));
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("missing.jpg")));
    // A directory with a picture's name must count as unreadable.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("folder.jpg")));
    EXPECT_FALSE(IsReadablePicture(QStringLiteral("folder.jpg")));

    writeFileBytes(QStringLiteral("photo.png"), m_jpeg);
    EXPECT_EQ(LoadPicture(QStringLiteral("photo.png")).size(), QSize(640, 480));

    QImage png(20, 10, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QStringLiteral("real.jpg"), "PNG"));
    EXPECT_EQ(LoadPicture(QStringLiteral("real.jpg")).size(), QSize(20, 10));
}

TEST_F(PictureFileTest, BytesAfterTheEndMarkerAreAccepted)
{
    writeFileBytes(
        QStringLiteral("tail.jpg"), m_jpeg + QByteArray(300, '\0') + QByteArray("trailer"));
    EXPECT_EQ(LoadPicture(QStringLiteral("tail.jpg")).size(), QSize(640, 480));
}

TEST_F(PictureFileTest, LargeCameraPhotoDecodesInFull)
{
    // 8000 by 6000 needs 183 MiB decoded, above Qt's default limit of 128 MB.
    writeFileBytes(QStringLiteral("big.jpg"), makeJpeg(8000, 6000, 50));
    EXPECT_EQ(LoadPicture(QStringLiteral("big.jpg")).size(), QSize(8000, 6000));
}

namespace {

// A small real JPEG whose frame header is made to declare width by height pixels: a few hundred
// bytes that a decoder without a limit takes for a huge picture.
QByteArray makeDecodeBomb(int width, int height, bool progressive)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    // The marker sought depends on progressive; if it is absent the bytes come back empty, which
    // the caller rejects.
    const qsizetype at = bytes.indexOf(QByteArray("\xFF") + char(progressive ? 0xC2 : 0xC0));
    if (at < 0)
        return {};
    // Height goes into bytes 5 and 6 after the marker and width into 7 and 8, each big-endian:
    // 60000 becomes 0xEA 0x60.
    bytes[at + 5] = char(height >> 8);
    bytes[at + 6] = char(height & 0xFF);
    bytes[at + 7] = char(width >> 8);
    bytes[at + 8] = char(width & 0xFF);
    return bytes;
}

qint64 peakResidentKb()
{
    // On Linux ru_maxrss is the process's peak resident size in kilobytes and never falls, so two
    // readings differ only by growth of that peak.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The boundary is a pixel count: 12000 by 10000 is 120,000,000 pixels and passes, while one more
// row, 120,012,000, is rejected; an empty QSize declares nothing and is not rejected.
TEST(PixelLimit, CameraPhotosUpTo100MegapixelsPassAndBiggerHeadersDoNot)
{
    const struct {
        QSize size;
        bool tooMany;
    } cases[] = {
        { QSize(6000, 4000), false }, { QSize(11648, 8736), false }, // the 100-megapixel cameras
        { QSize(12000, 10000), false }, // the limit itself
        { QSize(12000, 10001), true }, { QSize(30000, 30000), true }, { QSize(65535, 65535), true },
        { QSize(), false }, // no size told: the decoder's own limit decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeclaresTooManyPixels(c.size), c.tooMany)
            << c.size.width() << "x" << c.size.height();
}

// A progressive JPEG makes its decoder hold the coefficients of every declared pixel, whatever
// size it is decoded to: 282 bytes declaring 60000 by 60000 took about 7 GB and 78 s.
TEST_F(PictureFileTest, DecodeBombIsNoPictureAndCostsNoMemory)
{
    for (const bool progressive : { true, false }) {
        for (const QSize declared :
            { QSize(12000, 10001), QSize(30000, 30000), QSize(60000, 60000) }) {
            const QByteArray bomb
                = makeDecodeBomb(declared.width(), declared.height(), progressive);
            ASSERT_FALSE(bomb.isEmpty());
            ASSERT_LT(bomb.size(), 1000);
            writeFileBytes(QStringLiteral("bomb.jpg"), bomb);
            // Proves the forged header is what a reader sees, so a null load below cannot come
            // from a failed forgery.
            ASSERT_EQ(QImageReader(QStringLiteral("bomb.jpg")).size(), declared);
            const qint64 before = peakResidentKb();
            EXPECT_TRUE(LoadPicture(QStringLiteral("bomb.jpg"), QSize(300, 189)).isNull());
            EXPECT_TRUE(LoadPicture(QStringLiteral("bomb.jpg")).isNull());
            EXPECT_FALSE(IsReadablePicture(QStringLiteral("bomb.jpg")));
            // The peak of the whole process: a decode of any of these would raise it by
            // hundreds of megabytes.
            EXPECT_LT(peakResidentKb() - before, 20 * 1024)
                << declared.width() << "x" << declared.height() << " progressive " << progressive;
        }
    }
}

// What one received photo costs the station's memory while it is decoded for the thumbnail and
// the preview (the mover's DecodePhoto, frame 1590 by 590), and what stays afterwards: camera
// photos up to 100 megapixels, baseline and progressive, and "decode bombs", files of a few
// hundred bytes whose header declares a huge picture. Each case runs in a child process of its
// own, so that its peak is its own. Columns: the peak above the child's start, what stays after
// the decode, and whether the photo showed. The rows marked "Qt alone" decode with
// QImageReader directly: no pixel limit, no return of freed memory; they show what the limit
// and the return are for. No protocol pauses are involved.

#include "platform/FreeMemory.h"
#include "store/PictureFiles.h"
#include "views/DecodedPhoto.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

qint64 residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) / 1024 : 0;
}

qint64 peakKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QByteArray encode(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A photo-like picture: smooth gradients with some detail, so that it compresses like one.
QByteArray makePhoto(int width, int height, bool progressive)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) & 0x3F) + 96);
    }
    return encode(image, progressive);
}

// A small real JPEG whose frame header is made to declare width by height pixels.
QByteArray makeBomb(int width, int height, bool progressive)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes = encode(image, progressive);
    const char sof = progressive ? char(0xC2) : char(0xC0);
    const qsizetype at = bytes.indexOf(QByteArray("\xFF") + sof);
    if (at < 0)
        return {};
    bytes[at + 5] = char(height >> 8);
    bytes[at + 6] = char(height & 0xFF);
    bytes[at + 7] = char(width >> 8);
    bytes[at + 8] = char(width & 0xFF);
    return bytes;
}

// Runs decode in a child process and prints its row.
void measure(const char* what, qint64 fileBytes, const std::function<bool()>& decode)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const qint64 start = residentKb();
        QElapsedTimer timer;
        timer.start();
        const bool shown = decode();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const qint64 peak = peakKb() - start;
        const qint64 after = residentKb() - start;
        std::printf("| %-44s | %10lld | %9.1f | %9.1f | %8.0f | %-5s |\n", what,
            static_cast<long long>(fileBytes), double(peak) / 1024, double(after) / 1024, ms,
            shown ? "yes" : "no");
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    struct Photo {
        const char* name;
        int width;
        int height;
        bool progressive;
        bool bomb;
    };
    const Photo photos[] = {
        { "24 MP baseline (6000 x 4000)", 6000, 4000, false, false },
        { "24 MP progressive", 6000, 4000, true, false },
        { "100 MP baseline (11648 x 8736)", 11648, 8736, false, false },
        { "100 MP progressive", 11648, 8736, true, false },
        { "bomb at the limit, progressive (12000 x 10000)", 12000, 10000, true, true },
        { "bomb above the limit, progressive (12000 x 10001)", 12000, 10001, true, true },
        { "bomb 30000 x 30000 progressive", 30000, 30000, true, true },
        { "bomb 60000 x 60000 progressive", 60000, 60000, true, true },
        { "bomb 60000 x 60000 baseline", 60000, 60000, false, true },
    };
    std::printf("Pixel limit: %lld pixels. Protocol pauses: not involved.\n\n",
        static_cast<long long>(kMaxPicturePixels));
    std::printf("| %-44s | %10s | %9s | %9s | %8s | %-5s |\n", "photo", "file bytes", "peak MB",
        "after MB", "ms", "shown");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", QByteArray(46, '-').constData(),
        QByteArray(12, '-').constData(), QByteArray(11, '-').constData(),
        QByteArray(11, '-').constData(), QByteArray(10, '-').constData(),
        QByteArray(7, '-').constData());
    const QSize frame(1590, 590);
    for (const Photo& photo : photos) {
        const QByteArray bytes = photo.bomb
            ? makeBomb(photo.width, photo.height, photo.progressive)
            : makePhoto(photo.width, photo.height, photo.progressive);
        vt::ReturnFreeMemory(); // the children start from a small parent
        const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(photo.name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        measure(
            photo.name, bytes.size(), [&] { return !DecodePhoto(path, frame, true)->isNull(); });
        // What the limit and the return of freed memory prevent; the 60000 by 60000 files
        // would take gigabytes and minutes this way.
        if (photo.width < 60000 && (photo.progressive || !photo.bomb)) {
            const QByteArray label = QByteArray(photo.name).left(34) + " (Qt alone)";
            measure(label.constData(), bytes.size(), [&] {
                QImageReader::setAllocationLimit(1024);
                QImageReader reader(path);
                reader.setScaledSize(PreviewDecodeSize(QImageReader(path).size(), frame));
                return !reader.read().isNull();
            });
        }
    }
    return 0;
}

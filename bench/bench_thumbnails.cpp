// Thumbnail and preview costs for a 24-megapixel camera photo: decode straight to 300 by 189
// against a full decode and a resize, the memory one thumbnail holds in the strip, and the
// time the window's thread spends on ShowPicture. Runs offscreen on a 1920 by 1080 screen.

#include "BenchWindow.h"
#include "core/MemoryViews.h"
#include "core/StationCore.h"
#include "store/PictureFiles.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "views/ThumbnailStrip.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Runs the closure the given number of times and returns the mean in milliseconds; any first-run
// cost is spread over the runs.
double averageMs(int runs, const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        run();
    return double(timer.nsecsElapsed()) / 1e6 / runs;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is resident pages; times the page size gives bytes. Returns 0 when
    // the file is missing, so a difference then reads as zero.
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

void row(const char* what, double value, const char* unit)
{
    std::printf("| %-56s | %12.2f %-5s |\n", what, value, unit);
}

} // namespace

int main(int argc, char** argv)
{
    bench::CWindowBenchApp app(argc, argv);
    if (!app.isValid())
        return 1;
    const QTemporaryDir& dir = app.dir();

    const QString photo = dir.filePath(QStringLiteral("IMG_0001.JPG"));
    {
        const QByteArray jpeg = bench::makePhotoJpeg(6000, 4000, 12345);
        QFile file(photo);
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
            return 1;
        std::printf("24-megapixel test photo: 6000 x 4000, %.1f MB\n\n", jpeg.size() / 1048576.0);
    }

    std::printf("| %-56s | %18s |\n", "measurement", "value");
    std::printf("|%s|%s|\n", std::string(58, '-').c_str(), std::string(20, '-').c_str());

    QImage thumbnail;
    const double scaledDecodeMs = averageMs(5, [&] { thumbnail = MakeThumbnailImage(photo); });
    row("thumbnail: MakeThumbnailImage (scaled decode)", scaledDecodeMs, "ms");
    const double fullDecodeMs = averageMs(3, [&] {
        const QImage full = LoadPicture(photo);
        // The aspect ratio is ignored, so both ways produce the same 300 by 189 image and the
        // times compare like for like.
        thumbnail = full.scaled(300, 189, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    });
    row("thumbnail: full decode + scaled(300,189, smooth)", fullDecodeMs, "ms");
    // Above 1 means the scaled decode is faster: 40 ms against 400 ms prints 10.
    row("  speed-up of the scaled decode", fullDecodeMs / scaledDecodeMs, "x");

    CMemoryViews memoryViews;
    CStationCore core(&memoryViews);
    QWidget window;
    window.resize(1920, 1080);
    CPhotoViews views(core, &window);
    views.thumbnailStrip()->setGeometry(0, 850, 1920, 210);
    views.previewFrame()->setGeometry(310, 70, 1600, 760);
    views.pictureInfo()->setGeometry(10, 532, 290, 300);
    window.show();
    // Lets the show take effect before anything is measured.
    QCoreApplication::processEvents();

    constexpr int kThumbnails = 10000;
    // One decoded thumbnail is reused for all 10,000, so the append time holds no decoding.
    const QImage strip = MakeThumbnailImage(photo);
    const qint64 before = residentBytes();
    QElapsedTimer appendTimer;
    appendTimer.start();
    for (int i = 0; i < kThumbnails; ++i)
        views.AppendThumbnail(
            strip, dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))));
    const double appendMs = double(appendTimer.nsecsElapsed()) / 1e6 / kThumbnails;
    appendTimer.restart();
    // Processing events, scrolling to the end and grabbing the window force the layout and first
    // paint that the appends left pending.
    QCoreApplication::processEvents();
    views.thumbnailStrip()->scrollToBottom();
    window.grab();
    const double layoutMs = double(appendTimer.nsecsElapsed()) / 1e6;
    const qint64 after = residentBytes();
    const auto* stripWidget = static_cast<const CThumbnailStrip*>(views.thumbnailStrip());
    row("strip: AppendThumbnail on the window's thread, each", appendMs, "ms");
    row("strip: layout and first paint of all items", layoutMs, "ms");
    // The difference in resident size also takes in whatever else the heap did meanwhile.
    row("strip: resident memory per thumbnail (10,000 appended)",
        double(after - before) / kThumbnails / 1024, "KB");
    row("strip: stored image per thumbnail (JPEG, quality 85)",
        double(stripWidget->imageListBytes()) / kThumbnails / 1024, "KB");
    // 300 × 189 × 4 = 226,800 bytes, about 221.5 KB.
    row("  a decoded 300 x 189 x 32-bit image, for comparison", 300.0 * 189 * 4 / 1024, "KB");
    row("strip: resident memory of all 10,000 thumbnails", double(after - before) / 1048576, "MB");

    const double showMs = averageMs(3, [&] { views.ShowPicture(photo); });
    row("preview: ShowPicture (decode for a 1920 x 1080 screen)", showMs, "ms");
    const double showPaintMs = averageMs(3, [&] {
        views.ShowPicture(photo);
        views.previewFrame()->grab();
    });
    row("preview: ShowPicture + first paint at 1600 x 760", showPaintMs, "ms");
    // Grabbing again at an unchanged size measures the repaint alone.
    const double repaintMs = averageMs(10, [&] { views.previewFrame()->grab(); });
    row("preview: repaint at the same size", repaintMs, "ms");
    const double fullShowMs = averageMs(3, [&] {
        const QImage full = LoadPicture(photo);
        // For 6000 by 4000 the height limits the scale to 740/4000, giving 1110 by 740.
        const QImage fitted = full.scaled(1580, 740, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        (void)fitted;
    });
    row("  full decode + fit, for comparison", fullShowMs, "ms");
    return 0;
}

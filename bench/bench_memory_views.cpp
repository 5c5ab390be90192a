// Memory the in-memory views hold per received photo (a thumbnail and a preview each), in the
// recording mode of the tests and the counting mode of vantego-headless: resident set size
// (VmRSS of /proc/self/status) before and after 2,000 and 20,000 photos.
#include "core/MemoryViews.h"

#include <QFile>
#include <cstdio>

namespace {

// Resident set size in KiB, or -1.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void run(CMemoryViews::Mode mode, const char* name, int photos)
{
    CMemoryViews views(mode);
    int lines = 0;
    views.setObserver([&lines](const QString&) { ++lines; });
    const long before = residentKiB();
    for (int i = 0; i < photos; ++i) {
        const QString path = QStringLiteral("/home/station/photos/2025-03-05/IMG_%1.JPG")
                                 .arg(i, 6, 10, QLatin1Char('0'));
        views.MakeThumbnail(path);
        views.ShowPicture(path);
    }
    const long after = residentKiB();
    std::printf("%-9s %6d photos: VmRSS %7ld KiB -> %7ld KiB, %6.0f bytes per photo\n", name,
        photos, before, after, double(after - before) * 1024.0 / photos);
}

} // namespace

int main()
{
    // Counting first: memory the recording mode freed would hide its growth otherwise. The
    // first round only warms up the heap.
    run(CMemoryViews::Mode::Counting, "warm-up", 2000);
    for (int photos : { 2000, 20000 })
        run(CMemoryViews::Mode::Counting, "counting", photos);
    for (int photos : { 2000, 20000 })
        run(CMemoryViews::Mode::Recording, "recording", photos);
    return 0;
}

// Time per operation-log entry once the day file already holds 5,000, 10,000 and 50,000
// entries: entries with a clock reading of their own, entries that all read the same
// millisecond (a burst, or a coarse clock), and the first entry after the day file was changed
// behind the log's back (it reads the file's sections again), also with a reading whose name
// and all names after it are taken.
#include "core/OperationLog.h"
#include "platform/Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kMeasured = 1000;

std::atomic<int> g_msOfDay { 0 };

vt::LocalDateTime atMs(int ms)
{
    return { 2025, 3, 5, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 };
}

// A new millisecond per reading.
vt::LocalDateTime nextTime()
{
    return atMs(g_msOfDay++);
}

double microsecondsPerEntry(int entries)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < entries; ++i)
        WriteOperationLog(QStringLiteral("收到新照片:IMG_%1.JPG").arg(i));
    return double(timer.nsecsElapsed()) / 1000.0 / entries;
}

// Gives the day file a new modification time, as an edit by another program would.
bool touch(const QString& file)
{
    // A time of its own each call: two edits within one tick of the file system's clock would
    // leave the same modification time.
    static time_t s_nSeconds = 1000000000;
    const timespec times[2] = { { 0, UTIME_OMIT }, { ++s_nSeconds, 0 } };
    if (::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0)
        return true;
    std::fprintf(stderr, "cannot touch the day file\n");
    return false;
}

bool run(int filled)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())
        || !QDir().mkpath(QStringLiteral("Config/LOG"))) {
        std::fprintf(stderr, "cannot set up a working directory\n");
        return false;
    }
    const QString file = OperationLogFileName(atMs(0));
    const int first = 10 * 3600000; // 10:00:00.000
    g_msOfDay = first;
    vt::SetLocalTimeSource(nextTime);
    microsecondsPerEntry(filled);
    const double ownReading = microsecondsPerEntry(kMeasured);

    // Every reading the same, a burst within one millisecond: each entry takes the next free
    // millisecond after the ones its predecessors took.
    const int burst = g_msOfDay;
    vt::SetLocalTimeSource([burst] { return atMs(burst); });
    const double sameReading = microsecondsPerEntry(kMeasured);
    g_msOfDay += kMeasured; // the names the burst took

    // The file changed behind the log's back: the next entry reads its sections again.
    constexpr int kRereads = 10;
    double reread = 0;
    double rereadAndWalk = 0;
    for (int i = 0; i < kRereads; ++i) {
        vt::SetLocalTimeSource(nextTime);
        if (!touch(file))
            return false;
        reread += microsecondsPerEntry(1);
        // Worse: also a reading whose name and the names of every entry after it are taken,
        // so the entry tries each of them.
        vt::SetLocalTimeSource([first] { return atMs(first); });
        if (!touch(file))
            return false;
        rereadAndWalk += microsecondsPerEntry(1);
    }
    vt::SetLocalTimeSource(nullptr);

    std::printf("%6d entries in the file, us per entry: own reading %7.1f, %d in one "
                "millisecond %7.1f, after a change behind its back %9.1f, and all later "
                "names taken %9.1f\n",
        filled, ownReading, kMeasured, sameReading, reread / kRereads, rereadAndWalk / kRereads);
    return QDir::setCurrent(QDir::tempPath());
}

} // namespace

int main()
{
    for (int filled : { 5000, 10000, 50000 }) {
        if (!run(filled))
            return 1;
    }
    return 0;
}

// Time per operation-log entry once the day file already holds many entries, against the full
// read-and-replace write that a repeated section name takes.
#include "platform/Clock.h"
#include "platform/ProfileFile.h"
#include "core/OperationLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

namespace {

constexpr int kFilled = 5000;
constexpr int kMeasured = 1000;

std::atomic<int> g_tick {0};

// A distinct section name per reading: 10:mm:ss.mmm with two-digit minutes and seconds and
// three-digit milliseconds.
vt::LocalDateTime nextTime()
{
    const int n = g_tick++;
    return {2025, 3, 5, 10, 10 + n / 54000, 10 + (n / 900) % 50, 100 + n % 900};
}

double microsecondsPerEntry(int entries)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < entries; ++i)
        WriteOperationLog(QStringLiteral("收到新照片:IMG_%1.JPG").arg(i));
    return double(timer.nsecsElapsed()) / 1000.0 / entries;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())
        || !QDir().mkpath(QStringLiteral("Config/LOG"))) {
        std::fprintf(stderr, "cannot set up a working directory\n");
        return 1;
    }
    vt::SetLocalTimeSource(nextTime);
    const double filling = microsecondsPerEntry(kFilled);
    const double appended = microsecondsPerEntry(kMeasured);
    // Every reading the same: each entry replaces the first one in place.
    vt::SetLocalTimeSource([] { return vt::LocalDateTime {2025, 3, 5, 10, 10, 10, 100}; });
    const double replaced = microsecondsPerEntry(kMeasured / 10);
    vt::SetLocalTimeSource(nullptr);

    std::printf("first %d entries:               %8.1f us per entry\n", kFilled, filling);
    std::printf("new entry, %d in the file:    %8.1f us per entry\n", kFilled, appended);
    std::printf("repeated section, full rewrite: %8.1f us per entry\n", replaced);
    return 0;
}

#include "platform/Clock.h"

#include "platform/WorkerThreads.h"

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace vt {
namespace {

    struct Seams {
        std::mutex mutex;
        // Whether any seam is installed: the station reads the clock on every exchange, and the
        // common case should cost no lock.
        std::atomic<bool> localTimeSet { false };
        std::atomic<bool> monotonicSet { false };
        std::atomic<bool> pauseSet { false };
        std::function<LocalDateTime()> localTime;
        std::function<qint64()> monotonic;
        std::function<void(int)> pause;
    };

    Seams& seams()
    {
        static Seams s;
        return s;
    }

    template <typename F> F copyOf(F Seams::*member)
    {
        std::lock_guard lock(seams().mutex);
        return seams().*member;
    }

} // namespace

LocalDateTime CurrentLocalTime()
{
    if (seams().localTimeSet)
        if (auto source = copyOf(&Seams::localTime))
            return source();
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return { d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() };
}

int CurrentSecondOfMinute()
{
    if (seams().localTimeSet)
        if (auto source = copyOf(&Seams::localTime))
            return source().second;
    // The second of the local time changes with the second of the system clock; only the zone
    // offset may shift it, and that is looked up once per new second, not on every call.
    thread_local time_t cachedTime = -1;
    thread_local int cachedSecond = 0;
    const time_t now = ::time(nullptr);
    if (now != cachedTime) {
        struct tm parts { };
        ::localtime_r(&now, &parts);
        cachedSecond = parts.tm_sec;
        cachedTime = now;
    }
    return cachedSecond;
}

qint64 MonotonicMs()
{
    if (seams().monotonicSet)
        if (auto source = copyOf(&Seams::monotonic))
            return source();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Pause(int milliseconds)
{
    // A thread whose owner is stopping pauses no more.
    const CStopSignal* stop = CurrentStopSignal();
    if (stop && stop->requested())
        return;
    if (seams().pauseSet) {
        if (auto handler = copyOf(&Seams::pause)) {
            handler(milliseconds);
            return;
        }
    }
    if (milliseconds <= 0)
        return;
    if (stop)
        stop->WaitFor(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetLocalTimeSource(std::function<LocalDateTime()> source)
{
    std::lock_guard lock(seams().mutex);
    seams().localTime = std::move(source);
    seams().localTimeSet = bool(seams().localTime);
}

void SetMonotonicSource(std::function<qint64()> source)
{
    std::lock_guard lock(seams().mutex);
    seams().monotonic = std::move(source);
    seams().monotonicSet = bool(seams().monotonic);
}

void SetPauseHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(seams().mutex);
    seams().pause = std::move(handler);
    seams().pauseSet = bool(seams().pause);
}

} // namespace vt

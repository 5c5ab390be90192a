#include "platform/Clock.h"

#include <QDateTime>
#include <chrono>
#include <mutex>
#include <thread>

namespace vt {
namespace {

struct Seams {
    std::mutex mutex;
    std::function<LocalDateTime()> localTime;
    std::function<qint64()> monotonic;
    std::function<void(int)> pause;
};

Seams& seams()
{
    static Seams* s = new Seams; // never destroyed: detached threads may pause during exit
    return *s;
}

template <typename F>
F copyOf(F Seams::*member)
{
    std::lock_guard lock(seams().mutex);
    return seams().*member;
}

} // namespace

LocalDateTime CurrentLocalTime()
{
    if (auto source = copyOf(&Seams::localTime))
        return source();
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

qint64 MonotonicMs()
{
    if (auto source = copyOf(&Seams::monotonic))
        return source();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Pause(int milliseconds)
{
    if (auto handler = copyOf(&Seams::pause)) {
        handler(milliseconds);
        return;
    }
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetLocalTimeSource(std::function<LocalDateTime()> source)
{
    std::lock_guard lock(seams().mutex);
    seams().localTime = std::move(source);
}

void SetMonotonicSource(std::function<qint64()> source)
{
    std::lock_guard lock(seams().mutex);
    seams().monotonic = std::move(source);
}

void SetPauseHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(seams().mutex);
    seams().pause = std::move(handler);
}

} // namespace vt

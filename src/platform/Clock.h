#pragma once

#include <QtGlobal>
#include <functional>

namespace vt {

// A local wall-clock reading, split the way the log and the name stamps need it.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Safe from any thread.
LocalDateTime CurrentLocalTime();

// The second of the minute (0 to 59) of the local time; cheap enough for every exchange. Safe
// from any thread.
int CurrentSecondOfMinute();

// Milliseconds of a steady clock; only differences mean anything. Safe from any thread.
qint64 MonotonicMs();

// Every fixed pause of the station goes through here. On a thread that belongs to an owner
// (vt::CWorkerThreads, the server thread) it ends at once when the owner stops. Safe from any
// thread.
void Pause(int milliseconds);

// Test seam: replace the clock and the pauses. Install before any worker thread starts and
// reset (pass nullptr) when the test ends.
void SetLocalTimeSource(std::function<LocalDateTime()> source);
void SetMonotonicSource(std::function<qint64()> source);
void SetPauseHandler(std::function<void(int)> handler);

} // namespace vt

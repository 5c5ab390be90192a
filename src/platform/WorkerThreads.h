#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vt {

// The stop of an owner's threads. Once requested, every pause of a thread that belongs to the
// owner (vt::Pause) returns at once, and loops that ask StopRequested() end early. Safe from any
// thread.
class CStopSignal {
public:
    void Request();
    bool requested() const;
    // Waits milliseconds, or less once the stop is requested.
    void WaitFor(int milliseconds) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_bRequested = false;
};

// The stop signal of the calling thread: set for the threads an owner starts; null for others.
const CStopSignal* CurrentStopSignal();
void SetCurrentStopSignal(const CStopSignal* signal);
// True when the calling thread belongs to an owner that is stopping.
bool StopRequested();

// Threads that belong to their owner. Each is joined: by the next Start once it has ended, or by
// StopAndJoin, which first cuts their pauses short. Nothing is detached. Safe from any thread.
class CWorkerThreads {
public:
    CWorkerThreads() = default;
    ~CWorkerThreads() { StopAndJoin(); }
    CWorkerThreads(const CWorkerThreads&) = delete;
    CWorkerThreads& operator=(const CWorkerThreads&) = delete;

    // Runs work on a thread of its own. False, with work not run, once the owner is stopping or
    // when the system cannot make a thread now (resource limits): the caller reports it and goes
    // on.
    bool Start(std::function<void()> work);

    // Requests the stop; every pause of the owner's threads ends at once. Never blocks.
    void RequestStop() { m_stop.Request(); }
    // Requests the stop and joins every thread. Not from one of these threads.
    void StopAndJoin();

    const CStopSignal& stopSignal() const { return m_stop; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void joinEnded(); // under m_mutex

    CStopSignal m_stop;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

} // namespace vt

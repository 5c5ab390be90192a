/*
 * Implements a stop signal that paused threads wait on, which each owned thread finds through a
 * thread-local pointer, and a set of owned threads that are joined later. Start first joins the
 * threads that have finished, and each thread flags itself ended once its work returns.
 * StopAndJoin requests the stop before joining, so waits in WaitFor end early.
 */
#include "platform/WorkerThreads.h"

#include <chrono>
#include <system_error>

namespace vt {

namespace {

    const CStopSignal*& threadStopSignal()
    {
        // Each thread has its own pointer, which stays null unless CWorkerThreads started that
        // thread.
        thread_local const CStopSignal* signal = nullptr;
        return signal;
    }

} // namespace

void CStopSignal::Request()
{
    {
        std::lock_guard lock(m_mutex);
        m_bRequested = true;
    }
    m_changed.notify_all();
}

bool CStopSignal::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_bRequested;
}

void CStopSignal::WaitFor(int milliseconds) const
{
    std::unique_lock lock(m_mutex);
    // The predicate covers spurious wakeups and also a Request made before the wait began.
    m_changed.wait_for(
        lock, std::chrono::milliseconds(milliseconds), [this] { return m_bRequested; });
}

const CStopSignal* CurrentStopSignal()
{
    return threadStopSignal();
}

void SetCurrentStopSignal(const CStopSignal* signal)
{
    threadStopSignal() = signal;
}

bool StopRequested()
{
    const CStopSignal* signal = threadStopSignal();
    return signal && signal->requested();
}

bool CWorkerThreads::Start(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    joinEnded();
    // StopAndJoin requests the stop before it takes the mutex, so a Start that comes after it sees
    // the request here and adds no thread.
    if (m_stop.requested())
        return false;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, ended, work = std::move(work)] {
            SetCurrentStopSignal(&m_stop);
            work();
            *ended = true;
        });
        m_workers.push_back({ std::move(thread), std::move(ended) });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CWorkerThreads::joinEnded()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (*it->ended) {
            // This join returns almost at once, because the thread has already finished its work.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void CWorkerThreads::StopAndJoin()
{
    m_stop.Request();
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        // Moving the list out lets the joins run without holding the mutex, so a concurrent Start
        // returns false instead of blocking.
        workers.swap(m_workers);
    }
    for (Worker& worker : workers)
        worker.thread.join();
}

} // namespace vt

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vt {

// One background thread that runs the jobs posted to it, one at a time, in order. Its hand-over
// is plain standard-library locking, so thread checkers see every job's data handed across.
class CSerialWorker {
public:
    CSerialWorker() = default;
    // Drops the jobs not started yet and waits for the running one.
    ~CSerialWorker();
    CSerialWorker(const CSerialWorker&) = delete;
    CSerialWorker& operator=(const CSerialWorker&) = delete;

    // Queues a job; the thread starts with the first one. False, with the job dropped, when no
    // thread can be made. Safe from any thread.
    bool post(std::function<void()> job);
    // Drops the jobs not started yet. Safe from any thread.
    void clear();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_bStopping = false;
    std::thread m_thread;
};

} // namespace vt

/*
 * Runs jobs on one std::thread that post creates on its first call; the thread takes jobs from a
 * deque guarded by one mutex and condition variable. The destructor empties the queue, sets the
 * stop flag and joins the thread.
 */
#include "platform/SerialWorker.h"

#include <system_error>

namespace vt {

CSerialWorker::~CSerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.clear();
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CSerialWorker::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        try {
            // The thread is made under the lock, so two first posts cannot both start one.
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
}

void CSerialWorker::clear()
{
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

void CSerialWorker::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
            // Stopping wins over any queued job, so the destructor waits only for the job already
            // running.
            if (m_bStopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job runs outside the lock, so post and clear never wait for it to finish.
        job();
    }
}

} // namespace vt

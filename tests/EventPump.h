#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

// Runs this thread's events until the predicate holds or the deadline passes: worker threads
// wait for this thread (the window's or the console's) to carry out their requests.
inline bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

// Runs work on a thread of its own (a client talking to the station) while this thread keeps
// serving events; every blocking step of work has its own deadline.
template <typename Fn>
auto runWhilePumping(Fn work, std::chrono::milliseconds deadline = std::chrono::seconds(30))
    -> decltype(work())
{
    auto result = std::async(std::launch::async, std::move(work));
    pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        deadline);
    return result.get();
}

#pragma once

#include "TestSupport.h"

#include <QApplication>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

// The one QApplication of a widget test program; lives until the process ends.
inline QApplication& testApplication()
{
    static int argc = 1;
    static char name[] = "VantegoTransmission";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv);
    return *application;
}

// Runs the window's events until the predicate holds or the deadline passes: worker threads
// wait for the window's thread to carry out their view requests.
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

// Runs work on a thread of its own (a client talking to the station) while the window's thread
// keeps serving view requests; every blocking step of work has its own deadline.
template <typename Fn> auto runWhilePumping(Fn work) -> decltype(work())
{
    auto result = std::async(std::launch::async, std::move(work));
    pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30));
    return result.get();
}

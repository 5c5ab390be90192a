#pragma once

#include "EventPump.h"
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

// vantego-headless: the station without a window. It runs in the current directory like the
// window, lists its own addresses, switches connections on at once, admits clients by their
// rows, runs the 500 ms tick, echoes every operation-log entry on standard output and ends on
// SIGINT or SIGTERM, after stopping the station and joining its threads.

#include "HeadlessOptions.h"
#include "core/ClientStates.h"
#include "core/MemoryViews.h"
#include "core/OperationLog.h"
#include "platform/LocalAddresses.h"
#include "server/Station.h"
#include "store/PictureFiles.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

std::mutex g_csOutput;

// Safe from any thread.
void printLine(const QString& line)
{
    std::lock_guard lock(g_csOutput);
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const HeadlessStart start = PrepareHeadlessStart(QCoreApplication::arguments());
        start != HeadlessStart::Run)
        return HeadlessExitStatus(start);

    ConfigurePictureDecoding();

    CMemoryViews views(CMemoryViews::Mode::Counting); // runs for days: counts, not every photo
    views.setObserver(printLine);
    for (const QString& address : vt::LocalIPv4Addresses())
        views.AppendClientRow(address, ClientState::Local);

    CStation station(&views);
    station.LoadSettings();
    SetOperationLogEcho(printLine);

    station.RecordStart();

    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&station] {
        station.RecordClose();
        QCoreApplication::quit(); // main then stops the station and joins its threads
    });

    station.TurnOn();
    // A station that cannot listen must say so and stop, not run on looking healthy while its
    // clients go elsewhere.
    const ListenerStatus listener = station.server().WaitForListenerStatus(10000);
    if (listener.state == ListenerState::Failed) {
        std::fprintf(stderr, "vantego-headless: cannot listen on port %u: %s\n",
            unsigned(listener.port), std::strerror(listener.error));
        station.RecordClose();
        return 1; // the station's destructor joins its threads
    }

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&station] { station.OnTimerTick(); });
    tick.start(500);

    const int status = app.exec();
    tick.stop();
    station.Stop();
    std::fflush(stdout);
    return status;
}

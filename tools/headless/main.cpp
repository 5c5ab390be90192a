// vantego-headless: the station without a window. It runs in the current directory like the
// window, lists its own addresses, switches connections on at once, admits clients by the
// station's client list, runs the 500 ms tick, prints every operation-log entry and every alert
// on standard output (an observer of the station's events, printing on the main thread) and
// ends on SIGINT or SIGTERM, after stopping the station and joining its threads. Standard
// output carries only its start line, the operation log and the alerts (CAlerts, which also
// runs the event command), so that the journal of the service reads like the log, with the
// alerts at their priorities; under systemd it reports ready once it listens and keeps the
// service's watchdog fed from its tick.

#include "HeadlessOptions.h"
#include "OutputLines.h"
#include "SystemdNotifier.h"
#include "console/Alerts.h"
#include "console/WebConsole.h"
#include "core/OperationLog.h"
#include "platform/LocalAddresses.h"
#include "server/ClientSession.h"
#include "server/Station.h"
#include "store/PictureFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// The settings in force, for the first line of the journal: where clients reach the station and
// where their photos end up.
QString StartLine(CSettingsInForce& settings, const CWebConsole* console)
{
    const QByteArray bind = settings.m_bindAddress.get();
    QString address = bind.isEmpty() ? QStringLiteral("0.0.0.0 (all interfaces")
                                     : QString::fromLatin1(bind) + QStringLiteral(" (");
    const QStringList local = vt::LocalIPv4Addresses();
    address += local.isEmpty()
        ? QStringLiteral("; no network address yet)")
        : QStringLiteral("; this machine: ") + local.join(QStringLiteral(", ")) + QLatin1Char(')');
    const QString saveFolder = settings.m_strSourcePath.get();
    QString consoleText = QStringLiteral("off");
    if (console) {
        const QString host = !bind.isEmpty() ? QString::fromLatin1(bind)
            : local.isEmpty()                ? QStringLiteral("127.0.0.1")
                                             : local.constFirst();
        consoleText = console->UrlFor(host) + QStringLiteral(" (key: vantego-headless --show-key)");
    }
    return QStringLiteral(
        "vantego-headless " VT_VERSION " in %1: address %2, port %3, rate %4 bytes, "
        "save folder %5, web console %6")
        .arg(QDir::currentPath(), address)
        .arg(settings.m_nPort & 0xFFFF)
        .arg(EffectiveReceiveSize(settings.m_nRecvSize))
        .arg(saveFolder.isEmpty() ? QStringLiteral("none (photos stay in image/)") : saveFolder,
            consoleText);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareStandardStreams();
    UseJournalPrioritiesWhenOutputIsTheJournal();
    QCoreApplication app(argc, argv);
    if (const HeadlessStart start = PrepareHeadlessStart(QCoreApplication::arguments());
        start != HeadlessStart::Run)
        return HeadlessExitStatus(start);

    ConfigurePictureDecoding();

    CSilentViews views;
    CStation station(&views);
    station.LoadSettings();
    // The console is a window onto the station, not part of it: a console that cannot listen
    // is reported, and the station runs on without it.
    QString consoleError;
    std::unique_ptr<CWebConsole> console = StartWebConsole(station, &consoleError);
    if (!consoleError.isEmpty())
        std::fprintf(stderr, "vantego-headless: %s\n", consoleError.toLocal8Bit().constData());
    PrintOutputLine(StartLine(station.settings(), console.get()));

    // The log's lines and the alerts, printed on this thread: no worker waits for standard
    // output.
    CPostedObserver printer(&app, [](const StationEvent& event) {
        if (event.kind == StationEventKind::LogEntry)
            PrintOutputLine(event.text);
        else if (event.kind == StationEventKind::Alert)
            PrintOutputLine(QStringLiteral("警报 %1:%2").arg(event.alert, event.text),
                AlertSeverityOf(event.alert) == AlertSeverity::Error ? LinePriority::Error
                                                                     : LinePriority::Warning);
    });
    CStationSubscription printing(station.events(), &printer);
    CAlerts alerts(station, LoadAlertSettings());
    // The alerts of the station's last moments: printed, their commands given a little time.
    const auto finishAlerts = [&alerts] {
        QCoreApplication::sendPostedEvents(); // to the alerts
        QCoreApplication::sendPostedEvents(); // their lines
        alerts.commands().WaitForAll(3000);
    };
    station.ListLocalAddresses();

    station.RecordStart();

    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    CSystemdNotifier systemd;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&station, &systemd] {
        systemd.Stopping();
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
        alerts.CheckListener();
        station.RecordClose();
        console.reset();
        station.Stop();
        finishAlerts();
        std::fflush(stderr);
        return 1;
    }

    // Units ordered after the service start once it takes connections; a listener that is
    // still not open leaves the start to systemd's start timeout.
    if (listener.state == ListenerState::Listening)
        systemd.Ready(QStringLiteral("listening on port %1").arg(listener.port));

    // The watchdog's keep-alive rides on the station's own tick: a tick that hangs is a station
    // that hangs.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&station, &systemd] {
        station.OnTimerTick();
        systemd.KeepAlive();
    });
    tick.start(500);

    const int status = app.exec();
    tick.stop();
    console.reset();
    station.Stop();
    finishAlerts();
    std::fflush(stdout);
    return status;
}

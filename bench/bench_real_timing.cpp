// Real timing: the real vantego-send against the real vantego-headless over loopback, with the
// protocol's fixed pauses on, beside the floor those pauses set for the same photos plus the
// time a bare blocking send/recv loop takes for the same data pieces.
//
// The fixed pauses on a sending client's path: the admission decision (100 + 100 ms) once per
// session; per photo "create" (50 ms after), "Pic_byte" (500 ms before and after), the hand-over
// to the mover (300 ms after), the mover's own pause before its move (100 ms; the session waits
// for the move's outcome) and "pic_ok" (500 ms before and after). The mover's later pauses run
// while the session pauses around "pic_ok"; the 300 ms after "Di" come after the client is done.
//
// Usage: bench_real_timing [repeats [console viewers]]   (default 3 and 0)
// With viewers, bench/console_load.py logs that many into the station's web console, each with a
// WebSocket open and the snapshot, thumbnail and preview asked for twice a second.

#include "BenchLoop.h"
#include "BenchPhotos.h"
#include "Loopback.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const QString kStation = QStringLiteral(VT_HEADLESS_PATH);
const QString kSender = QStringLiteral(VT_SEND_PATH);

constexpr int kAdmissionMs = 200;
constexpr int kPerPhotoMs = 50 + 500 + 500 + 300 + 100 + 500 + 500;

// One run: a fresh station folder, the station started, the photos sent by one vantego-send.
// Milliseconds the sender took, or -1 when it failed or a photo did not arrive byte for byte.
// consoleViewers > 0: that many viewers load the station's web console meanwhile
// (bench/console_load.py).
double timeOneRun(const QList<QByteArray>& photos, int rate, int consoleViewers)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return -1;
    for (const char* folder : { "Config/LOG", "image", "addprint", "save", "send" })
        QDir(dir.path()).mkpath(QString::fromLatin1(folder));
    const int probe = vt::OpenListener("127.0.0.1", 0);
    const quint16 port = vt::LocalPort(probe);
    const int consoleProbe = vt::OpenListener("127.0.0.1", 0);
    const quint16 consolePort = vt::LocalPort(consoleProbe);
    vt::CloseSocket(probe);
    vt::CloseSocket(consoleProbe);
    {
        QFile settings(dir.filePath(QStringLiteral("Config/SourcePath.ini")));
        if (!settings.open(QIODevice::WriteOnly))
            return -1;
        settings.write(QStringLiteral("[Socket]\nport=%1\nbyte=%2\n[SourcePath]\nPath=%3\n")
                           .arg(port)
                           .arg(rate)
                           .arg(dir.filePath(QStringLiteral("save")))
                           .toUtf8());
    }
    QStringList arguments { QStringLiteral("-p"), QString::number(port), QStringLiteral("-r"),
        QString::number(rate), QStringLiteral("-t"), QStringLiteral("600"),
        QStringLiteral("127.0.0.1") };
    for (int i = 0; i < photos.size(); ++i) {
        const QString path
            = dir.filePath(QStringLiteral("send/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(photos[i]) != photos[i].size())
            return -1;
        arguments << path;
    }

    QProcess station;
    station.setWorkingDirectory(dir.path());
    station.setStandardOutputFile(QProcess::nullDevice());
    // The web console is on, as it is by default, on a port of its own.
    station.start(kStation, { QStringLiteral("--http-port"), QString::number(consolePort) });
    double ms = -1;
    QProcess load;
    if (station.waitForStarted(5000)) {
        QElapsedTimer waited;
        waited.start();
        while ((!IsListeningOn(port) || !IsListeningOn(consolePort)) && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (consoleViewers > 0) {
            QFile keyFile(dir.filePath(QStringLiteral("Config/ConsoleKey.txt")));
            const QString key = keyFile.open(QIODevice::ReadOnly)
                ? QString::fromLatin1(keyFile.readAll().trimmed())
                : QString();
            load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            load.start(QStringLiteral("python3"),
                { QStringLiteral(VT_CONSOLE_LOAD_SCRIPT), QStringLiteral("--port"),
                    QString::number(consolePort), QStringLiteral("--key"), key,
                    QStringLiteral("--clients"), QString::number(consoleViewers) });
            load.waitForStarted(5000);
            // Every viewer logged in and watching before the photos start.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        QProcess sender;
        sender.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        sender.start(kSender, arguments);
        if (sender.waitForFinished(20 * 60 * 1000) && sender.exitStatus() == QProcess::NormalExit
            && sender.exitCode() == 0)
            ms = double(clock.nsecsElapsed()) / 1e6;
        else
            std::fprintf(
                stderr, "vantego-send failed: %s\n", sender.readAllStandardError().constData());
        if (load.state() != QProcess::NotRunning) {
            load.terminate(); // SIGTERM: it prints what it did
            if (!load.waitForFinished(5000))
                load.kill();
            std::fprintf(stderr, "%s", load.readAllStandardOutput().constData());
        }
        station.terminate();
        if (!station.waitForFinished(5000)) {
            station.kill();
            station.waitForFinished(5000);
        }
    }
    for (int i = 0; ms >= 0 && i < photos.size(); ++i) {
        QFile saved(
            dir.filePath(QStringLiteral("save/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))));
        if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != photos[i]) {
            std::fprintf(stderr, "photo %d did not arrive byte for byte\n", i);
            ms = -1;
        }
    }
    return ms;
}

struct Case {
    int photos;
    qint64 bytes;
    int rate;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int consoleViewers = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const Case cases[] = { { 10, 3000000, 1024 }, { 10, 3000000, 65536 }, { 1, 100000, 64 } };

    std::printf("Real timing over loopback, the protocol's pauses ON: vantego-send against "
                "vantego-headless with its web console on; %d viewers loading the console; %d "
                "runs each; load before: %s\n\n",
        consoleViewers, repeats, qPrintable(bench::loadText()));
    std::printf("| photos | rate | sender's time min | median | fixed-pause floor | bare transfer "
                "(least) | floor + bare | median / (floor + bare) | median / floor |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    for (const Case& c : cases) {
        QList<QByteArray> photos;
        qint64 total = 0;
        for (int i = 0; i < c.photos; ++i) {
            photos << bench::makeJpegOfAbout(c.bytes, quint32(i + 1));
            total += photos.last().size();
        }
        std::vector<double> real;
        std::vector<double> bare;
        for (int run = 0; run < repeats; ++run) {
            const double ms = timeOneRun(photos, c.rate, consoleViewers);
            if (ms < 0)
                ++failures;
            else
                real.push_back(ms);
            double bareMs = 0;
            for (const QByteArray& photo : photos)
                bareMs += bench::bareDataPhaseMs(photo, c.rate);
            bare.push_back(bareMs);
        }
        const auto r = bench::minMedian(real);
        const auto b = bench::minMedian(bare);
        const double floorMs = kAdmissionMs + double(c.photos) * kPerPhotoMs;
        const QString what = c.photos == 1 ? QStringLiteral("1 of %1").arg(bench::sizeText(total))
                                           : QStringLiteral("%1 of %2 MB (%3 MB)")
                                                 .arg(c.photos)
                                                 .arg(double(c.bytes) / 1e6, 0, 'f', 0)
                                                 .arg(double(total) / 1e6, 0, 'f', 1);
        // The least bare time: the loop's own cost, with the least of the machine's other load.
        std::printf("| %s | %d | %.2f s | %.2f s | %.2f s | %.3f s | %.2f s | %.3f | %.3f |\n",
            qPrintable(what), c.rate, r.min / 1000.0, r.median / 1000.0, floorMs / 1000.0,
            b.min / 1000.0, (floorMs + b.min) / 1000.0, r.median / (floorMs + b.min),
            r.median / floorMs);
        std::fflush(stdout);
    }
    std::printf("\nLoad after: %s. Floor: %d ms per session + %d ms per photo of fixed pauses.\n",
        qPrintable(bench::loadText()), kAdmissionMs, kPerPhotoMs);
    return failures == 0 ? 0 : 1;
}

// Real timing over real links: the real vantego-send against the real vantego-headless, with
// the protocol's fixed pauses on, over loopback and over an emulated Ethernet link (two network
// namespaces joined by a veth pair, each end shaped by tbf to 100 Mbit/s or 1 Gbit/s, MTU
// 1500), beside the fixed-pause floor plus the bare transfer of the same pieces over the same
// link. Rows: clients whose pieces are the rate, clients whose pieces are half of it, and a
// strict client that reads exactly one reply per piece (it fails a run when it falls out of
// step).
//
// The floor per run: the admission decision (200 ms) once, and per photo "create" (50 ms
// after), "Pic_byte" (500 ms before and after), the hand-over to the mover (300 ms after), the
// mover's own pause before its move (100 ms) and "pic_ok" (500 ms before and after).
//
// Usage: bench_emulated_link [--runs N] [--only LINK:RATE[:PIECE]] [--station PATH]
//   LINK is loopback, 100mbit or 1gbit; PIECE defaults to RATE; "strict" as PIECE runs the
//   strict client. --station runs another build of vantego-headless.
// Needs root (network namespaces) for the emulated links; they are skipped otherwise.

#include "BenchLoop.h"
#include "BenchPhotos.h"
#include "EmulatedLink.h"
#include "Loopback.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr int kAdmissionMs = 200;
constexpr int kPerPhotoMs = 50 + 500 + 500 + 300 + 100 + 500 + 500;
constexpr int kPhotos = 10;
constexpr qint64 kPhotoBytes = 3000000;

QString g_station = QStringLiteral(VT_HEADLESS_PATH);
const QString kSender = QStringLiteral(VT_SEND_PATH);

// Where the programs run: loopback, or the two sides of an emulated link.
struct Network {
    QString name;
    std::unique_ptr<CEmulatedLink> link; // none for loopback

    QString stationAddress() const
    {
        return link ? QString::fromLatin1(CEmulatedLink::kStationAddress)
                    : QStringLiteral("127.0.0.1");
    }
    void start(QProcess& process, CEmulatedLink::Side side, const QString& program,
        const QStringList& arguments) const
    {
        if (link)
            process.start(CEmulatedLink::ipProgram(), link->command(side, program, arguments));
        else
            process.start(program, arguments);
    }
};

bool listening(qint64 pid, quint16 port)
{
    return IsListeningOnIn(QString::number(pid), port);
}

QByteArray photoName(int i)
{
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
}

// The strict client: one session, every photo, exactly the replies of each message, one reply
// per piece. False as soon as a reply is not the expected one.
bool strictSession(const Network& net, quint16 port, const QList<QByteArray>& photos, int rate)
{
    bench::CBenchClient client;
    std::optional<CEmulatedLink::CEntered> inClientSpace;
    if (net.link)
        inClientSpace.emplace(*net.link, CEmulatedLink::Side::Client);
    if (!client.connectTo(port, 10000, net.stationAddress().toLatin1().constData()))
        return false;
    inClientSpace.reset();
    if (!client.expect(QByteArrayView("vantego\0", 8))
        || !client.exchange("vantego", "connect_okok") || !client.exchange("on_line", "okok"))
        return false;
    for (int i = 0; i < photos.size(); ++i) {
        const QByteArrayView data(photos[i]);
        if (!client.exchange("file:" + photoName(i), "createok")
            || !client.exchange("PictureByte:" + QByteArray::number(data.size()), "ok"))
            return false;
        for (qsizetype pos = 0; pos < data.size(); pos += rate) {
            const bool last = pos + rate >= data.size();
            if (!client.exchange(data.sliced(pos, qMin<qsizetype>(rate, data.size() - pos)),
                    last ? QByteArrayView("Pic_byteok") : QByteArrayView("ok"))) {
                std::fprintf(stderr, "strict client out of step in photo %d at byte %lld\n", i,
                    static_cast<long long>(pos));
                return false;
            }
        }
        if (!client.exchange("PicDataFinish:", QByteArrayView("pic_ok\0\0ok", 10)))
            return false;
    }
    return client.exchange("disconnect", "Di");
}

// One run: a fresh station folder, the station started, the photos sent by one client with
// pieces of piece bytes (0: the strict client at the rate). Milliseconds, or -1 on failure or a
// photo that did not arrive byte for byte.
double timeOneRun(const Network& net, const QList<QByteArray>& photos, int rate, int piece)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return -1;
    for (const char* folder : { "save", "send" })
        QDir(dir.path()).mkpath(QString::fromLatin1(folder));
    const quint16 port = LoopbackFreePort(); // any port is free in a namespace of its own
    QStringList arguments { QStringLiteral("-p"), QString::number(port), QStringLiteral("-r"),
        QString::number(piece), QStringLiteral("-t"), QStringLiteral("600"), net.stationAddress() };
    for (int i = 0; i < photos.size(); ++i) {
        const QString path
            = dir.filePath(QStringLiteral("send/") + QString::fromLatin1(photoName(i)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(photos[i]) != photos[i].size())
            return -1;
        arguments << path;
    }

    QProcess station;
    station.setStandardOutputFile(QProcess::nullDevice());
    net.start(station, CEmulatedLink::Side::Station, g_station,
        { QStringLiteral("--dir"), dir.path(), QStringLiteral("--save-folder"),
            dir.filePath(QStringLiteral("save")), QStringLiteral("--port"), QString::number(port),
            QStringLiteral("--rate"), QString::number(rate) });
    double ms = -1;
    if (station.waitForStarted(5000)) {
        QElapsedTimer waited;
        waited.start();
        while (!listening(station.processId(), port) && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QElapsedTimer clock;
        clock.start();
        if (piece == 0) {
            if (strictSession(net, port, photos, rate))
                ms = double(clock.nsecsElapsed()) / 1e6;
        } else {
            QProcess sender;
            sender.setStandardOutputFile(QProcess::nullDevice());
            net.start(sender, CEmulatedLink::Side::Client, kSender, arguments);
            if (sender.waitForFinished(20 * 60 * 1000)
                && sender.exitStatus() == QProcess::NormalExit && sender.exitCode() == 0)
                ms = double(clock.nsecsElapsed()) / 1e6;
            else
                std::fprintf(
                    stderr, "vantego-send failed: %s\n", sender.readAllStandardError().constData());
        }
        station.terminate();
        if (!station.waitForFinished(5000)) {
            station.kill();
            station.waitForFinished(5000);
        }
    }
    for (int i = 0; ms >= 0 && i < photos.size(); ++i) {
        QFile saved(dir.filePath(QStringLiteral("save/") + QString::fromLatin1(photoName(i))));
        if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != photos[i]) {
            std::fprintf(stderr, "photo %d did not arrive byte for byte\n", i);
            ms = -1;
        }
    }
    return ms;
}

// The bare transfer of one photo's data phase over the same network: a blocking loop that
// receives each piece whole (it knows the piece size) and answers it, nothing else.
double bareDataPhaseMs(const Network& net, const QByteArray& data, int piece)
{
    int listenFd;
    {
        std::optional<CEmulatedLink::CEntered> inStationSpace;
        if (net.link)
            inStationSpace.emplace(*net.link, CEmulatedLink::Side::Station);
        listenFd = vt::OpenListener(net.stationAddress().toLatin1(), 0);
    }
    if (listenFd < 0)
        return -1;
    const quint16 port = vt::LocalPort(listenFd);
    std::thread server([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        bench::setNoDelay(fd);
        std::vector<char> buf(size_t(piece), 0);
        bool ok = bench::sendAll(fd, "vantego\0", 8);
        for (const char* reply : { "connect_okok", "okok", "createok", "ok" })
            ok = ok && ::recv(fd, buf.data(), buf.size(), 0) > 0
                && bench::sendAll(fd, reply, std::strlen(reply));
        for (qint64 received = 0; ok && received < data.size();) {
            const size_t want = size_t(qMin<qint64>(piece, data.size() - received));
            ok = ::recv(fd, buf.data(), want, MSG_WAITALL) == ssize_t(want);
            received += qint64(want);
            if (ok && received >= data.size())
                ok = bench::sendAll(fd, "Pic_byte", 8);
            ok = ok && bench::sendAll(fd, "ok", 2);
        }
        ::close(fd);
    });
    double ms = -1;
    {
        bench::CBenchClient client;
        std::optional<CEmulatedLink::CEntered> inClientSpace;
        if (net.link)
            inClientSpace.emplace(*net.link, CEmulatedLink::Side::Client);
        const bool connected
            = client.connectTo(port, 10000, net.stationAddress().toLatin1().constData());
        inClientSpace.reset();
        if (connected && bench::openPhoto(client, "file:bare.jpg", data.size())) {
            QElapsedTimer clock;
            clock.start();
            bool ok = true;
            for (qsizetype pos = 0; ok && pos < data.size(); pos += piece) {
                const bool last = pos + piece >= data.size();
                ok = client.exchange(
                    QByteArrayView(data).sliced(pos, qMin<qsizetype>(piece, data.size() - pos)),
                    last ? QByteArrayView("Pic_byteok") : QByteArrayView("ok"));
            }
            if (ok)
                ms = double(clock.nsecsElapsed()) / 1e6;
        }
    }
    server.join();
    ::close(listenFd);
    return ms;
}

struct Case {
    QString link;
    int rate;
    int piece; // 0: the strict client, pieces of the rate
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
        QStringLiteral("Runs per case (default 3)."), QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
        QStringLiteral("Only these cases: LINK:RATE[:PIECE|strict], repeatable."),
        QStringLiteral("CASE"));
    const QCommandLineOption stationOption(QStringLiteral("station"),
        QStringLiteral("Another vantego-headless to measure."), QStringLiteral("PATH"));
    parser.addOptions({ runsOption, onlyOption, stationOption });
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    if (parser.isSet(stationOption))
        g_station = parser.value(stationOption);

    QList<Case> cases;
    for (const QString& only : parser.values(onlyOption)) {
        const QStringList parts = only.split(QLatin1Char(':'));
        if (parts.size() < 2)
            continue;
        const int rate = parts[1].toInt();
        const int piece = parts.size() < 3        ? rate
            : parts[2] == QLatin1String("strict") ? 0
                                                  : parts[2].toInt();
        cases.append({ parts[0], rate, piece });
    }
    if (cases.isEmpty()) {
        for (const char* link : { "loopback", "100mbit", "1gbit" }) {
            for (const int rate : { 1024, 65536, 1048576 })
                cases.append({ QString::fromLatin1(link), rate, rate });
            cases.append({ QString::fromLatin1(link), 65536, 32768 });
            cases.append({ QString::fromLatin1(link), 65536, 0 });
        }
    }

    QList<QByteArray> photos;
    qint64 total = 0;
    for (int i = 0; i < kPhotos; ++i) {
        photos << bench::makeJpegOfAbout(kPhotoBytes, quint32(i + 1));
        total += photos.last().size();
    }
    const double floorMs = kAdmissionMs + double(kPhotos) * kPerPhotoMs;

    std::printf("Ten 3 MB photos (%.1f MB) in one session, the protocol's pauses ON; station %s;"
                " %d runs each; load before: %s\n\n",
        double(total) / 1e6, qPrintable(QFileInfo(g_station).absoluteFilePath()), runs,
        qPrintable(bench::loadText()));
    std::printf("| link | rate | client's pieces | runs (s) | median | floor + bare | median / "
                "(floor + bare) | worst / (floor + bare) |\n|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    std::map<QString, std::unique_ptr<Network>> networks;
    for (const Case& c : cases) {
        std::unique_ptr<Network>& net = networks[c.link];
        if (!net) {
            net = std::make_unique<Network>();
            net->name = c.link;
            if (c.link != QLatin1String("loopback")) {
                net->link = std::make_unique<CEmulatedLink>(c.link);
                if (!net->link->ok())
                    std::fprintf(stderr, "%s skipped: %s\n", qPrintable(c.link),
                        qPrintable(net->link->whyNot()));
            }
        }
        if (net->link && !net->link->ok())
            continue;
        const int piece = c.piece == 0 ? c.rate : c.piece;
        std::vector<double> real;
        QStringList shown;
        for (int run = 0; run < runs; ++run) {
            const double ms = timeOneRun(*net, photos, c.rate, c.piece);
            if (ms < 0) {
                ++failures;
                shown << QStringLiteral("failed");
            } else {
                real.push_back(ms);
                shown << QString::number(ms / 1000.0, 'f', 2);
            }
        }
        std::vector<double> bare;
        for (int run = 0; run < 3; ++run) {
            double bareMs = 0;
            for (const QByteArray& photo : photos) {
                const double ms = bareDataPhaseMs(*net, photo, piece);
                bareMs = ms < 0 || bareMs < 0 ? -1 : bareMs + ms;
            }
            if (bareMs >= 0)
                bare.push_back(bareMs);
        }
        const auto r = bench::minMedian(real);
        const double worst = real.empty() ? 0 : *std::max_element(real.begin(), real.end());
        const double reference = floorMs + bench::minMedian(bare).min;
        const QString pieces = c.piece == 0
            ? QStringLiteral("%1, strict (one reply per piece)").arg(c.rate)
            : QString::number(c.piece);
        std::printf("| %s | %d | %s | %s | %.2f s | %.2f s | %.3f | %.3f |\n", qPrintable(c.link),
            c.rate, qPrintable(pieces), qPrintable(shown.join(QStringLiteral(", "))),
            r.median / 1000.0, reference / 1000.0, r.median / reference, worst / reference);
        std::fflush(stdout);
    }
    std::printf(
        "\nLoad after: %s. Floor: %d ms per session + %d ms per photo of fixed pauses; bare:"
        " the least of 3 runs of a blocking loop that takes each piece whole.\n",
        qPrintable(bench::loadText()), kAdmissionMs, kPerPhotoMs);
    return failures == 0 ? 0 : 1;
}

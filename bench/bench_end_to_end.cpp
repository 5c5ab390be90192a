// The data phase of the receiving path on loopback, its fixed pauses switched off: the station
// core in this process (in-memory views) against a bare blocking send/recv loop that takes the
// same pieces, sent by the same client from the same buffer. Station and bare runs alternate,
// each case is repeated, and the figures are the minimum and the median per data piece. The
// data phase runs from the first data piece to the "Pic_byte" reply; the photo's end (mover,
// rename, log lines) is outside it.
//
// Usage: bench_end_to_end [repeats [rate [bytes]]]   (default 9 runs of every case; a rate and a
// photo size pick one case, for a profiler)

#include "BenchLoop.h"
#include "Loopback.h"
#include "core/MemoryViews.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "server/ConnectionSwitch.h"
#include "server/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int onlyRate = argc > 2 ? std::atoi(argv[2]) : 0;
    const qint64 onlySize = argc > 3 ? std::atoll(argv[3]) : 0;
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    for (const char* folder : { "Config/LOG", "image", "addprint", "save" })
        QDir().mkpath(QString::fromLatin1(folder));

    // The protocol's fixed pauses would hide the path itself.
    vt::SetPauseHandler([](int) {});
    CMemoryViews views;
    CStation receiver(&views);
    receiver.settings().m_strSourcePath.set(dir.filePath(QStringLiteral("save")));
    const quint16 port = LoopbackFreePort();
    receiver.settings().m_nPort = port;
    receiver.TurnOn();

    const qint64 sizes[] = { 100 * 1024, 1024 * 1024, 5 * 1024 * 1024 };
    const int rates[] = { 64, 1024, 65536 };

    std::printf("Data phase, pauses off, in-memory views; %d runs each, station and bare loop "
                "alternating; load before: %s\n\n",
        repeats, qPrintable(bench::loadText()));
    std::printf("| photo | rate | pieces | station us/piece min | median | bare loop us/piece min "
                "| median | ratio of medians | ratio of mins |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    quint32 seed = 1;
    for (qint64 size : sizes) {
        if (onlySize > 0)
            size = onlySize;
        const QByteArray data = bench::randomBytes(size, seed++);
        for (const int rate : rates) {
            if (onlyRate > 0 && rate != onlyRate)
                continue;
            receiver.settings().m_nRecvSize
                = rate; // read by the station when it accepts the client
            const QString name = QStringLiteral("bench%1.jpg").arg(rate);
            QByteArray fileMessage;
            CheckPhotoName(name, rate, &fileMessage);
            const qint64 pieces = bench::dataPieces(data, rate);

            std::vector<double> station;
            std::vector<double> bare;
            for (int run = 0; run < repeats; ++run) {
                // Either kind goes first in turn, so that neither always meets a warm cache.
                for (int half = 0; half < 2; ++half) {
                    if ((run + half) % 2 == 0) {
                        const double ms = bench::stationDataPhaseMs(port, fileMessage, data, rate);
                        QFile saved(dir.filePath(QStringLiteral("save/") + name));
                        if (ms < 0 || !saved.open(QIODevice::ReadOnly) || saved.readAll() != data) {
                            std::fprintf(stderr, "%s at rate %d: not received whole\n",
                                qPrintable(bench::sizeText(size)), rate);
                            ++failures;
                        } else {
                            station.push_back(ms);
                        }
                    } else if (const double ms = bench::bareDataPhaseMs(data, rate); ms >= 0) {
                        bare.push_back(ms);
                    } else {
                        ++failures;
                    }
                }
            }
            const auto s = bench::minMedian(station);
            const auto b = bench::minMedian(bare);
            const double perPiece = 1000.0 / double(pieces);
            std::printf("| %s | %d | %lld | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                qPrintable(bench::sizeText(size)), rate, static_cast<long long>(pieces),
                s.min * perPiece, s.median * perPiece, b.min * perPiece, b.median * perPiece,
                b.median > 0 ? s.median / b.median : 0.0, b.min > 0 ? s.min / b.min : 0.0);
            std::fflush(stdout);
        }
        if (onlySize > 0)
            break;
    }
    std::printf("\nLoad after: %s. Ratio: station / bare loop for the same pieces.\n",
        qPrintable(bench::loadText()));
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

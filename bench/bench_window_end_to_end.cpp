// The data phase with the real window in the loop: the station window (offscreen, its widgets,
// its receiving server and its view requests to the window's thread) against a bare blocking
// send/recv loop that takes the same pieces from the same client and buffer. The protocol's
// fixed pauses are off; station and bare runs alternate; minimum and median per data piece.
//
// Usage: bench_window_end_to_end [repeats]   (default 7)

#include "BenchLoop.h"
#include "BenchWindow.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "store/PictureFiles.h"
#include "window/VantegoTransmissionDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

struct Case {
    qint64 size;
    int rate;
};

} // namespace

int main(int argc, char** argv)
{
    bench::CWindowBenchApp app(argc, argv);
    if (!app.isValid())
        return 1;
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QTemporaryDir& dir = app.dir();
    const quint16 port = bench::prepareStationFolder(dir, 64);

    // The protocol's fixed pauses would hide the path itself.
    vt::SetPauseHandler([](int) {});

    CVantegoTransmissionDlg dialog;
    dialog.setMessageBoxHandler([](const MessageBoxRequest&) { return QMessageBox::No; });
    dialog.OnInitDialog();
    dialog.show();
    QTimer wake; // wakes the waits below while nothing else happens
    wake.start(5);
    bench::pumpUntil([] { return false; }, 500); // the start-up scan of the empty save folder
    QTest::mouseClick(dialog.allowConnectBox(), Qt::LeftButton);
    if (!dialog.allowConnectBox()->isChecked())
        return 1;

    const Case cases[] = { { 1024 * 1024, 64 }, { 1024 * 1024, 1024 }, { 5 * 1024 * 1024, 1024 },
        { 5 * 1024 * 1024, 65536 } };
    std::printf("Data phase with the real window (offscreen), pauses off; %d runs each, station "
                "and bare loop alternating; load before: %s\n\n",
        repeats, qPrintable(bench::loadText()));
    std::printf("| photo | rate | pieces | station us/piece min | median | bare loop us/piece min "
                "| median | ratio of medians | ratio of mins |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    // The client and the bare loop run beside the window's thread, which serves the station's
    // view requests meanwhile.
    std::atomic<bool> finished { false };
    std::atomic<int> failures { 0 };
    std::thread client([&] {
        quint32 seed = 1;
        for (const Case& c : cases) {
            const QByteArray data = bench::randomBytes(c.size, seed++);
            dialog.station().settings().m_nRecvSize
                = c.rate; // read by the station when it accepts the client
            const QString name = QStringLiteral("window%1.jpg").arg(c.rate);
            QByteArray fileMessage;
            CheckPhotoName(name, c.rate, &fileMessage);
            std::vector<double> station;
            std::vector<double> bare;
            for (int run = 0; run < repeats; ++run) {
                for (int half = 0; half < 2; ++half) {
                    if ((run + half) % 2 == 0) {
                        const double ms
                            = bench::stationDataPhaseMs(port, fileMessage, data, c.rate);
                        if (ms < 0)
                            ++failures;
                        else
                            station.push_back(ms);
                    } else if (const double ms = bench::bareDataPhaseMs(data, c.rate); ms >= 0) {
                        bare.push_back(ms);
                    } else {
                        ++failures;
                    }
                }
            }
            QFile saved(dir.filePath(QStringLiteral("save/") + name));
            if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != data)
                ++failures;
            const qint64 pieces = bench::dataPieces(data, c.rate);
            const auto s = bench::minMedian(station);
            const auto b = bench::minMedian(bare);
            const double perPiece = 1000.0 / double(pieces);
            std::printf("| %s | %d | %lld | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                qPrintable(bench::sizeText(c.size)), c.rate, static_cast<long long>(pieces),
                s.min * perPiece, s.median * perPiece, b.min * perPiece, b.median * perPiece,
                b.median > 0 ? s.median / b.median : 0.0, b.min > 0 ? s.min / b.min : 0.0);
            std::fflush(stdout);
        }
        finished = true;
    });
    const bool done = bench::pumpUntil([&] { return finished.load(); }, 30 * 60 * 1000);
    if (!done) {
        std::fprintf(stderr, "the runs did not finish\n");
        std::fflush(stderr);
        ::_exit(1);
    }
    client.join();
    std::printf("\nLoad after: %s. Ratio: station / bare loop for the same pieces.\n",
        qPrintable(bench::loadText()));
    if (failures != 0)
        std::fprintf(stderr, "%d runs failed\n", int(failures));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(failures == 0 ? 0 : 1);
}

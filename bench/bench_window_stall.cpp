// How long the window's thread stalls while photos arrive and are previewed, and while the
// operator clicks through the thumbnails: the real window, its views and its receiving server,
// offscreen on a 1920 by 1080 screen, with ten 24-megapixel photos sent over loopback by the
// sending client. A 5 ms timer on the window's thread records every gap between its ticks; a
// stall is a gap (so an idle window shows about 5 ms). Then the CPU time one received photo
// costs for its thumbnail and its preview, against one plain decode at the preview's size.

#include "BenchWindow.h"
#include "SendClient.h"
#include "core/Settings.h"
#include "platform/Socket.h"
#include "store/PictureFiles.h"
#include "views/DecodedPhoto.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "views/PreviewLayout.h"
#include "window/VantegoTransmissionDlg.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kPhotos = 10;
constexpr int kClicks = 20;
constexpr int kClickIntervalMs = 250;
constexpr int kRate = 1048576;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Gaps between the ticks of a 5 ms timer on the window's thread.
class CStallMeter {
public:
    CStallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (m_last >= 0) {
                m_gapsMs.push_back(double(now - m_last) / 1e6);
                m_workMs.push_back(cpu - m_lastCpu);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_gapsMs.clear();
        m_workMs.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    // Wall-clock gaps, and the window's thread's own CPU time within each gap.
    std::pair<std::vector<double>, std::vector<double>> stop()
    {
        m_timer.stop();
        return { m_gapsMs, m_workMs };
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_lastCpu = 0;
    std::vector<double> m_gapsMs;
    std::vector<double> m_workMs;
};

std::pair<double, double> maxAndP99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t p99 = std::min(values.size() - 1, size_t(std::ceil(values.size() * 0.99)) - 1);
    return { values.back(), values[p99] };
}

void report(const char* phase, const std::pair<std::vector<double>, std::vector<double>>& meter)
{
    const auto& [gaps, work] = meter;
    if (gaps.empty())
        return;
    const auto [gapMax, gapP99] = maxAndP99(gaps);
    const auto [workMax, workP99] = maxAndP99(work);
    std::printf("| %-44s | %6zu | %6.1f ms | %6.1f ms | %6.1f ms | %6.1f ms |\n", phase,
        gaps.size(), gapMax, gapP99, workMax, workP99);
}

} // namespace

int main(int argc, char** argv)
{
    bench::CWindowBenchApp app(argc, argv);
    if (!app.isValid())
        return 1;
    const QTemporaryDir& dir = app.dir();

    // The station works in its own folders under the working directory.
    const quint16 port = bench::prepareStationFolder(dir, kRate);

    std::printf("making %d photos of 6000 x 4000 and 4000 x 6000 ...\n", kPhotos);
    std::fflush(stdout);
    const QByteArray photos[]
        = { bench::makePhotoJpeg(6000, 4000, 1), bench::makePhotoJpeg(4000, 6000, 2) };

    CVantegoTransmissionDlg dialog;
    dialog.setMessageBoxHandler([](const MessageBoxRequest&) { return QMessageBox::No; });
    dialog.OnInitDialog();
    QTimer wake; // wakes the waits below while nothing else happens
    wake.start(5);
    bench::pumpUntil([] { return false; }, 1000); // the start-up scan of the empty save folder
    CPhotoViews* views = dialog.photoViews();
    QTest::mouseClick(dialog.allowConnectBox(), Qt::LeftButton);
    if (!dialog.allowConnectBox()->isChecked())
        return 1;
    std::printf("window %d x %d, preview frame %d x %d\n\n", dialog.width(), dialog.height(),
        views->previewFrame()->width(), views->previewFrame()->height());

    CStallMeter meter;

    // Ten photos, one after another, through the station's server and the window's views.
    std::atomic<bool> sent { false };
    std::atomic<int> failures { 0 };
    meter.start();
    std::thread sender([&] {
        // The server thread starts listening shortly after the switch is ticked.
        CSendClient client(kRate, 60);
        SendStatus connected = client.Connect(QStringLiteral("127.0.0.1"), port);
        for (int attempt = 0; attempt < 100 && connected != SendStatus::Ok; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            connected = client.Connect(QStringLiteral("127.0.0.1"), port);
        }
        if (connected != SendStatus::Ok || client.OpenSession() != SendStatus::Ok) {
            failures = kPhotos;
        } else {
            for (int i = 0; i < kPhotos; ++i) {
                QByteArray fileMessage;
                CheckPhotoName(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), kRate,
                    &fileMessage);
                if (client.SendPhoto(fileMessage, photos[i % 2]) != SendStatus::Ok)
                    ++failures;
            }
            client.CloseSession();
        }
        sent = true;
    });
    const QString last
        = dir.filePath(QStringLiteral("save/IMG_%1.JPG").arg(kPhotos - 1, 4, 10, QLatin1Char('0')));
    const bool received = bench::pumpUntil(
        [&] {
            return sent && views->thumbnailCount() == kPhotos
                && views->pictureInfo()->text().contains(last);
        },
        300000);
    const auto receiving = meter.stop();
    sender.join();
    if (!received || failures != 0) {
        std::fprintf(stderr, "photos not received (%d failed)\n", int(failures));
        return 1;
    }

    // The operator clicks through the strip, a thumbnail every quarter second.
    QListWidget* strip = views->thumbnailStrip();
    int clicks = 0;
    QTimer clicker;
    clicker.setInterval(kClickIntervalMs);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        QListWidgetItem* item = strip->item((clicks * 3) % kPhotos);
        strip->scrollToItem(item);
        QTest::mouseClick(
            strip->viewport(), Qt::LeftButton, {}, strip->visualItemRect(item).center());
        if (++clicks == kClicks)
            clicker.stop();
    });
    meter.start();
    clicker.start();
    const bool clicked = bench::pumpUntil(
        [&] { return clicks == kClicks && !views->pictureLoadPending(); }, 120000);
    const auto clicking = meter.stop();
    if (!clicked) {
        std::fprintf(stderr, "clicks not served\n");
        return 1;
    }

    std::printf(
        "Window's thread, gaps between the ticks of a 5 ms timer (goal: none over 16 ms)\n");
    std::printf(
        "(stall: the gap, wall clock; own work: the window's thread's CPU time in the gap)\n");
    std::printf("| %-44s | %6s | %9s | %9s | %9s | %9s |\n", "phase", "ticks", "stall max",
        "stall p99", "work max", "work p99");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(8, '-').c_str(),
        std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
        std::string(11, '-').c_str());
    report("10 photos of 24 MP received and previewed", receiving);
    report("20 thumbnail clicks, one every 250 ms", clicking);
    auto all = receiving;
    all.first.insert(all.first.end(), clicking.first.begin(), clicking.first.end());
    all.second.insert(all.second.end(), clicking.second.begin(), clicking.second.end());
    report("both", all);

    // CPU per received photo: the mover's decode for thumbnail and preview plus the window's
    // part (append, show, paint), against one plain decode straight to the preview's size. All
    // on this thread, one after another.
    QTest::mouseClick(dialog.allowConnectBox(), Qt::LeftButton);
    bench::pumpUntil([] { return false; }, 300);
    const QSize frame = views->previewFrame()->size();
    std::printf(
        "\nCPU time per received photo, preview frame %d x %d\n", frame.width(), frame.height());
    std::printf("| %-58s | %9s | %9s |\n", "photo / work", "CPU", "ratio");
    std::printf("|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(11, '-').c_str(),
        std::string(11, '-').c_str());
    constexpr int kRuns = 7;
    for (int variant = 0; variant < 2; ++variant) {
        const QString file
            = dir.filePath(QStringLiteral("save/IMG_%1.JPG").arg(variant, 4, 10, QLatin1Char('0')));
        const QSize photoSize = QImageReader(file).size();
        const QSize previewSize
            = FitPreview(frame.width(), frame.height(), photoSize.width(), photoSize.height())
                  .size();

        // The least of several runs on this thread: the others only add what the loaded
        // machine took away.
        auto cpuPerRun = [&](const std::function<void()>& run) {
            run(); // file in the page cache, code warm
            double least = 1e12;
            for (int i = 0; i < kRuns; ++i) {
                const double before = threadCpuMs();
                run();
                least = std::min(least, threadCpuMs() - before);
            }
            return least;
        };
        const double plainMs = cpuPerRun([&] {
            QImageReader reader(file);
            reader.setScaledSize(previewSize);
            (void)reader.read();
        });
        const double receivedMs = cpuPerRun([&] {
            const auto photo = DecodePhoto(file, views->previewFrameSize(), true);
            views->AppendThumbnail(photo->thumbnail, file);
            views->ShowDecodedPicture(file, photo);
            views->previewFrame()->grab();
        });
        const double twoDecodesMs = cpuPerRun([&] {
            (void)MakeThumbnailImage(file);
            (void)LoadPicture(file, previewSize);
        });
        std::shared_ptr<const CDecodedPhoto> decoded;
        const double decodeMs
            = cpuPerRun([&] { decoded = DecodePhoto(file, views->previewFrameSize(), true); });
        const double loadMs = cpuPerRun([&] { (void)LoadPicture(file, previewSize); });
        const double thumbnailMs = cpuPerRun([&] {
            (void)decoded->preview.scaled(
                300, 189, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        });
        const double appendMs
            = cpuPerRun([&] { views->AppendThumbnail(decoded->thumbnail, file); });
        const double showMs = cpuPerRun([&] {
            views->ShowDecodedPicture(file, decoded);
            views->previewFrame()->grab();
        });
        const QString what
            = QStringLiteral("%1 x %2").arg(photoSize.width()).arg(photoSize.height());
        std::printf("| %-58s | %6.1f ms | %9s |\n",
            qPrintable(what
                + QStringLiteral(": one plain decode at %1 x %2")
                      .arg(previewSize.width())
                      .arg(previewSize.height())),
            plainMs, "1.00x");
        std::printf("| %-58s | %6.1f ms | %8.2fx |\n",
            qPrintable(what + QStringLiteral(": thumbnail + preview (one decode, as received)")),
            receivedMs, receivedMs / plainMs);
        std::printf("| %-58s | %6.1f ms | %8.2fx |\n",
            qPrintable(what + QStringLiteral(": two decodes (thumbnail, preview), for reference")),
            twoDecodesMs, twoDecodesMs / plainMs);
        std::printf(
            "|   %-56s | %6.1f ms | %9s |\n", "of it: DecodePhoto (mover's thread)", decodeMs, "");
        std::printf("|   %-56s | %6.1f ms | %9s |\n",
            "  in it: LoadPicture (file, end check, scaled decode)", loadMs, "");
        std::printf("|   %-56s | %6.1f ms | %9s |\n", "  in it: thumbnail scaled from the preview",
            thumbnailMs, "");
        std::printf("|   %-56s | %6.1f ms | %9s |\n", "of it: AppendThumbnail (window's thread)",
            appendMs, "");
        std::printf("|   %-56s | %6.1f ms | %9s |\n",
            "of it: ShowDecodedPicture + paint (window's thread)", showMs, "");
    }
    std::fflush(stdout);
    return 0;
}

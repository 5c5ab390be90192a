#pragma once

// What the window's benches share: an offscreen application with a fixed 1920 x 1080 screen,
// a station folder with its settings, camera-like test photos, and a wait that keeps the
// window's events running.

#include "Loopback.h"
#include "core/Settings.h"
#include "store/PictureFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

// The application, on the offscreen platform with one screen of 1920 x 1080 at 96 dpi, decoding
// pictures as the station does, and a temporary folder that lives as long as it.
class CWindowBenchApp {
public:
    CWindowBenchApp(int argc, char** argv)
        : m_args(argv, argv + argc)
    {
        const QString screens = m_dir.filePath(QStringLiteral("screens.json"));
        QFile config(screens);
        m_valid = m_dir.isValid() && config.open(QIODevice::WriteOnly)
            && config.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,)"
                            R"("height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                > 0;
        config.close();
        m_platform = "offscreen:configfile=" + screens.toUtf8();
        m_args.push_back(m_platformOption);
        m_args.push_back(m_platform.data());
        m_argc = int(m_args.size());
        m_app = std::make_unique<QApplication>(m_argc, m_args.data());
        ConfigurePictureDecoding();
    }

    bool isValid() const { return m_valid; }
    const QTemporaryDir& dir() const { return m_dir; }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QByteArray m_platform;
    char m_platformOption[10] = "-platform";
    std::vector<char*> m_args;
    int m_argc = 0;
    std::unique_ptr<QApplication> m_app;
};

// Makes the working directory a station folder under dir, with a free loopback port, the
// rate and a save folder in its settings. Returns the port.
inline quint16 prepareStationFolder(const QTemporaryDir& dir, int rate)
{
    QDir::setCurrent(dir.path());
    for (const char* folder : { "Config/LOG", "image", "addprint", "save" })
        QDir().mkpath(QString::fromLatin1(folder));
    const quint16 port = LoopbackFreePort();
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), QString::number(port));
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"), QString::number(rate));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), dir.filePath("save"));
    return port;
}

// Smooth shading, a few hard edges and sensor-like noise, so that the file compresses about as
// a camera photo does.
inline QByteArray makePhotoJpeg(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(17u)) - 8;
            const int band = ((x / 400 + y / 300) & 1) * 40;
            const int r = 60 + (x * 120) / width + band + noise;
            const int g = 80 + int(60 * std::sin(y * 0.004)) + noise;
            const int b = 120 + (y * 100) / height - band / 2 + noise;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 92);
    return bytes;
}

// Runs the window's events until done() holds; false when the deadline passes first. It sleeps
// until an event comes, so a timer must wake it (a busy loop here would take a core from the
// threads being measured).
inline bool pumpUntil(const std::function<bool()>& done, int deadlineMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace bench

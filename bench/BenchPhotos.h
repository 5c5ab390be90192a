#pragma once

// Photos for the benches that run the real programs: real JPEGs, which the mover decodes.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <cmath>

namespace bench {

// A JPEG of sensor-like noise of about the given size.
inline QByteArray makeJpegOfAbout(qint64 bytes, quint32 seed)
{
    auto encode = [&](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        QRandomGenerator random(seed);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int noise = int(random.bounded(33u)) - 16;
                line[x] = qRgb(qBound(0, 90 + (x * 100) / width + noise, 255),
                    qBound(0, 110 + noise, 255), qBound(0, 130 + (y * 80) / height + noise, 255));
            }
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 92);
        return out;
    };
    const QByteArray probe = encode(800, 600);
    const double scale = std::sqrt(double(bytes) / double(probe.size()));
    return encode(int(800 * scale), int(600 * scale));
}

} // namespace bench

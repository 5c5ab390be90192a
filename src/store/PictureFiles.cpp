#include "store/PictureFiles.h"

#include "platform/FreeMemory.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <cstring>

namespace {

// Enough for an 8000 by 6000 photo and far bigger ones; Qt's default of 128 MB is not.
constexpr int kDecodeLimitMb = 1024;
// A photo file is read whole before it is decoded; nothing a camera writes comes near this.
constexpr qint64 kMaxPictureFileBytes = qint64(512) * 1024 * 1024;

bool equalsAsciiCaseless(QStringView text, QLatin1StringView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(uchar(lower.at(i).toLatin1())))
            return false;
    }
    return true;
}

bool startsAsJpeg(const QByteArray& data)
{
    return data.size() >= 2 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8;
}

// Walks the JPEG's marker segments and entropy-coded scans from the start-of-image marker and
// tells whether they reach an end-of-image marker. A transfer that broke off never does, while
// Qt's decoder fills the missing part with grey and reports success. Walking the structure (rather
// than looking for FF D9 near the end) is not fooled by the end marker of an embedded Exif
// thumbnail, and accepts data that some cameras append after the end marker.
bool jpegReachesEnd(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 2; // after FF D8
    for (;;) {
        // Bytes between segments are skipped as the decoder skips them.
        const void* ff = i < size ? std::memchr(bytes + i, 0xFF, size_t(size - i)) : nullptr;
        if (!ff)
            return false;
        i = static_cast<const uchar*>(ff) - bytes;
        while (i < size && bytes[i] == 0xFF) // fill bytes
            ++i;
        if (i >= size)
            return false;
        const uchar marker = bytes[i++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length field
        if (size - i < 2)
            return false;
        const int length = (bytes[i] << 8) | bytes[i + 1];
        if (length < 2 || size - i < length)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data after start-of-scan: FF 00 is a stuffed FF and FF D0..D7 a restart
        // marker; any other marker ends the scan.
        for (;;) {
            const void* next = i < size ? std::memchr(bytes + i, 0xFF, size_t(size - i)) : nullptr;
            if (!next)
                return false;
            i = static_cast<const uchar*>(next) - bytes;
            qsizetype j = i + 1;
            while (j < size && bytes[j] == 0xFF)
                ++j;
            if (j >= size)
                return false;
            if (bytes[j] == 0x00 || (bytes[j] >= 0xD0 && bytes[j] <= 0xD7)) {
                i = j + 1;
                continue;
            }
            break; // i is at the marker that ends the scan
        }
    }
}

} // namespace

bool IsJpegPath(const QString& path)
{
    const QStringView last = QStringView(path).right(5);
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    const QStringView extension = dot >= 0 ? last.mid(dot) : last;
    return equalsAsciiCaseless(extension, QLatin1StringView(".jpg"))
        || equalsAsciiCaseless(extension, QLatin1StringView(".jpeg"));
}

void ConfigurePictureDecoding()
{
    QImageReader::setAllocationLimit(kDecodeLimitMb);
}

QImage LoadPicture(const QString& path, const QSize& scaledSize, PictureOrientation orientation)
{
    static const bool configured = [] {
        ConfigurePictureDecoding();
        return true;
    }();
    Q_UNUSED(configured);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size <= 0 || size > kMaxPictureFileBytes)
        return {};
    QByteArray data = file.read(size);
    file.close();

    // The content decides, not the file name: a JPEG under any name is checked for its end.
    if (startsAsJpeg(data) && !jpegReachesEnd(data))
        return {};

    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Read from the header alone: a picture beyond the limit is never decoded.
    if (DeclaresTooManyPixels(reader.size()))
        return {};
    const bool turn = orientation == PictureOrientation::AsTaken;
    reader.setAutoTransform(turn);
    if (scaledSize.isValid()) {
        // The decoder scales the stored pixels; the turn comes after it.
        QSize storedSize = scaledSize;
        if (turn && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            storedSize.transpose();
        reader.setScaledSize(storedSize);
    }
    QImage image = reader.read();
    // The decoder's own buffers (the whole picture's coefficients for a progressive JPEG)
    // went back to the heap of this thread; the system gets them back too.
    vt::ReturnFreeMemory();
    return image;
}

bool DeclaresTooManyPixels(const QSize& size)
{
    return size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels;
}

bool IsReadablePicture(const QString& path)
{
    return !LoadPicture(path).isNull();
}

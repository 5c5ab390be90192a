/*
 * Keeps JPEG thumbnails, previews and pixel sizes for recent photos, keyed by the record's photo
 * id. ScaledJpeg does the decoding and encoding. Its result is handed to Store, which files it
 * under the id, and Cached returns it later. entry creates entries and drops the oldest-added ones
 * beyond kMaxEntries, and Store further keeps only the newest kMaxPreviews previews.
 */
#include "ConsolePhotoCache.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Twice the record's photos: a page that asks for photos just pushed out still finds them.
constexpr int kMaxEntries = 2 * CStationRecord::kRecentPhotos;
// Previews are larger; only the latest few are kept.
constexpr int kMaxPreviews = 8;

} // namespace

// A lookup does not reorder m_order, so eviction follows the order in which ids were first added,
// not how recently they were used. Eviction happens before the append, so the entry count never
// goes above kMaxEntries.
CConsolePhotoCache::Entry& CConsolePhotoCache::entry(quint64 id)
{
    auto it = m_entries.find(id);
    if (it != m_entries.end())
        return *it;
    while (m_order.size() >= kMaxEntries)
        m_entries.remove(m_order.takeFirst());
    m_order.append(id);
    return m_entries[id];
}

QByteArray CConsolePhotoCache::ScaledJpeg(const QString& path, Kind kind, QSize* pixelSize)
{
    const QSize box = kind == Kind::Thumbnail ? kThumbnailBox : kPreviewBox;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    *pixelSize = size;
    // Only images larger than the box are shrunk, keeping their shape. A 4000x3000 photo becomes a
    // 252x189 thumbnail, because height is the tighter limit. Smaller images keep their own size.
    if (size.width() > box.width() || size.height() > box.height())
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(82);
    if (!writer.write(image))
        return {};
    return bytes;
}

QByteArray CConsolePhotoCache::Cached(quint64 id, Kind kind) const
{
    const auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd())
        return {};
    return kind == Kind::Thumbnail ? it->thumbnail : it->preview;
}

void CConsolePhotoCache::Store(quint64 id, Kind kind, const QByteArray& jpeg, QSize pixelSize)
{
    Entry& cached = entry(id);
    // An invalid size keeps the one already stored.
    if (pixelSize.isValid())
        cached.pixelSize = pixelSize;
    if (kind == Kind::Thumbnail) {
        cached.thumbnail = jpeg;
        return;
    }
    cached.preview = jpeg;
    int previews = 0;
    // Walks from the newest id to the oldest. The ninth preview found and every older one are
    // emptied, while thumbnails stay.
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
        Entry& other = m_entries[*it];
        if (!other.preview.isEmpty() && ++previews > kMaxPreviews)
            other.preview.clear();
    }
}

QJsonObject CConsolePhotoCache::Info(const CStationRecord::Photo& photo)
{
    // This creates an entry even before any JPEG exists, so it counts toward eviction.
    Entry& cached = entry(photo.id);
    // The header only: no decode on the station's thread.
    if (!cached.pixelSize.isValid())
        cached.pixelSize = QImageReader(photo.path).size();
    const QFileInfo file(photo.path);
    // The size on disk is preferred. The record's byte count is used only when the file is gone.
    QJsonObject info {
        { QStringLiteral("id"), QString::number(photo.id) },
        { QStringLiteral("name"), photo.name },
        { QStringLiteral("file"), file.fileName() },
        { QStringLiteral("bytes"), double(file.exists() ? file.size() : photo.bytes) },
        { QStringLiteral("wallMs"), double(photo.wallMs) },
        { QStringLiteral("client"), photo.clientAddress },
    };
    if (cached.pixelSize.isValid()) {
        info.insert(QStringLiteral("width"), cached.pixelSize.width());
        info.insert(QStringLiteral("height"), cached.pixelSize.height());
    }
    return info;
}

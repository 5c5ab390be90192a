#pragma once

#include "core/StationRecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSize>

// The console's small JPEGs of the recent photos: thumbnails decoded straight to their size
// (QImageReader::setScaledSize, libjpeg scales while decoding) and previews no larger than a
// screen, kept for the photos the station still lists. Only photos of the station's record are
// read, by the path the record holds. The cache lives on the station's thread; ScaledJpeg runs
// on a pool thread.
class CConsolePhotoCache {
public:
    enum class Kind { Thumbnail, Preview };
    static constexpr QSize kThumbnailBox { 300, 189 };
    static constexpr QSize kPreviewBox { 1600, 1200 };

    // The photo's JPEG scaled into the kind's box (never enlarged); empty when it cannot be read
    // (gone, not a picture). *pixelSize gets the photo's own size. Safe from any thread.
    static QByteArray ScaledJpeg(const QString& path, Kind kind, QSize* pixelSize);

    // Empty when not made yet.
    QByteArray Cached(quint64 id, Kind kind) const;
    void Store(quint64 id, Kind kind, const QByteArray& jpeg, QSize pixelSize);
    // Name, file, size in bytes, pixel size, time, client.
    QJsonObject Info(const CStationRecord::Photo& photo);

private:
    struct Entry {
        QByteArray thumbnail;
        QByteArray preview;
        QSize pixelSize;
    };
    Entry& entry(quint64 id);

    QHash<quint64, Entry> m_entries;
    QList<quint64> m_order; // least recently added first
};

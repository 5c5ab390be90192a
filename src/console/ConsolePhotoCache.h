#pragma once

#include "core/StationRecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSize>

// The console's small JPEGs of the recent photos: thumbnails decoded straight to their size
// (QImageReader::setScaledSize, libjpeg scales while decoding) and previews no larger than a
// screen, both kept for the photos the station still lists. Only photos of the station's record
// are read, by the path the record holds. Station's thread.
class CConsolePhotoCache {
public:
    static constexpr QSize kThumbnailBox { 300, 189 };
    static constexpr QSize kPreviewBox { 1600, 1200 };

    // JPEG bytes; empty when the photo cannot be read (gone, not a picture).
    QByteArray Thumbnail(const CStationRecord::Photo& photo);
    QByteArray Preview(const CStationRecord::Photo& photo);
    // Name, file, size in bytes, pixel size, time, client.
    QJsonObject Info(const CStationRecord::Photo& photo);

private:
    struct Entry {
        QByteArray thumbnail;
        QByteArray preview;
        QSize pixelSize;
    };
    Entry& entry(quint64 id);
    static QByteArray scaledJpeg(const QString& path, QSize box, QSize* pixelSize);

    QHash<quint64, Entry> m_entries;
    QList<quint64> m_order; // least recently added first
};

#pragma once

#include <QCache>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <vector>

// The strip of 300 by 189 thumbnails: one row without captions that scrolls sideways, in
// insertion order. Each item keeps its photo's path (Qt::UserRole) and the index of its image
// in the image list (kImageIndexRole). The image list keeps every image JPEG-compressed (about
// 10 to 25 KB instead of 227 KB decoded) until the next reset, and only the items on screen are
// decoded, into a small pixmap cache, when they are painted. Window's thread only.
class CThumbnailStrip : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 300;
    static constexpr int kThumbHeight = 189;
    static constexpr int kImageIndexRole = Qt::UserRole + 1;

    explicit CThumbnailStrip(QWidget* parent = nullptr);

    // The 300 by 189 cell showing image whole, its proportions kept, centred on white: a
    // portrait photo is not squashed. An image of the cell's size is returned as it is. Safe
    // from any thread.
    static QImage FitIntoCell(const QImage& image);
    // The size a photo of photoSize is scaled to inside the cell.
    static QSize FittedSize(const QSize& photoSize);

    // Appends an item for path showing thumbnail (fitted into the cell if it is another size).
    // False, and nothing added, for a null image or one that cannot be stored.
    bool appendThumbnail(const QImage& thumbnail, const QString& path);
    // Removes every item and empties the image list.
    void resetThumbnails();
    // Removes one item; its image stays in the image list until the next reset.
    void removeThumbnail(int index);
    QString pathAt(int index) const;

    // The image of an item, decoded from the image list (cached); null for an unknown index.
    QPixmap imagePixmap(int imageIndex) const;
    // Bytes the image list holds, for measurements.
    qint64 imageListBytes() const { return m_imageListBytes; }

Q_SIGNALS:
    // A left click (-1 beside the items) and a double click on the strip.
    void thumbnailClicked(int item);
    void thumbnailDoubleClicked(int item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::vector<QByteArray> m_imageList;
    qint64 m_imageListBytes = 0;
    mutable QCache<int, QPixmap> m_pixmaps;
    bool m_bReleaseEndsDoubleClick = false;
    bool m_bFollowNewest = false; // the strip shows its newest item as the items grow
};

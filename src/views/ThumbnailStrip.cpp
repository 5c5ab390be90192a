#include "views/ThumbnailStrip.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Visually indistinguishable from the decoded image at this size, a tenth of its memory.
constexpr int kStoredQuality = 85;
// Items decoded for painting; a strip on the widest screen shows far fewer at a time.
constexpr int kCachedPixmaps = 48;
// Room between neighbouring thumbnails, where the selection shows.
constexpr int kGap = 4;

QByteArray compressThumbnail(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kStoredQuality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Paints the items straight from the strip's image list, so no item carries a pixmap.
class CThumbnailDelegate : public QStyledItemDelegate {
public:
    explicit CThumbnailDelegate(CThumbnailStrip* strip)
        : QStyledItemDelegate(strip)
        , m_strip(strip)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return { CThumbnailStrip::kThumbWidth + kGap, CThumbnailStrip::kThumbHeight };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        const QPixmap pixmap
            = m_strip->imagePixmap(index.data(CThumbnailStrip::kImageIndexRole).toInt());
        if (!pixmap.isNull())
            painter->drawPixmap(option.rect.left() + kGap / 2, option.rect.top(), pixmap);
    }

private:
    CThumbnailStrip* m_strip;
};

} // namespace

CThumbnailStrip::CThumbnailStrip(QWidget* parent)
    : QListWidget(parent)
    , m_pixmaps(kCachedPixmaps)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Fixed);
    setUniformItemSizes(true);
    setSpacing(0);
    setIconSize(QSize(kThumbWidth, kThumbHeight));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Thousands of thumbnails: lay them out in batches so the window stays responsive.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setItemDelegate(new CThumbnailDelegate(this));
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_bFollowNewest)
            horizontalScrollBar()->setValue(max);
    });
    // The operator scrolling the strip takes over until the next photo arrives.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
        [this] { m_bFollowNewest = false; });
}

QSize CThumbnailStrip::FittedSize(const QSize& photoSize)
{
    if (photoSize.isEmpty())
        return {};
    return photoSize.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio).expandedTo({ 1, 1 });
}

QImage CThumbnailStrip::FitIntoCell(const QImage& image)
{
    const QSize cell(kThumbWidth, kThumbHeight);
    if (image.isNull() || image.size() == cell)
        return image;
    const QSize fitted = FittedSize(image.size());
    QImage scaled = image.size() == fitted
        ? image
        : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage result(cell, QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawImage(
        (cell.width() - fitted.width()) / 2, (cell.height() - fitted.height()) / 2, scaled);
    painter.end();
    return result;
}

bool CThumbnailStrip::appendThumbnail(const QImage& thumbnail, const QString& path)
{
    if (thumbnail.isNull())
        return false;
    QImage image = FitIntoCell(thumbnail);
    if (image.hasAlphaChannel()) {
        // Transparent parts show white, as on the white-filled thumbnail surface.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = opaque;
    }
    QByteArray stored = compressThumbnail(image);
    if (stored.isEmpty())
        return false;

    const int imageIndex = int(m_imageList.size());
    m_imageListBytes += stored.size();
    m_imageList.push_back(std::move(stored));
    // The freshly made image is the one most likely to be painted next.
    m_pixmaps.insert(imageIndex, new QPixmap(QPixmap::fromImage(image)));

    auto* item = new QListWidgetItem;
    item->setData(Qt::UserRole, path);
    item->setData(kImageIndexRole, imageIndex);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    addItem(item);
    // The newest photo is the one the operator looks for: the strip follows it once the item
    // is laid out (the strip lays its items out later, in batches).
    m_bFollowNewest = true;
    scrollToItem(item);
    return true;
}

void CThumbnailStrip::resetThumbnails()
{
    clear();
    m_pixmaps.clear();
    m_imageList.clear();
    m_imageList.shrink_to_fit();
    m_imageListBytes = 0;
}

void CThumbnailStrip::removeThumbnail(int index)
{
    delete takeItem(index);
}

QString CThumbnailStrip::pathAt(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? entry->data(Qt::UserRole).toString() : QString();
}

QPixmap CThumbnailStrip::imagePixmap(int imageIndex) const
{
    if (imageIndex < 0 || imageIndex >= int(m_imageList.size()))
        return {};
    if (const QPixmap* cached = m_pixmaps.object(imageIndex))
        return *cached;
    QImage image;
    image.loadFromData(m_imageList[size_t(imageIndex)], "jpeg");
    if (image.isNull())
        return {};
    auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
    const QPixmap result = *pixmap;
    m_pixmaps.insert(imageIndex, pixmap);
    return result;
}

void CThumbnailStrip::mousePressEvent(QMouseEvent* event)
{
    // The platform delivers the second press of a double click before the double click itself.
    m_bReleaseEndsDoubleClick = false;
    QListWidget::mousePressEvent(event);
}

void CThumbnailStrip::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The release that ends a double click is no click of its own.
    if (m_bReleaseEndsDoubleClick) {
        m_bReleaseEndsDoubleClick = false;
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    Q_EMIT thumbnailClicked(hit.isValid() ? hit.row() : -1);
}

void CThumbnailStrip::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    m_bReleaseEndsDoubleClick = true;
    const QModelIndex hit = indexAt(event->position().toPoint());
    Q_EMIT thumbnailDoubleClicked(hit.isValid() ? hit.row() : -1);
}

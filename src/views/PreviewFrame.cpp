#include "views/PreviewFrame.h"

#include "views/PreviewLayout.h"

#include <QPainter>

namespace {

// Above this many pixels a rescale in the window's thread would stall it for a frame or more;
// such a photo is rescaled fast and the views decode it again for the new size.
constexpr qint64 kSmoothRescalePixels = 1000000;

} // namespace

CPreviewFrame::CPreviewFrame(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);
}

void CPreviewFrame::drawPhoto(const QImage& image, const QSize& photoSize)
{
    m_image = image;
    m_photoSize = photoSize;
    m_scaledFor = QSize();
    m_scaled = QImage();
    m_rect = QRect();
    update();
}

void CPreviewFrame::clearDrawing()
{
    drawPhoto(QImage(), QSize());
}

QRect CPreviewFrame::photoRect() const
{
    if (m_image.isNull())
        return {};
    return FitPreview(width(), height(), m_photoSize.width(), m_photoSize.height());
}

QSize CPreviewFrame::sizeForWorkers() const
{
    std::lock_guard lock(m_sizeMutex);
    return m_sizeForWorkers;
}

void CPreviewFrame::updateScaledImage()
{
    if (m_scaledFor == size())
        return;
    m_scaledFor = size();
    m_rect = photoRect();
    m_scaled = QImage();
    if (m_rect.isEmpty() || m_image.size() == m_rect.size())
        return;
    const qint64 pixels = qint64(m_image.width()) * m_image.height();
    m_scaled = m_image.scaled(m_rect.size(), Qt::IgnoreAspectRatio,
        pixels <= kSmoothRescalePixels ? Qt::SmoothTransformation : Qt::FastTransformation);
}

void CPreviewFrame::resizeEvent(QResizeEvent* event)
{
    {
        std::lock_guard lock(m_sizeMutex);
        m_sizeForWorkers = size();
    }
    QFrame::resizeEvent(event);
}

void CPreviewFrame::paintEvent(QPaintEvent* event)
{
    // The white inside is already filled (auto-filled background); the frame line and the photo
    // follow in this same paint.
    QFrame::paintEvent(event);
    if (m_image.isNull())
        return;
    updateScaledImage();
    if (m_rect.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(m_rect.topLeft(), m_scaled.isNull() ? m_image : m_scaled);
}

#include "views/PreviewFrame.h"

#include "views/PreviewLayout.h"

#include <QPainter>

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

void CPreviewFrame::drawPhoto(const QImage& image, const QSize& photoSize, bool overCurrent)
{
    if (overCurrent && !m_image.isNull())
        m_underlay = grab();
    else if (!overCurrent)
        m_underlay = QPixmap();
    m_image = image;
    m_photoSize = photoSize;
    m_scaledFor = QSize();
    m_scaled = QPixmap();
    m_rect = QRect();
    update();
}

void CPreviewFrame::clearDrawing()
{
    m_image = QImage();
    m_photoSize = QSize();
    m_underlay = QPixmap();
    m_scaledFor = QSize();
    m_scaled = QPixmap();
    m_rect = QRect();
    update();
}

QRect CPreviewFrame::photoRect() const
{
    if (m_image.isNull())
        return {};
    return FitPreview(width(), height(), m_photoSize.width(), m_photoSize.height());
}

void CPreviewFrame::updateScaledPixmap()
{
    if (m_scaledFor == size())
        return;
    m_scaledFor = size();
    m_rect = photoRect();
    m_scaled = m_rect.isEmpty() ? QPixmap()
                                : QPixmap::fromImage(m_image.scaled(m_rect.size(),
                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void CPreviewFrame::resizeEvent(QResizeEvent* event)
{
    // The drawing underneath belongs to the old size.
    m_underlay = QPixmap();
    QFrame::resizeEvent(event);
}

void CPreviewFrame::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!m_underlay.isNull())
        painter.drawPixmap(0, 0, m_underlay);
    painter.end();
    QFrame::paintEvent(event);
    if (m_image.isNull())
        return;
    updateScaledPixmap();
    if (m_scaled.isNull())
        return;
    painter.begin(this);
    painter.drawPixmap(m_rect.topLeft(), m_scaled);
}

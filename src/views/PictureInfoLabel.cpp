/*
 * Shows the picture information as a framed, black-on-white plain-text label. When a line is wider
 * than the text area, it paints the lines itself, shortening each too-wide line in the middle.
 * setInfo sets the text and a tool tip made of the explanation plus, when given, the path.
 * paintEvent compares drawnLines with the text to choose between QLabel's own painting and its
 * own.
 */
#include "views/PictureInfoLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

CPictureInfoLabel::CPictureInfoLabel(QWidget* parent)
    : QLabel(parent)
    , m_strExplanation(
          QStringLiteral("Bits：照片文件每像素平均占用的位数（文件大小 × 8 ÷ (宽 × 高)）。"
                         "数值越小，压缩越重；常见相机照片约 1 到 4。"))
{
    // Black on white in a thin box, one line per line of the text.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    setToolTip(m_strExplanation);
}

void CPictureInfoLabel::setInfo(const QString& text, const QString& path)
{
    setText(text);
    setToolTip(
        path.isEmpty() ? m_strExplanation : m_strExplanation + QStringLiteral("\n路径：") + path);
}

QRect CPictureInfoLabel::textRect() const
{
    QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int inset = indent();
    // A framed label with a negative indent is inset by half an 'x' width less the margin, so
    // hand-drawn text lands where QLabel places it.
    if (inset < 0 && frameWidth() > 0)
        inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    if (inset > 0)
        rect.adjust(inset, inset, 0, 0);
    return rect;
}

QStringList CPictureInfoLabel::drawnLines() const
{
    const QFontMetrics metrics(font());
    const int width = textRect().width();
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > width)
            line = metrics.elidedText(line, Qt::ElideMiddle, width);
    }
    return lines;
}

void CPictureInfoLabel::paintEvent(QPaintEvent* event)
{
    const QStringList lines = drawnLines();
    // The joined lines equal the text only when no line was shortened.
    if (lines.join(QLatin1Char('\n')) == text()) {
        // Everything fits: QLabel draws it, with the mouse's selection.
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // With QLabel::paintEvent skipped, the box line must be drawn here before the text.
    drawFrame(&painter);
    style()->drawItemText(&painter, textRect(), int(alignment()), palette(), isEnabled(),
        lines.join(QLatin1Char('\n')), foregroundRole());
}

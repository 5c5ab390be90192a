/*
 * Shows each station alert as a timed band over the preview. The observer built in the constructor
 * hands every Alert event to ShowAlert, which colours the label by severity, sets the text, shows
 * and raises it, and restarts the single-shot timer whose timeout hides it. PlaceOver sizes the
 * band from the font, and a press hides it early.
 */
#include "window/AlertNotice.h"

#include "console/Alerts.h"

#include <QFontMetrics>
#include <QMouseEvent>

CAlertNotice::CAlertNotice(CStationEvents& events, QWidget* parent)
    : QLabel(parent)
    , m_observer(this,
          [this](const StationEvent& event) {
              // Events of any other kind that reach this observer are ignored.
              if (event.kind == StationEventKind::Alert)
                  ShowAlert(event.alert, event.text);
          })
    , m_subscription(events, &m_observer)
{
    setObjectName(QStringLiteral("alertNotice"));
    setFocusPolicy(Qt::NoFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText); // a photo's name is the client's text
    setMargin(6);
    hide();
    // ShowAlert restarts this single-shot timer, so the band stays m_nShowMs after the latest
    // alert, not the first.
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void CAlertNotice::ShowAlert(const QString& alert, const QString& text)
{
    const bool error = AlertSeverityOf(alert) == AlertSeverity::Error;
    setStyleSheet(error ? QStringLiteral("background-color: #c62828; color: white;")
                        : QStringLiteral("background-color: #ffb300; color: black;"));
    setText(text);
    setToolTip(text);
    show();
    raise();
    m_hideTimer.start(m_nShowMs);
}

void CAlertNotice::PlaceOver(const QRect& preview)
{
    // One text line, plus the margin above and below, plus 2 pixels, capped at the preview's
    // height so the band never reaches below a very short preview.
    const int height = QFontMetrics(font()).height() + 2 * margin() + 2;
    setGeometry(preview.left(), preview.top(), preview.width(), std::min(height, preview.height()));
}

void CAlertNotice::mousePressEvent(QMouseEvent* event)
{
    hide();
    m_hideTimer.stop();
    // An accepted press is not passed on to the parent window.
    event->accept();
}

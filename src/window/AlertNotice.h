#pragma once

#include "core/StationEvents.h"

#include <QLabel>
#include <QTimer>

// The window's notice of an alert: a coloured band over the top of the preview that shows the
// last alert's text for kShowMs and then hides itself (a click hides it at once). It never
// takes the focus and never waits for the operator: photos keep arriving while it shows. It
// follows the station's events, posted to the window's thread. Window's thread only.
class CAlertNotice : public QLabel {
public:
    static constexpr int kShowMs = 15000;

    // Delete it before the station goes (it unsubscribes from events).
    CAlertNotice(CStationEvents& events, QWidget* parent);

    // Shows the alert's text: red for an error, amber for a warning.
    void ShowAlert(const QString& alert, const QString& text);
    // Its place: a band across the top of the preview's rectangle.
    void PlaceOver(const QRect& preview);
    void setShowMs(int ms) { m_nShowMs = ms; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_nShowMs = kShowMs;
    QTimer m_hideTimer;
    CPostedObserver m_observer;
    CStationSubscription m_subscription;
};

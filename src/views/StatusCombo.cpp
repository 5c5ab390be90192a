#include "views/StatusCombo.h"

#include <QFocusEvent>

CStatusCombo::CStatusCombo(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void CStatusCombo::showPopup()
{
    m_bDropped = true;
    QComboBox::showPopup();
}

void CStatusCombo::hidePopup()
{
    QComboBox::hidePopup();
    if (!m_bDropped)
        return;
    m_bDropped = false;
    // Qt applies a clicked entry only after hiding the list: report the close once that is done.
    QMetaObject::invokeMethod(this, &CStatusCombo::closedUp, Qt::QueuedConnection);
}

void CStatusCombo::closePopupSilently()
{
    m_bDropped = false;
    QComboBox::hidePopup();
}

void CStatusCombo::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && !m_bSuppressFocusReports)
        emit focusLost();
}

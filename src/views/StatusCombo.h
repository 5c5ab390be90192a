#pragma once

#include <QComboBox>

// The client list's in-place state editor: an editable drop-down that reports when its list has
// closed (after the choice has been applied) and when it has lost the keyboard focus to another
// control (not to its own drop-down).
class CStatusCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CStatusCombo(QWidget* parent = nullptr);

    void showPopup() override;
    void hidePopup() override;
    // Closes an open drop-down without reporting it (the editor is being put away).
    void closePopupSilently();

    // While set, a loss of focus is not reported (the owner is hiding the editor itself).
    void setFocusReportsSuppressed(bool suppressed) { m_bSuppressFocusReports = suppressed; }

signals:
    void closedUp();
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_bDropped = false;
    bool m_bSuppressFocusReports = false;
};

#pragma once

#include <QDialog>

class CStation;
class QListWidget;
class QPushButton;

// "拒收列表": the addresses the operator refused, which stay refused until admitted again.
// The selected one is admitted with "重新接收" (the station logs it). Window's thread only.
class CBlockListDialog : public QDialog {
    Q_OBJECT
public:
    CBlockListDialog(CStation& station, QWidget* parent);

    QListWidget* list() const { return m_list; }
    QPushButton* admitButton() const { return m_admit; }
    void AdmitSelected();

private:
    void refill();

    CStation& m_station;
    QListWidget* m_list;
    QPushButton* m_admit;
};

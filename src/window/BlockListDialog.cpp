/*
 * Lists the addresses the station's client records hold as blocked, and lets the operator admit
 * one. refill reloads the list and disables the button. The row-change handler enables the button
 * only while a row is current. AdmitSelected passes the current row's text to the station and then
 * refills, so the admitted address drops out of the list.
 */
#include "window/BlockListDialog.h"

#include "server/Station.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CBlockListDialog::CBlockListDialog(CStation& station, QWidget* parent)
    : QDialog(parent)
    , m_station(station)
    , m_list(new QListWidget(this))
    , m_admit(new QPushButton(QStringLiteral("重新接收"), this))
{
    setWindowTitle(QStringLiteral("拒收列表"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("以下地址的客户端连接时被拒收:"), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addStretch();
    buttons->addWidget(m_admit);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_admit, &QPushButton::clicked, this, &CBlockListDialog::AdmitSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // currentRowChanged reports -1 when no row is current (for instance after clear()), which
    // disables the button.
    connect(m_list, &QListWidget::currentRowChanged, this,
        [this](int row) { m_admit->setEnabled(row >= 0); });
    refill();
}

void CBlockListDialog::AdmitSelected()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    // Each row's text is the address exactly as BlockedAddresses listed it.
    m_station.AdmitAddress(item->text());
    refill();
}

void CBlockListDialog::refill()
{
    m_list->clear();
    m_list->addItems(m_station.clients().BlockedAddresses());
    // After clear() no row is current, so the button stays disabled until the operator picks a
    // row.
    m_admit->setEnabled(false);
}

#include "views/FailedPhotoList.h"

#include <QHeaderView>

CFailedPhotoList::CFailedPhotoList(QWidget* parent)
    : QTableWidget(0, 1, parent)
{
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
}

void CFailedPhotoList::SetupColumn(int width)
{
    auto* heading = new QTableWidgetItem(QStringLiteral("接收失败的照片"));
    heading->setTextAlignment(Qt::AlignCenter);
    setHorizontalHeaderItem(0, heading);
    horizontalHeader()->setStretchLastSection(false);
    setColumnWidth(0, width);
}

void CFailedPhotoList::AppendFailedRow(const QString& name)
{
    const int row = rowCount();
    insertRow(row);
    auto* item = new QTableWidgetItem(name);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, 0, item);
}

void CFailedPhotoList::ClearFailedRows()
{
    setRowCount(0);
}

QStringList CFailedPhotoList::failedNames() const
{
    QStringList names;
    for (int row = 0; row < rowCount(); ++row)
        names << (item(row, 0) ? item(row, 0)->text() : QString());
    return names;
}

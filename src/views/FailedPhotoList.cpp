/*
 * Keeps one column of rows in two kinds, told apart by kPhotoRole: rows from an image-folder scan
 * and rows for failed photos. Both kinds are matched through the file name stored in kFileRole.
 * ShowFailedPhoto replaces any earlier row for the same file and limits how many failed-photo rows
 * are kept. ClearFailedRows removes only the scan's rows, and PhotoArrived removes only a failed
 * photo's rows.
 */
#include "views/FailedPhotoList.h"

#include <QHeaderView>

namespace {

constexpr int kFileRole = Qt::UserRole; // the row's file in the image folder
constexpr int kPhotoRole = Qt::UserRole + 1; // true for a failed photo's row

} // namespace

QString TemporaryPhotoFileName(const QString& name)
{
    // For example, "P001" gives "P001.JPG". This is the value that scan rows and failed-photo rows
    // are compared by.
    return name + QStringLiteral(".JPG");
}

CFailedPhotoList::CFailedPhotoList(QWidget* parent)
    : QTableWidget(0, 1, parent)
{
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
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
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem* cell = item(row, 0);
        // A failed photo's row stores name + ".JPG", so after ShowFailedPhoto("P001") a scan row
        // "P001.JPG" is skipped.
        if (cell && cell->data(kPhotoRole).toBool() && cell->data(kFileRole).toString() == name)
            return;
    }
    const int row = rowCount();
    insertRow(row);
    auto* item = new QTableWidgetItem(name);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(kFileRole, name);
    item->setData(kPhotoRole, false);
    setItem(row, 0, item);
}

void CFailedPhotoList::ClearFailedRows()
{
    // Goes backwards so that removing a row does not shift a row that has not been checked yet.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const QTableWidgetItem* cell = item(row, 0);
        if (!cell || !cell->data(kPhotoRole).toBool())
            removeRow(row);
    }
}

void CFailedPhotoList::ShowFailedPhoto(const QString& name, PhotoFailure cause)
{
    const QString file = TemporaryPhotoFileName(name);
    removeRowsFor(file, false);

    int photos = 0;
    for (int row = 0; row < rowCount(); ++row)
        photos += item(row, 0) && item(row, 0)->data(kPhotoRole).toBool();
    // Removes the oldest failed photos from the top while 200 or more are kept, so the row added
    // next brings the count to at most 200. The index stays put after a removal because the next
    // row moves up into it.
    for (int row = 0; photos >= kMaxFailedPhotos && row < rowCount();) {
        if (item(row, 0) && item(row, 0)->data(kPhotoRole).toBool()) {
            removeRow(row);
            --photos;
        } else {
            ++row;
        }
    }

    const QString causeText = PhotoFailureText(cause);
    const int row = rowCount();
    insertRow(row);
    // The visible text includes the cause, so failedNames returns "name（cause）" for these rows.
    auto* cell = new QTableWidgetItem(QStringLiteral("%1（%2）").arg(name, causeText));
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    cell->setToolTip(QStringLiteral("%1\n%2").arg(name, causeText));
    cell->setData(kFileRole, file);
    cell->setData(kPhotoRole, true);
    setItem(row, 0, cell);
    scrollToItem(cell);
}

void CFailedPhotoList::PhotoArrived(const QString& name)
{
    // The scan's row for the same file, if any, stays.
    removeRowsFor(TemporaryPhotoFileName(name), true);
}

void CFailedPhotoList::removeRowsFor(const QString& file, bool onlyPhotos)
{
    for (int row = rowCount() - 1; row >= 0; --row) {
        const QTableWidgetItem* cell = item(row, 0);
        if (cell && cell->data(kFileRole).toString() == file
            && (!onlyPhotos || cell->data(kPhotoRole).toBool()))
            removeRow(row);
    }
}

QStringList CFailedPhotoList::failedNames() const
{
    QStringList names;
    for (int row = 0; row < rowCount(); ++row)
        names << (item(row, 0) ? item(row, 0)->text() : QString());
    return names;
}

#pragma once

#include "core/IStationViews.h"

#include <QStringList>
#include <QTableWidget>

// The failed-photo list, for reading only: one row per unreadable photo of the latest
// image-folder scan, and above all one row per photo that failed while the station received
// or saved it, shown the moment it failed with its cause. Window's thread only.
class CFailedPhotoList : public QTableWidget {
    Q_OBJECT
public:
    // Failed photos kept at most; the oldest goes first, so that a station that runs for weeks
    // keeps a list of bounded size.
    static constexpr int kMaxFailedPhotos = 200;

    explicit CFailedPhotoList(QWidget* parent = nullptr);

    // Start-up: the one column "接收失败的照片", width pixels wide.
    void SetupColumn(int width);

    // A row of the scan, named as the file in the image folder. A photo shown failed already
    // is not listed again under its temporary file's name.
    void AppendFailedRow(const QString& name);
    // Removes the scan's rows; failed photos stay.
    void ClearFailedRows();
    // A failed photo: "name（cause）" at the end, in place of an older row for the same name and
    // of the scan's row for its temporary file.
    void ShowFailedPhoto(const QString& name, PhotoFailure cause);
    // A photo of this name has arrived whole since: its failed row goes.
    void PhotoArrived(const QString& name);

    QStringList failedNames() const;

private:
    // Rows whose hidden file name (the file the row stands for in the image folder) is file,
    // the failed photos' rows only when onlyPhotos is set.
    void removeRowsFor(const QString& file, bool onlyPhotos);
};

// The file a photo named name is received into in the image folder ("image/" + name + ".JPG"),
// as the scan names it. Safe from any thread.
QString TemporaryPhotoFileName(const QString& name);

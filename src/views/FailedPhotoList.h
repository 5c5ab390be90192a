#pragma once

#include <QStringList>
#include <QTableWidget>

// The failed-photo list: one row per unreadable photo of the latest image-folder scan,
// for reading only. Window's thread only.
class CFailedPhotoList : public QTableWidget {
    Q_OBJECT
public:
    explicit CFailedPhotoList(QWidget* parent = nullptr);

    // Start-up: the one column "接收失败的照片", width pixels wide.
    void SetupColumn(int width);

    void AppendFailedRow(const QString& name);
    void ClearFailedRows();
    QStringList failedNames() const;
};

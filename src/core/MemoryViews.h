#pragma once

#include "core/IStationViews.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

// In-memory views for tests and the window-less station: they keep the rows and record the
// calls. Safe from any thread.
class CMemoryViews : public IStationViews {
public:
    struct ClientRow {
        quint64 key = 0;
        QString address;
        QString state;
    };

    int ClientRowCount() override;
    QString ClientRowText(int row, int column) override;
    quint64 ClientRowKey(int row) override;
    quint64 AppendClientRow(const QString& address, const QString& state) override;
    QString ClientRowStateByKey(quint64 key) override;
    void RemoveClientRowByKey(quint64 key) override;

    bool SetProgressRange(int lower, int upper) override;
    bool SetProgressPosition(int position) override;
    bool ShowProgress(bool visible) override;

    void MakeThumbnail(const QString& path) override;
    void ResetThumbnails() override;
    void ShowPicture(const QString& path) override;
    int ThumbnailCount() override; // the thumbnails recorded since the last reset

    void AppendFailedRow(const QString& name) override;
    void ClearFailedRows() override;

    void ShowWriteFailure(int cause) override;

    // Operator actions and inspection.
    void SetClientState(int row, const QString& state);
    void RemoveClientRow(int row);
    std::vector<ClientRow> clientRows();
    QStringList thumbnails();
    QStringList shownPictures();
    QStringList failedRows();
    std::vector<int> writeFailures();
    int progressRequests();
    bool progressVisible();
    int progressPosition();
    int progressUpper();

    // Called (outside the lock) after every change, with a line that says what changed.
    void setObserver(std::function<void(const QString&)> observer);

private:
    void notify(const QString& line);

    std::mutex m_mutex;
    std::vector<ClientRow> m_rows;
    quint64 m_nextKey = 1;
    QStringList m_thumbnails;
    QStringList m_pictures;
    QStringList m_failed;
    std::vector<int> m_writeFailures;
    int m_progressRequests = 0;
    bool m_progressVisible = false;
    int m_progressPosition = 0;
    int m_progressUpper = 0;
    std::function<void(const QString&)> m_observer;
};

#pragma once

#include "server/IStationViews.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

// In-memory views for tests and the window-less station: they keep the client rows and the
// progress bar, and record the other calls, or only count them. Safe from any thread.
class CMemoryViews : public IStationViews {
public:
    enum class Mode {
        Recording, // keeps every thumbnail, picture, failed row and write failure (tests)
        Counting, // keeps their counts and the last picture, so that memory stays flat over
                  // a station that runs for days
    };

    explicit CMemoryViews(Mode mode = Mode::Recording);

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
    // Empty in the counting mode.
    QStringList thumbnails();
    QStringList shownPictures();
    QStringList failedRows();
    std::vector<int> writeFailures();
    // In both modes.
    int shownPictureCount();
    QString lastShownPicture();
    int failedRowCount();
    int writeFailureCount();
    int progressRequests();
    bool progressVisible();
    int progressPosition();
    int progressUpper();

    // Called (outside the lock) after every change, with a line that says what changed.
    void setObserver(std::function<void(const QString&)> observer);

private:
    void notify(const QString& line);

    const bool m_bRecording;
    std::mutex m_mutex;
    std::vector<ClientRow> m_rows;
    quint64 m_nextKey = 1;
    QStringList m_thumbnails;
    QStringList m_pictures;
    QStringList m_failed;
    std::vector<int> m_writeFailures;
    int m_nThumbnails = 0; // since the last reset
    int m_nPictures = 0;
    QString m_strLastPicture;
    int m_nFailedRows = 0; // since the last clearing
    int m_nWriteFailures = 0;
    int m_progressRequests = 0;
    bool m_progressVisible = false;
    int m_progressPosition = 0;
    int m_progressUpper = 0;
    std::function<void(const QString&)> m_observer;
};

#pragma once

#include "core/IStationViews.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

// In-memory views for tests: they keep the progress bar and record the other calls, or only
// count them. Safe from any thread.
class CMemoryViews : public IStationViews {
public:
    enum class Mode {
        Recording, // keeps every thumbnail, picture, failed row and write failure (tests)
        Counting, // keeps their counts and the last picture, so that memory stays flat over
                  // a station that runs for days
    };

    explicit CMemoryViews(Mode mode = Mode::Recording);

    bool SetProgressRange(int lower, int upper) override;
    bool SetProgressPosition(int position) override;
    bool ShowProgress(bool visible) override;

    void MakeThumbnail(const QString& path) override;
    void ResetThumbnails() override;
    void ShowPicture(const QString& path) override;
    int ThumbnailCount() override; // the thumbnails recorded since the last reset

    void AppendFailedRow(const QString& name) override;
    void ClearFailedRows() override;
    void ShowFailedPhoto(const QString& name, PhotoFailure cause) override;

    void ShowWriteFailure(int cause) override;

    // Inspection.
    // Empty in the counting mode.
    QStringList thumbnails() { return locked(m_thumbnails); }
    QStringList shownPictures() { return locked(m_pictures); }
    QStringList failedRows() { return locked(m_failed); }
    // "name: cause" for each failed photo reported, in order.
    QStringList failedPhotos() { return locked(m_failedPhotos); }
    std::vector<int> writeFailures() { return locked(m_writeFailures); }
    // In both modes.
    int shownPictureCount() { return locked(m_nPictures); }
    QString lastShownPicture() { return locked(m_strLastPicture); }
    int failedRowCount() { return locked(m_nFailedRows); }
    int failedPhotoCount() { return locked(m_nFailedPhotos); }
    int writeFailureCount() { return locked(m_nWriteFailures); }
    int progressRequests() { return locked(m_progressRequests); }
    bool progressVisible() { return locked(m_progressVisible); }

    // Called (outside the lock) after every change, with a line that says what changed.
    void setObserver(std::function<void(const QString&)> observer);

private:
    void notify(const QString& line);

    template <typename T> T locked(const T& member)
    {
        std::lock_guard lock(m_mutex);
        return member;
    }
    // Counts one progress-bar request that changes no recorded state.
    bool countProgressRequest()
    {
        std::lock_guard lock(m_mutex);
        ++m_progressRequests;
        return true;
    }
    template <typename List> void clearCounted(int& count, List& list)
    {
        std::lock_guard lock(m_mutex);
        count = 0;
        list.clear();
    }
    // Counts one call, keeps item in list when recording, then tells the observer line.
    template <typename List, typename Item>
    void countAndNotify(int& count, List& list, const Item& item, const QString& line)
    {
        {
            std::lock_guard lock(m_mutex);
            ++count;
            if (m_bRecording)
                list.push_back(item);
        }
        notify(line);
    }

    const bool m_bRecording;
    std::mutex m_mutex;
    QStringList m_thumbnails;
    QStringList m_pictures;
    QStringList m_failed;
    std::vector<int> m_writeFailures;
    int m_nThumbnails = 0; // since the last reset
    int m_nPictures = 0;
    QString m_strLastPicture;
    int m_nFailedRows = 0; // since the last clearing
    QStringList m_failedPhotos;
    int m_nFailedPhotos = 0;
    int m_nWriteFailures = 0;
    int m_progressRequests = 0;
    bool m_progressVisible = false;
    std::function<void(const QString&)> m_observer;
};

#pragma once

#include "core/IStationViews.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CClientList;
class CFailedPhotoList;
class CPhotoViews;
class QProgressBar;

// The window's side of the view requests: every request runs on the window's thread while the
// worker waits. Once the window closes, requests (waiting or new) give up at once, so that no
// worker hangs on a window that will never answer and the window never waits on a worker.
// Lives on the window's thread.
class CWindowViews : public QObject, public IStationViews {
    Q_OBJECT
public:
    CWindowViews() = default;

    // The widgets the requests change; set once, before the first worker starts.
    void attach(CFailedPhotoList* failed, QProgressBar* progress, CPhotoViews* photos,
        std::function<void(int)> showWriteFailure);
    // From now on requests from other threads are dropped. Window's thread.
    void close();

    bool SetProgressRange(int lower, int upper) override;
    bool SetProgressPosition(int position) override;
    bool ShowProgress(bool visible) override;

    void MakeThumbnail(const QString& path) override;
    void ResetThumbnails() override;
    int ThumbnailCount() override;
    // From the window's thread the photo is decoded in the background; from a worker, on the
    // worker before the window's thread shows it.
    void ShowPicture(const QString& path) override;
    // Decodes for the preview frame's current size, with the thumbnail. Runs on the caller.
    std::shared_ptr<const CDecodedPhoto> DecodePhoto(const QString& path) override;
    // A photo that cannot be decoded is listed as failed ("无法显示") instead.
    void MakeDecodedThumbnail(
        const QString& path, const std::shared_ptr<const CDecodedPhoto>& photo) override;
    void ShowDecodedPicture(
        const QString& path, const std::shared_ptr<const CDecodedPhoto>& photo) override;

    void AppendFailedRow(const QString& name) override;
    void ClearFailedRows() override;
    void ShowFailedPhoto(const QString& name, PhotoFailure cause) override;

    void ShowWriteFailure(int cause) override;

private:
    // Queues a request for the window's thread without waiting for it; false once the window
    // has closed (a request still queued then is dropped). Safe from any thread.
    bool postToWindowThread(std::function<void()> request);
    // Drawing that nobody waits for (a received photo's thumbnail and preview, failed photos):
    // done at once on the window's thread, otherwise posted. The worker goes on; requests are
    // served in the order they were made, waited-for ones included.
    void showOnWindowThread(std::function<void()> request);
    // Runs fn on the window's thread and returns its result: directly when already there,
    // otherwise queued while the caller waits. A request dropped by close() gives fallback.
    // Safe from any thread.
    template <typename R, typename Fn> R runOnWindowThread(Fn fn, R fallback);

    CFailedPhotoList* m_failed = nullptr;
    QProgressBar* m_progress = nullptr;
    CPhotoViews* m_photos = nullptr;
    std::function<void(int)> m_showWriteFailure;

    std::mutex m_mutex;
    std::condition_variable m_requestDone;
    bool m_bClosed = false; // guarded by m_mutex
    // The progress position a worker posted last, and whether a post is on its way.
    std::atomic<int> m_nPostedPosition { 0 };
    std::atomic<bool> m_bPositionPosted { false };
};

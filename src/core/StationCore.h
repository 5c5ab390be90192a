#pragma once

#include "core/IStationViews.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

// The station's state that worker threads share with the window: the members the window keeps
// for the server, the mover and the scanners. The window owns one; the window-less station owns
// one without any window. Workers reach it through g_pMainDlg.
class CStationCore {
public:
    explicit CStationCore(IStationViews* views);

    IStationViews* views() const { return m_pViews; }

    // Flags shared without a lock.
    std::atomic<bool> m_bReceiving {false};    // a photo is open
    std::atomic<bool> m_bPhotoSaved {false};   // a photo was just handed to a mover
    std::atomic<bool> m_bLastMoveOk {false};   // outcome of the last finished move
    std::atomic<bool> m_bMoveDone {false};     // a mover has finished
    std::atomic<bool> m_bPendingPreview {false}; // the timer should show the preview path
    std::atomic<int> m_nProgress {0};          // progress count in tens of bytes

    // The shared texts, each access serialised by one lock. Safe from any thread.
    QString currentPhoto() const;
    void setCurrentPhoto(const QString& name);
    QString moveTarget() const;
    void setMoveTarget(const QString& target);
    QString previewPath() const;
    void setPreviewPath(const QString& path);

    // Window's thread only: tick counts of the 500 ms timer.
    int m_nIdleTicks = 0;
    int m_nWatchTicks = 0;
    // The watchdog holds off until this steady-clock time after it has failed a transfer.
    qint64 m_nWatchdogResumeMs = 0;

    // One tick of the 500 ms timer, every step in its order. Runs on the window's thread.
    void OnTimerTick();

    // Starts an image-folder scan (the tick's trigger calls it); empty until a scanner is set.
    void setImageFolderScanStarter(std::function<void()> starter);

private:
    IStationViews* m_pViews;
    mutable std::mutex m_csTexts;
    QString m_strCurrentPhoto;
    QString m_strMoveTarget;
    QString m_strPreviewPath;
    std::function<void()> m_startImageFolderScan;
};

// The one station core of the process; set before the first worker thread starts, never
// cleared.
extern CStationCore* g_pMainDlg;

#pragma once

#include "core/ClientRegistry.h"
#include "core/IStationViews.h"
#include "core/Settings.h"
#include "core/StationEvents.h"
#include "core/StationRecord.h"
#include "core/TransferState.h"
#include "platform/GuardedValue.h"
#include "platform/WorkerThreads.h"

#include <QString>
#include <atomic>
#include <functional>

// What the transfer watchdog may see and change of the station core: it works on the core
// through this and nothing else. Window's thread only.
class IWatchdogCore {
public:
    // A photo is open (m_bReceiving).
    virtual bool receiving() const = 0;
    // The watchdog has failed the photo: it is no longer being received.
    virtual void stopReceiving() = 0;
    // A finished move has been seen: m_bMoveDone is cleared.
    virtual void clearMoveDone() = 0;
    // Counts one more watched tick and returns the count.
    virtual int countWatchTick() = 0;
    virtual void resetWatchTicks() = 0;
    virtual QString currentPhoto() const = 0;
    // The steady-clock time until which the watchdog holds off; 0 when it does not.
    virtual qint64 watchdogResumeMs() const = 0;
    virtual void setWatchdogResumeMs(qint64 ms) = 0;
    // The photo has failed: the operator sees it at once.
    virtual void reportFailedPhoto(const QString& name, PhotoFailure cause) = 0;

protected:
    ~IWatchdogCore() = default;
};

// The station's state that the server, the movers and the scanners share with the window's
// thread: the settings in force, the transfer state, the flags and texts of the photo under way
// and the 500 ms tick. The station (CStation) owns one and hands it to its workers; tests of the
// store make one of their own.
class CStationCore : private IWatchdogCore {
public:
    explicit CStationCore(IStationViews* views);

    IStationViews* views() const { return m_pViews; }

    // What the station tells its observers, what it remembers of the day and its client list.
    // Safe from any thread.
    CStationEvents& events() { return m_events; }
    const CStationRecord& record() const { return m_record; }
    CClientRegistry& clients() { return m_clients; }
    void publish(StationEvent event) { m_events.Publish(std::move(event)); }
    // A photo failed just now: the window's failed-photo list shows it and the observers hear
    // of it. Any thread.
    void photoFailed(const QString& name, PhotoFailure cause, const QString& clientAddress = {});

    CSettingsInForce m_settings;
    CTransferState m_transfer;

    // Flags shared without a lock.
    std::atomic<bool> m_bReceiving { false }; // a photo is open
    std::atomic<bool> m_bPhotoSaved { false }; // a photo was just handed to a mover
    std::atomic<bool> m_bMoveDone { false }; // a mover has finished
    std::atomic<bool> m_bPendingPreview { false }; // the timer should show the preview path
    std::atomic<int> m_nProgress { 0 }; // progress count in tens of bytes

    // The shared texts, each behind its own lock. Safe from any thread.
    QString currentPhoto() const override { return m_strCurrentPhoto.get(); }
    void setCurrentPhoto(const QString& name) { m_strCurrentPhoto.set(name); }
    QString moveTarget() const { return m_strMoveTarget.get(); }
    void setMoveTarget(const QString& target) { m_strMoveTarget.set(target); }
    QString previewPath() const { return m_strPreviewPath.get(); }
    void setPreviewPath(const QString& path) { m_strPreviewPath.set(path); }

    // Window's thread only: tick counts of the 500 ms timer.
    int m_nIdleTicks = 0;
    int m_nWatchTicks = 0;

    // One tick of the 500 ms timer, every step in its order. Runs on the window's thread.
    void OnTimerTick();

    // Starts an image-folder scan (the tick's trigger calls it); empty until a scanner is set.
    void setImageFolderScanStarter(std::function<void()> starter);
    // The tick's watchdog step; empty until the server sets it.
    void setTransferWatchdogStep(std::function<void(IWatchdogCore&)> step);

private:
    bool receiving() const override { return m_bReceiving; }
    void stopReceiving() override { m_bReceiving = false; }
    void clearMoveDone() override { m_bMoveDone = false; }
    int countWatchTick() override { return ++m_nWatchTicks; }
    void resetWatchTicks() override { m_nWatchTicks = 0; }
    qint64 watchdogResumeMs() const override { return m_nWatchdogResumeMs; }
    void setWatchdogResumeMs(qint64 ms) override { m_nWatchdogResumeMs = ms; }
    void reportFailedPhoto(const QString& name, PhotoFailure cause) override
    {
        photoFailed(name, cause);
    }

    IStationViews* m_pViews;
    CStationEvents m_events;
    CStationRecord m_record;
    CStationSubscription m_recordSubscription { m_events, &m_record };
    CClientRegistry m_clients { m_events };
    CGuardedValue<QString> m_strCurrentPhoto;
    CGuardedValue<QString> m_strMoveTarget;
    CGuardedValue<QString> m_strPreviewPath;
    qint64 m_nWatchdogResumeMs = 0;
    std::function<void()> m_startImageFolderScan;
    std::function<void(IWatchdogCore&)> m_transferWatchdogStep;

public:
    // The movers and scanners. Declared last, so that they are joined before anything they use
    // goes; the station stops and joins them before that.
    vt::CWorkerThreads m_workers;
};

#pragma once

#include "core/StationEvents.h"

#include <QDate>
#include <QString>
#include <deque>
#include <mutex>

// What the station remembers of its day for those who look in later (the web console, the
// metrics): the recent photos, the failed ones, the counters and the tail of the log. It
// follows the station's events. Safe from any thread.
class CStationRecord : public IStationObserver {
public:
    static constexpr int kRecentPhotos = 50;
    static constexpr int kFailedPhotos = 100;
    static constexpr int kLogTail = 100;

    struct Photo {
        quint64 id = 0; // a number of its own, never a path: what a viewer asks for
        QString name;
        QString path;
        QString clientAddress;
        qint64 bytes = 0;
        qint64 wallMs = 0;
    };
    struct Failure {
        QString name;
        PhotoFailure cause = PhotoFailure::ConnectionLost;
        QString clientAddress;
        qint64 wallMs = 0;
    };
    struct LogLine {
        qint64 wallMs = 0;
        QString text;
    };
    struct Counters {
        qint64 photosSaved = 0;
        qint64 photosFailed = 0;
        qint64 photoBytes = 0;
        qint64 printRequests = 0;
        qint64 refusedClients = 0;
    };
    struct Transfer {
        bool active = false;
        QString name;
        QString clientAddress;
        qint64 done = 0;
        qint64 total = 0;
    };
    struct Snapshot {
        std::deque<Photo> photos; // oldest first
        std::deque<Failure> failures; // oldest first
        std::deque<LogLine> log; // oldest first
        Counters today; // since local midnight (or the start, if later)
        Counters total; // since the start: the metrics' counters never go down
        Transfer transfer;
        QDate day;
    };

    void OnStationEvent(const StationEvent& event) override;

    Snapshot snapshot() const;
    // The recent photo with this id; id 0 when it is no longer among them.
    Photo photo(quint64 id) const;

private:
    void rollDayLocked(qint64 wallMs);

    mutable std::mutex m_mutex;
    Snapshot m_state;
    quint64 m_nextPhotoId = 1;
};

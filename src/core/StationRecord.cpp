/*
 * Keeps the station's day from its events under one mutex: each event first rolls the day, then
 * updates the current transfer, the capped lists of photos, failures and log lines, and the today
 * and total counters. Readers copy the whole state or look up one recent photo by id.
 */
#include "core/StationRecord.h"

#include <QDateTime>

void CStationRecord::OnStationEvent(const StationEvent& event)
{
    std::lock_guard lock(m_mutex);
    // The day follows the event's own time: the first event only sets it; a later new day clears
    // today's counters and the log but keeps photos, failures and totals.
    rollDayLocked(event.wallMs);
    Snapshot& s = m_state;
    // Both counters grow together, so totals never drop at midnight.
    auto count = [&s](qint64 Counters::*field, qint64 by) {
        s.today.*field += by;
        s.total.*field += by;
    };
    switch (event.kind) {
    case StationEventKind::PhotoStarted:
        s.transfer = { true, event.name, event.clientAddress, 0, event.total };
        break;
    case StationEventKind::Progress:
        // Progress for a photo other than the one started is ignored.
        if (s.transfer.name == event.name) {
            s.transfer.active = true;
            s.transfer.done = event.done;
            s.transfer.total = event.total;
        }
        break;
    case StationEventKind::PhotoSaved:
        s.photos.push_back({ m_nextPhotoId++, event.name, event.path, event.clientAddress,
            event.bytes, event.wallMs });
        // With 50 kept, the 51st saved photo pops the oldest; ids keep rising.
        while (s.photos.size() > size_t(kRecentPhotos))
            s.photos.pop_front();
        count(&Counters::photosSaved, 1);
        count(&Counters::photoBytes, event.bytes);
        if (s.transfer.name == event.name)
            s.transfer.active = false;
        break;
    case StationEventKind::PhotoFailed:
        s.failures.push_back({ event.name, event.cause, event.clientAddress, event.wallMs });
        while (s.failures.size() > size_t(kFailedPhotos))
            s.failures.pop_front();
        count(&Counters::photosFailed, 1);
        if (s.transfer.name == event.name)
            s.transfer.active = false;
        break;
    case StationEventKind::PrintRequestStored:
        count(&Counters::printRequests, 1);
        break;
    case StationEventKind::ClientRefused:
        count(&Counters::refusedClients, 1);
        break;
    case StationEventKind::ClientRemoved:
        // A session's end closes the transfer from its address.
        if (s.transfer.clientAddress == event.client.address)
            s.transfer.active = false;
        break;
    case StationEventKind::LogEntry:
        s.log.push_back({ event.wallMs, event.text });
        while (s.log.size() > size_t(kLogTail))
            s.log.pop_front();
        break;
    default:
        break;
    }
}

void CStationRecord::rollDayLocked(qint64 wallMs)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(wallMs).date();
    if (m_state.day == day)
        return;
    if (m_state.day.isValid()) {
        m_state.today = {};
        m_state.log.clear();
    }
    m_state.day = day;
}

CStationRecord::Snapshot CStationRecord::snapshot() const
{
    std::lock_guard lock(m_mutex);
    Snapshot copy = m_state;
    const QDate today = QDate::currentDate();
    // No event yet today: only the copy shows empty counters and log; the stored state rolls on
    // the next event.
    if (copy.day != today) { // nothing has happened yet today
        copy.today = {};
        copy.log.clear();
        copy.day = today;
    }
    return copy;
}

CStationRecord::Photo CStationRecord::photo(quint64 id) const
{
    std::lock_guard lock(m_mutex);
    for (const Photo& p : m_state.photos) {
        if (p.id == id)
            return p;
    }
    return {};
}

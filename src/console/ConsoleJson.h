#pragma once

#include "console/PrintQueue.h"
#include "core/StationRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class CStation;

// What the web console's page is told, as JSON: the state in pieces (each piece replaces the
// page's copy of it) and the events. Station's thread.

// The switch, the listener, the settings in force, the station's own addresses and the save
// folder's free space.
QJsonObject StationJson(CStation& station);
// The client rows and the blocked addresses.
QJsonObject ClientsJson(CStation& station);
QJsonArray PhotosJson(const std::deque<CStationRecord::Photo>& photos);
QJsonArray FailuresJson(const std::deque<CStationRecord::Failure>& failures);
QJsonObject CountersJson(const CStationRecord::Counters& counters);
QJsonArray LogJson(const std::deque<CStationRecord::LogLine>& log);
QJsonObject TransferJson(const CStationRecord::Transfer& transfer);

// The print queue for the page: its requests with their age, each waiting longer than
// stuckMinutes flagged.
QJsonObject PrintQueueJson(const PrintQueue& queue, int stuckMinutes);

// Every piece at once: what a page gets when it connects.
QJsonObject SnapshotJson(CStation& station, int stuckMinutes);

// The event's own facts for the page, with the pieces of state it changed ({"kind", "wallMs",
// ..., "state": {...}}); an empty object for events the page does not show.
QJsonObject EventJson(const StationEvent& event, CStation& station, int stuckMinutes);

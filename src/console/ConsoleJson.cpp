/*
 * Builds the JSON that the web console's page receives, one function per piece of state.
 * StationJson and ClientsJson read the station live, and the others format parts of a
 * CStationRecord snapshot. SnapshotJson joins every piece for a page that has just connected.
 * EventJson pairs an event's own facts with only the pieces that kind of event changes. Counts,
 * byte sizes and times are stored as double, the number type QJsonValue holds, and are exact up to
 * 2^53.
 */
#include "ConsoleJson.h"

#include "platform/LocalAddresses.h"
#include "server/ClientSession.h"
#include "server/Station.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cstring>

namespace {

// Each enumerator has its case. The trailing return gives an empty string only for a value outside
// them, and eventKindText does the same.
QString listenerStateText(ListenerState state)
{
    switch (state) {
    case ListenerState::Off:
        return QStringLiteral("off");
    case ListenerState::Starting:
        return QStringLiteral("starting");
    case ListenerState::Listening:
        return QStringLiteral("listening");
    case ListenerState::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString eventKindText(StationEventKind kind)
{
    switch (kind) {
    case StationEventKind::ClientAdded:
        return QStringLiteral("ClientAdded");
    case StationEventKind::ClientChanged:
        return QStringLiteral("ClientChanged");
    case StationEventKind::ClientRemoved:
        return QStringLiteral("ClientRemoved");
    case StationEventKind::ClientRefused:
        return QStringLiteral("ClientRefused");
    case StationEventKind::PhotoStarted:
        return QStringLiteral("PhotoStarted");
    case StationEventKind::Progress:
        return QStringLiteral("Progress");
    case StationEventKind::PhotoSaved:
        return QStringLiteral("PhotoSaved");
    case StationEventKind::PhotoFailed:
        return QStringLiteral("PhotoFailed");
    case StationEventKind::PrintRequestStored:
        return QStringLiteral("PrintRequestStored");
    case StationEventKind::ListenerChanged:
        return QStringLiteral("ListenerChanged");
    case StationEventKind::SettingsChanged:
        return QStringLiteral("SettingsChanged");
    case StationEventKind::LogEntry:
        return QStringLiteral("LogEntry");
    case StationEventKind::Alert:
        return QStringLiteral("Alert");
    }
    return {};
}

} // namespace

// listenerError is the system's text for the stored error number and is empty when that number is
// 0. The port is masked to 16 bits, so 65537 would show as 1.
QJsonObject StationJson(CStation& station)
{
    CSettingsInForce& settings = station.settings();
    const ListenerStatus listener = station.listenerStatus();
    const QString saveFolder = settings.m_strSourcePath.get();
    QJsonObject json {
        { QStringLiteral("on"), station.connectionsAllowed() },
        { QStringLiteral("listener"), listenerStateText(listener.state) },
        { QStringLiteral("listenerPort"), int(listener.port) },
        { QStringLiteral("listenerError"),
            listener.error ? QString::fromLocal8Bit(std::strerror(listener.error)) : QString() },
        { QStringLiteral("port"), settings.m_nPort & 0xFFFF },
        { QStringLiteral("rate"), EffectiveReceiveSize(settings.m_nRecvSize) },
        { QStringLiteral("bindAddress"), QString::fromLatin1(settings.m_bindAddress.get()) },
        { QStringLiteral("addresses"), QJsonArray::fromStringList(vt::LocalIPv4Addresses()) },
        { QStringLiteral("saveFolder"), saveFolder },
    };
    // Photos stay in the image folder while no save folder is set: that is where space runs out.
    const QStorageInfo storage(saveFolder.isEmpty() ? QStringLiteral("image") : saveFolder);
    if (storage.isValid() && storage.isReady()) {
        json.insert(QStringLiteral("freeBytes"), double(storage.bytesAvailable()));
        json.insert(QStringLiteral("totalBytes"), double(storage.bytesTotal()));
    }
    return json;
}

QJsonObject ClientsJson(CStation& station)
{
    QJsonArray rows;
    // Keys go out as text, like the photo ids below, so a 64-bit value is not rounded the way a
    // JSON number would round it.
    for (const ClientRecord& row : station.clients().Rows()) {
        rows.append(QJsonObject {
            { QStringLiteral("key"), QString::number(row.key) },
            { QStringLiteral("address"), row.address },
            { QStringLiteral("state"), row.state },
        });
    }
    return QJsonObject {
        { QStringLiteral("rows"), rows },
        { QStringLiteral("blocked"),
            QJsonArray::fromStringList(station.clients().BlockedAddresses()) },
    };
}

QJsonArray PhotosJson(const std::deque<CStationRecord::Photo>& photos)
{
    QJsonArray array;
    for (const CStationRecord::Photo& photo : photos) {
        array.append(QJsonObject {
            { QStringLiteral("id"), QString::number(photo.id) },
            { QStringLiteral("name"), photo.name },
            { QStringLiteral("file"), QFileInfo(photo.path).fileName() },
            { QStringLiteral("client"), photo.clientAddress },
            { QStringLiteral("bytes"), double(photo.bytes) },
            { QStringLiteral("wallMs"), double(photo.wallMs) },
        });
    }
    return array;
}

QJsonArray FailuresJson(const std::deque<CStationRecord::Failure>& failures)
{
    QJsonArray array;
    for (const CStationRecord::Failure& failure : failures) {
        array.append(QJsonObject {
            { QStringLiteral("name"), failure.name },
            { QStringLiteral("cause"), PhotoFailureText(failure.cause) },
            { QStringLiteral("client"), failure.clientAddress },
            { QStringLiteral("wallMs"), double(failure.wallMs) },
        });
    }
    return array;
}

QJsonObject CountersJson(const CStationRecord::Counters& counters)
{
    return QJsonObject {
        { QStringLiteral("photosSaved"), double(counters.photosSaved) },
        { QStringLiteral("photosFailed"), double(counters.photosFailed) },
        { QStringLiteral("photoBytes"), double(counters.photoBytes) },
        { QStringLiteral("printRequests"), double(counters.printRequests) },
        { QStringLiteral("refusedClients"), double(counters.refusedClients) },
    };
}

QJsonArray LogJson(const std::deque<CStationRecord::LogLine>& log)
{
    QJsonArray array;
    for (const CStationRecord::LogLine& line : log) {
        array.append(QJsonObject {
            { QStringLiteral("wallMs"), double(line.wallMs) },
            { QStringLiteral("text"), line.text },
        });
    }
    return array;
}

QJsonObject TransferJson(const CStationRecord::Transfer& transfer)
{
    return QJsonObject {
        { QStringLiteral("active"), transfer.active },
        { QStringLiteral("name"), transfer.name },
        { QStringLiteral("client"), transfer.clientAddress },
        { QStringLiteral("done"), double(transfer.done) },
        { QStringLiteral("total"), double(transfer.total) },
    };
}

QJsonObject PrintQueueJson(const PrintQueue& queue, int stuckMinutes)
{
    QJsonArray array;
    for (const PrintQueueEntry& entry : queue.requests) {
        array.append(QJsonObject {
            { QStringLiteral("name"), entry.name + QStringLiteral(".vantego") },
            { QStringLiteral("ageSeconds"), double(entry.ageSeconds) },
            { QStringLiteral("stuck"), entry.stuck },
        });
    }
    return QJsonObject {
        { QStringLiteral("items"), array },
        { QStringLiteral("stuck"), queue.stuckCount },
        { QStringLiteral("stuckMinutes"), stuckMinutes },
    };
}

// A single record snapshot feeds transfer, photos, failures, counters and log, so those five agree
// with each other. The print queue is read again from disk, with its ages measured against the
// current time.
QJsonObject SnapshotJson(CStation& station, int stuckMinutes)
{
    const CStationRecord::Snapshot record = station.record().snapshot();
    return QJsonObject {
        { QStringLiteral("station"), StationJson(station) },
        { QStringLiteral("clients"), ClientsJson(station) },
        { QStringLiteral("transfer"), TransferJson(record.transfer) },
        { QStringLiteral("photos"), PhotosJson(record.photos) },
        { QStringLiteral("failures"), FailuresJson(record.failures) },
        { QStringLiteral("today"), CountersJson(record.today) },
        { QStringLiteral("log"), LogJson(record.log) },
        { QStringLiteral("printQueue"),
            PrintQueueJson(
                ReadPrintQueue(stuckMinutes, QDateTime::currentMSecsSinceEpoch()), stuckMinutes) },
    };
}

// The output always has kind and wallMs. The switch adds the event's facts and collects in state
// the pieces this kind changes, each built whole so the page can replace its copy.
QJsonObject EventJson(const StationEvent& event, CStation& station, int stuckMinutes)
{
    QJsonObject json {
        { QStringLiteral("kind"), eventKindText(event.kind) },
        { QStringLiteral("wallMs"), double(event.wallMs) },
    };
    QJsonObject state;
    switch (event.kind) {
    case StationEventKind::ClientAdded:
    case StationEventKind::ClientChanged:
    case StationEventKind::ClientRemoved:
    case StationEventKind::ClientRefused:
        json.insert(QStringLiteral("address"), event.client.address);
        state.insert(QStringLiteral("clients"), ClientsJson(station));
        // Only a refusal changes a counter, refusedClients, so only it sends today.
        if (event.kind == StationEventKind::ClientRefused)
            state.insert(QStringLiteral("today"), CountersJson(station.record().snapshot().today));
        break;
    // The transfer piece is built from the event's own numbers, so frequent progress events need
    // no record snapshot.
    case StationEventKind::PhotoStarted:
    case StationEventKind::Progress:
        state.insert(QStringLiteral("transfer"),
            QJsonObject { { QStringLiteral("active"), true },
                { QStringLiteral("name"), event.name },
                { QStringLiteral("client"), event.clientAddress },
                { QStringLiteral("done"), double(event.done) },
                { QStringLiteral("total"), double(event.total) } });
        break;
    case StationEventKind::PhotoSaved:
    case StationEventKind::PhotoFailed: {
        // One snapshot serves all four record pieces. The station piece goes along because it
        // carries the save folder's free space.
        const CStationRecord::Snapshot record = station.record().snapshot();
        json.insert(QStringLiteral("name"), event.name);
        json.insert(QStringLiteral("client"), event.clientAddress);
        if (event.kind == StationEventKind::PhotoFailed)
            json.insert(QStringLiteral("cause"), PhotoFailureText(event.cause));
        state.insert(QStringLiteral("photos"), PhotosJson(record.photos));
        state.insert(QStringLiteral("failures"), FailuresJson(record.failures));
        state.insert(QStringLiteral("today"), CountersJson(record.today));
        state.insert(QStringLiteral("transfer"), TransferJson(record.transfer));
        state.insert(QStringLiteral("station"), StationJson(station));
        break;
    }
    case StationEventKind::PrintRequestStored:
        state.insert(QStringLiteral("today"), CountersJson(station.record().snapshot().today));
        state.insert(QStringLiteral("printQueue"),
            PrintQueueJson(
                ReadPrintQueue(stuckMinutes, QDateTime::currentMSecsSinceEpoch()), stuckMinutes));
        break;
    case StationEventKind::ListenerChanged:
    case StationEventKind::SettingsChanged:
        state.insert(QStringLiteral("station"), StationJson(station));
        break;
    // Log entries and alerts carry only their own facts and leave state empty.
    case StationEventKind::LogEntry:
        json.insert(QStringLiteral("text"), event.text);
        break;
    case StationEventKind::Alert:
        json.insert(QStringLiteral("alert"), event.alert);
        json.insert(QStringLiteral("text"), event.text);
        json.insert(QStringLiteral("name"), event.name);
        json.insert(QStringLiteral("client"), event.clientAddress);
        break;
    }
    // state is left out entirely when no piece was collected.
    if (!state.isEmpty())
        json.insert(QStringLiteral("state"), state);
    return json;
}

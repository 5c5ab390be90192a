#pragma once

#include "core/IStationViews.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// What the station tells whoever watches it: the window, the web console, the window-less
// station's printer, the alerts. Events are facts that have happened; they carry copies of
// what an observer needs, never a pointer into the station's state.
enum class StationEventKind {
    ClientAdded, // client: a row appeared (a session began, or one of the station's addresses)
    ClientChanged, // client: its state changed (the operator admitted or refused it)
    ClientRemoved, // client: its session ended
    ClientRefused, // client: a session ended because its address is refused
    PhotoStarted, // name, total, clientAddress: "file:" opened a photo
    Progress, // name, done, total: bytes of the photo under way
    PhotoSaved, // name, path, bytes, clientAddress, decoded: a photo reached the save folder
    PhotoFailed, // name, cause, clientAddress
    PrintRequestStored, // path: a print request written into addprint/
    ListenerChanged, // the listener opened, closed or failed (read the station for the facts)
    SettingsChanged, // port, rate, save folder, address or the switch changed
    LogEntry, // text: one operation-log entry as written
    Alert, // alert (its name), text (the detail), name, clientAddress: something needs a person
};

// One row of the client list.
struct ClientRecord {
    quint64 key = 0; // stays with the row while others come and go; 0 is never a key
    QString address; // dotted IPv4 address
    QString state; // ClientState::Local, ::Receive or ::Refuse
    bool local() const;
};

struct StationEvent {
    StationEventKind kind = StationEventKind::LogEntry;
    qint64 wallMs = 0; // milliseconds since the epoch, set by Publish
    ClientRecord client;
    QString name; // the photo's name as the client gave it
    QString path; // where the saved photo or the print request is now
    QString clientAddress;
    qint64 done = 0;
    qint64 total = 0;
    qint64 bytes = 0;
    PhotoFailure cause = PhotoFailure::ConnectionLost;
    QString alert; // "photo_failed", "transfer_timeout", "print_stuck", "disk_low",
                   // "listener_failed"
    QString text;
    // PhotoSaved: what the window's views decoded of it, or null.
    std::shared_ptr<const CDecodedPhoto> decoded;
};

// Told of every event, on the thread that published it, outside every lock of the station but
// one at a time and in the order of publication. It must return at once and never wait for
// anything: an observer that draws or writes posts the event to its own thread
// (CPostedObserver).
class IStationObserver {
public:
    virtual void OnStationEvent(const StationEvent& event) = 0;

protected:
    ~IStationObserver() = default;
};

// The station's event hub. Safe from any thread.
class CStationEvents {
public:
    void Subscribe(IStationObserver* observer);
    // Once it returns, the observer is not called again and no call to it is under way (unless
    // it is called from that observer itself).
    void Unsubscribe(IStationObserver* observer);
    void Publish(StationEvent event);

private:
    std::recursive_mutex m_mutex;
    std::vector<IStationObserver*> m_observers;
};

// An observer that carries each event over to the thread of its context object and runs the
// handler there; publishing never waits. Unsubscribe it before its context object goes: what is
// still queued then is dropped with the object.
class CPostedObserver : public IStationObserver {
public:
    CPostedObserver(QObject* context, std::function<void(const StationEvent&)> handler);
    void OnStationEvent(const StationEvent& event) override;

private:
    QObject* m_context;
    std::shared_ptr<std::function<void(const StationEvent&)>> m_handler;
};

// Subscribes for its lifetime.
class CStationSubscription {
public:
    CStationSubscription(CStationEvents& events, IStationObserver* observer)
        : m_events(events)
        , m_observer(observer)
    {
        m_events.Subscribe(m_observer);
    }
    ~CStationSubscription() { m_events.Unsubscribe(m_observer); }
    CStationSubscription(const CStationSubscription&) = delete;
    CStationSubscription& operator=(const CStationSubscription&) = delete;

private:
    CStationEvents& m_events;
    IStationObserver* m_observer;
};

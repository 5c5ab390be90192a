#include "TestSupport.h"
#include "core/ClientRegistry.h"
#include "core/ClientStates.h"
#include "core/StationEvents.h"
#include "core/StationRecord.h"

#include <QDateTime>
#include <QDir>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the kinds and texts it is told, in order.
class Recorder : public IStationObserver {
public:
    void OnStationEvent(const StationEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(event.text);
    }
    std::vector<QString> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<QString> m_seen;
};

StationEvent logEntry(const QString& text)
{
    StationEvent event;
    event.kind = StationEventKind::LogEntry;
    event.text = text;
    return event;
}

} // namespace

class StationEventsTest : public StationTest { };

// Publishers on several threads at once: every observer sees every event once, all in the same
// order; an observer that has left hears nothing more.
TEST_F(StationEventsTest, ObserversSeeEveryEventInOneOrder)
{
    CStationEvents events;
    Recorder first;
    Recorder second;
    events.Subscribe(&first);
    events.Subscribe(&second);
    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t) {
        publishers.emplace_back([&events, t] {
            for (int i = 0; i < 500; ++i)
                events.Publish(logEntry(QStringLiteral("%1-%2").arg(t).arg(i)));
        });
    }
    for (std::thread& publisher : publishers)
        publisher.join();
    EXPECT_EQ(first.seen().size(), 2000u);
    EXPECT_EQ(first.seen(), second.seen());

    events.Unsubscribe(&first);
    events.Publish(logEntry(QStringLiteral("later")));
    EXPECT_EQ(first.seen().size(), 2000u);
    EXPECT_EQ(second.seen().back(), QStringLiteral("later"));
}

// A block list edited by hand: only dotted IPv4 addresses count, each once.
TEST_F(StationEventsTest, BlockListKeepsOnlyAddresses)
{
    makeStationFolders();
    writeFileBytes(path("Config/BlockList.txt"),
        "192.168.1.20\n  10.0.0.7 \r\n\nnot an address\n192.168.1.20\n::1\n1.2.3\n"
        "300.1.1.1\n../../etc/passwd\n10.0.0.8");
    CStationEvents events;
    CClientRegistry registry(events);
    registry.LoadBlockList();
    EXPECT_EQ(registry.BlockedAddresses(),
        (QStringList { QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7"),
            QStringLiteral("10.0.0.8") }));

    // Admitting one writes the list back in its clean form.
    EXPECT_TRUE(registry.AdmitAddress(QStringLiteral("10.0.0.7")));
    EXPECT_EQ(readFileBytes(path("Config/BlockList.txt")), QByteArray("192.168.1.20\n10.0.0.8\n"));
}

// The client list's rules: a blocked address gets a refused row of its own, the station's own
// address serves its session, other texts and own rows take no state; each change is told.
TEST_F(StationEventsTest, ClientListRowsAndTheirEvents)
{
    makeStationFolders();
    CStationEvents events;
    std::vector<StationEventKind> kinds;
    struct Kinds : IStationObserver {
        std::vector<StationEventKind>* kinds;
        void OnStationEvent(const StationEvent& event) override { kinds->push_back(event.kind); }
    } observer;
    observer.kinds = &kinds;
    CStationSubscription subscription(events, &observer);
    CClientRegistry registry(events);
    registry.ListLocalAddresses({ QStringLiteral("10.9.9.9") });

    bool listed = false;
    const quint64 own = registry.ClaimRow(QStringLiteral("10.9.9.9"), &listed);
    EXPECT_TRUE(listed);
    EXPECT_EQ(registry.StateOf(own), ClientState::Local);
    const quint64 client = registry.ClaimRow(QStringLiteral("10.9.9.5"), &listed);
    EXPECT_FALSE(listed);
    EXPECT_EQ(registry.StateOf(client), ClientState::Receive);

    EXPECT_FALSE(registry.SetClientState(own, ClientState::Refuse));
    EXPECT_FALSE(registry.SetClientState(client, QStringLiteral("待定")));
    EXPECT_TRUE(registry.SetClientState(client, ClientState::Refuse));
    EXPECT_TRUE(registry.IsBlocked(QStringLiteral("10.9.9.5")));
    registry.RemoveClient(client);
    EXPECT_TRUE(registry.StateOf(client).isNull());
    registry.RemoveClient(own); // the station's own rows stay
    EXPECT_EQ(registry.StateOf(own), ClientState::Local);

    const quint64 again = registry.ClaimRow(QStringLiteral("10.9.9.5"), &listed);
    EXPECT_FALSE(listed);
    EXPECT_EQ(registry.StateOf(again), ClientState::Refuse);
    EXPECT_NE(again, client);

    EXPECT_EQ(kinds,
        (std::vector<StationEventKind> { StationEventKind::ClientAdded,
            StationEventKind::ClientAdded, StationEventKind::ClientChanged,
            StationEventKind::ClientRemoved, StationEventKind::ClientAdded }));
}

// What the record keeps: the last 50 photos with ids of their own, counters for today and in
// total, and a new day that starts today's counters afresh.
TEST_F(StationEventsTest, RecordKeepsRecentPhotosAndCountsTheDay)
{
    CStationRecord record;
    const qint64 yesterday = QDateTime::currentMSecsSinceEpoch() - 24LL * 3600 * 1000;
    auto saved = [&record](int i, qint64 wallMs) {
        StationEvent event;
        event.kind = StationEventKind::PhotoSaved;
        event.name = QStringLiteral("IMG_%1.JPG").arg(i);
        event.path = QStringLiteral("/save/IMG_%1.JPG").arg(i);
        event.bytes = 1000;
        event.wallMs = wallMs;
        record.OnStationEvent(event);
    };
    for (int i = 0; i < 3; ++i)
        saved(i, yesterday);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 3; i < 60; ++i)
        saved(i, now);
    StationEvent failed;
    failed.kind = StationEventKind::PhotoFailed;
    failed.name = QStringLiteral("X.JPG");
    failed.cause = PhotoFailure::TimedOut;
    failed.wallMs = now;
    record.OnStationEvent(failed);

    const CStationRecord::Snapshot snapshot = record.snapshot();
    ASSERT_EQ(snapshot.photos.size(), size_t(CStationRecord::kRecentPhotos));
    EXPECT_EQ(snapshot.photos.back().name, QStringLiteral("IMG_59.JPG"));
    EXPECT_EQ(snapshot.photos.front().name, QStringLiteral("IMG_10.JPG"));
    EXPECT_EQ(snapshot.today.photosSaved, 57);
    EXPECT_EQ(snapshot.total.photosSaved, 60);
    EXPECT_EQ(snapshot.total.photoBytes, 60000);
    EXPECT_EQ(snapshot.today.photosFailed, 1);
    ASSERT_EQ(snapshot.failures.size(), 1u);
    EXPECT_EQ(snapshot.failures.back().cause, PhotoFailure::TimedOut);

    const quint64 id = snapshot.photos.back().id;
    EXPECT_EQ(record.photo(id).path, QStringLiteral("/save/IMG_59.JPG"));
    EXPECT_EQ(record.photo(snapshot.photos.front().id - 1).id, 0u) << "gone from the recent ones";
    EXPECT_EQ(record.photo(0).id, 0u);
}

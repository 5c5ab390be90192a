#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What one DNS-SD service announcement says: instance name, type ("_vantego._tcp"), port and
// TXT records ("key=value").
struct ServiceAnnouncement {
    QString name;
    QByteArray type;
    quint16 port = 0;
    QList<QByteArray> txt;

    bool operator==(const ServiceAnnouncement&) const = default;
};

// Announces one service on the local network through the Avahi daemon (over the system D-Bus)
// and keeps the announcement in step with what the owner wants announced: it asks the wanted
// function once a second and whenever Refresh() is called, announces, updates or withdraws to
// match, takes another name when the name is taken on the network, and announces again when
// the daemon restarts. Without a daemon or a system bus nothing is announced and the owner's
// program works on; report tells each change of the outcome once, as a sentence.
//
// Runs on a thread of its own (Avahi's threaded poll): wanted and report are called there.
// The public functions are for one owning thread.
class CServiceAnnouncer {
public:
    using Wanted = std::function<std::optional<ServiceAnnouncement>()>;
    using Report = std::function<void(const QString& sentence)>;

    CServiceAnnouncer(Wanted wanted, Report report);
    // Withdraws the announcement and ends the thread.
    ~CServiceAnnouncer();
    CServiceAnnouncer(const CServiceAnnouncer&) = delete;
    CServiceAnnouncer& operator=(const CServiceAnnouncer&) = delete;

    // Asks wanted now instead of at the next second.
    void Refresh();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The host's name for announcements: the first label of its host name.
QString LocalHostLabel();

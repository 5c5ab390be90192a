#pragma once

#include "platform/ServiceBrowser.h"

#include <QList>
#include <QString>
#include <optional>

// The DNS-SD service type that stations announce.
inline constexpr char kStationServiceType[] = "_vantego._tcp";

// Where to reach a station named on the command line.
struct StationAddress {
    QString host; // what to connect to: an address, or a host name for the resolver
    quint16 port = 0;
    std::optional<int> announcedRate; // the station's TXT "rate", when found by DNS-SD
    QString announcedName; // empty unless found by DNS-SD
};

// A HOST that is an IPv4 address is taken as it is. Any other HOST is first looked for among
// the stations announced by DNS-SD (by name, letter case aside; the announced port replaces
// port unless portGiven); when none carries that name, or no Avahi daemon can be asked, it is
// a host name for the resolver, as before.
StationAddress LookUpStation(const QString& host, quint16 port, bool portGiven);

// The stations that announce themselves now; false with the reason when no Avahi daemon can be
// asked.
bool FindStations(int timeoutMs, QList<FoundService>* found, QString* error);

// The announced rate of a station, when its TXT record holds a usable one.
std::optional<int> AnnouncedRate(const FoundService& station);

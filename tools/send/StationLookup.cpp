/*
 * Resolves a station named on the command line to what the sender connects to. An IPv4 literal
 * passes straight through. Any other name is matched, ignoring letter case, against a DNS-SD
 * browse for the station service type, taking the address, the port unless one was given, and the
 * TXT rate. If the browse fails or nothing matches, the host is left unchanged for the resolver.
 */
#include "StationLookup.h"

#include <arpa/inet.h>

namespace {

// A DNS-SD browse ends when the daemon has told what it knows, normally within a second.
constexpr int kLookupMs = 3000;

} // namespace

std::optional<int> AnnouncedRate(const FoundService& station)
{
    bool ok = false;
    const int rate = station.txtValue("rate").toInt(&ok);
    // A missing, non-numeric or out-of-range value gives no rate, so the caller falls back to its
    // own choice.
    if (!ok || rate < 1 || rate > 1024 * 1024)
        return std::nullopt;
    return rate;
}

bool FindStations(int timeoutMs, QList<FoundService>* found, QString* error)
{
    return vt::BrowseServices(kStationServiceType, timeoutMs, found, error);
}

StationAddress LookUpStation(const QString& host, quint16 port, bool portGiven)
{
    StationAddress station { host, port, std::nullopt, {} };
    in_addr literal {};
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &literal) == 1)
        return station;
    QList<FoundService> found;
    QString error;
    if (!FindStations(kLookupMs, &found, &error))
        return station;
    for (const FoundService& service : found) {
        if (service.name.compare(host, Qt::CaseInsensitive) != 0)
            continue;
        station.host = service.address;
        if (!portGiven)
            station.port = service.port;
        station.announcedRate = AnnouncedRate(service);
        station.announcedName = service.name;
        break;
    }
    return station;
}

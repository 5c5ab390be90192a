#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A service seen on the local network through DNS-SD, resolved to an IPv4 address.
struct FoundService {
    QString name;
    QString hostName;
    QString address; // dotted IPv4
    quint16 port = 0;
    QList<QByteArray> txt; // "key=value" records

    // The value of the TXT record "key=..."; empty when there is none.
    QByteArray txtValue(QByteArrayView key) const;
};

namespace vt {

// Lists the services of type (for example "_vantego._tcp") that the Avahi daemon sees, each
// resolved, waiting until the daemon has told what it knows (at most timeoutMs). False, with
// the reason in error, when no daemon can be asked (none running, no system D-Bus).
bool BrowseServices(
    const QByteArray& type, int timeoutMs, QList<FoundService>* found, QString* error);

} // namespace vt

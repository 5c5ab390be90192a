/*
 * Walks the getifaddrs list once, keeps the IPv4 entries of interfaces that are up and not
 * loopback, and formats each address byte by byte.
 */
#include "platform/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vt {

QStringList LocalIPv4Addresses()
{
    QStringList addresses;
    ifaddrs* list = nullptr;
    // When getifaddrs fails, the result is empty and there is no list to free.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // sin_addr is in network byte order, so byte 0 is the first dotted part.
        const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        addresses << QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace vt

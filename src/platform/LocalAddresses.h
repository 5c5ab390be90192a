#pragma once

#include <QStringList>

namespace vt {

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the order getifaddrs()
// returns them, as dotted decimal text.
QStringList LocalIPv4Addresses();

} // namespace vt

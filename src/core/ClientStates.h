#pragma once

#include <QString>

// The state texts of the client table's rows, as the operator sees them and the session reads
// them.
namespace ClientState {
inline const QString Local = QStringLiteral("本机"); // one of the station's own addresses
inline const QString Receive = QStringLiteral("接收"); // the client is admitted
inline const QString Refuse = QStringLiteral("拒收"); // the client is turned away
} // namespace ClientState

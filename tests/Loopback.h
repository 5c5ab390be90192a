#pragma once

// Loopback helpers shared by the tests and the benches that run the real programs.

#include "platform/Socket.h"

#include <QByteArray>
#include <QFile>
#include <QList>

// A loopback port that was free a moment ago (nothing listens on it any more).
inline quint16 LoopbackFreePort()
{
    const int fd = vt::OpenListener("127.0.0.1", 0);
    const quint16 port = vt::LocalPort(fd);
    vt::CloseSocket(fd);
    return port;
}

// True when a socket listens on the port in the network namespace of the process pid
// ("self": this process's own namespace; another process's sockets count too).
inline bool IsListeningOnIn(const QString& pid, quint16 port)
{
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local
        = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1).endsWith(local) && fields.at(3) == "0A")
            return true;
    }
    return false;
}

// True when a socket on this machine listens on the port (another process's, too).
inline bool IsListeningOn(quint16 port)
{
    return IsListeningOnIn(QStringLiteral("self"), port);
}

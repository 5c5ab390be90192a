// One client's whole session, run by the station's own session code on a connection of its
// own. The input is the client's side: its first byte picks the receive size, the rest are
// messages separated by the byte 0x1E. A message longer than the receive size arrives in
// pieces of that size, as a client that sends ahead would deliver it. The client sends
// everything without waiting for replies, reads every reply and closes its side at the end.
//
// Besides the sanitizers' findings the run fails when the session writes a file outside the
// station's folders (FuzzStation) or does not end once the client is gone.

#include "FuzzStation.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "core/TransferState.h"
#include "server/ClientSession.h"
#include "server/ServerState.h"

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kSeparator = '\x1e';
constexpr int kRates[] = { 14, 64, 100, 1024, 4096, 65536 };

QList<QByteArray> clientMessages(const uint8_t* data, size_t size, int rate)
{
    QList<QByteArray> messages;
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& message : all.split(kSeparator)) {
        // An empty packet would read as the end of the connection.
        for (qsizetype at = 0; at < message.size(); at += rate)
            messages.append(message.mid(at, rate));
    }
    return messages;
}

// The client: writes every message while reading whatever the station replies, then closes
// its sending side and reads until the station closes the connection.
void runClient(int fd, const QList<QByteArray>& messages)
{
    qsizetype next = 0;
    bool writing = true;
    char replies[4096];
    for (;;) {
        if (writing && next == messages.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        pollfd p { fd, short(POLLIN | (writing ? POLLOUT : 0)), 0 };
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, replies, sizeof replies, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
        if (writing && (p.revents & POLLOUT)) {
            const QByteArray& message = messages[next];
            const ssize_t n = ::send(
                fd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0)
                ++next;
            else if (errno != EAGAIN && errno != EINTR)
                writing = false; // the station has gone: read what is left
        }
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzStation& station = TheFuzzStation();
    const int rate = kRates[data[0] % std::size(kRates)];
    station.core->m_settings.m_nRecvSize = rate;
    const QList<QByteArray> messages = clientMessages(data + 1, size - 1, rate);

    // Packets keep the client's message boundaries, so that every message is one receive.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread client(runClient, pair[1], messages);
    station.server->m_connection.Publish(pair[0]);
    int expectedBytes = 0;
    {
        CClientSession session(
            pair[0], QStringLiteral("192.0.2.1"), *station.core, *station.server, expectedBytes);
        session.Run(); // closes pair[0]
    }
    client.join();
    {
        // A mover may still be making its thumbnail.
        std::lock_guard mover(station.core->m_transfer.m_csMover);
    }
    ResetFuzzStation();
    return 0;
}

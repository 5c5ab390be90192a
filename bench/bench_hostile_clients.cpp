// How long the window's thread waits on a client that misbehaves, and how soon the next client
// is served, with the protocol's real pauses on: the station core with in-memory views on
// loopback, a raw socket as the client.

#include "Loopback.h"
#include "core/MemoryViews.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "server/ConnectionSwitch.h"
#include "server/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in milliseconds as a fraction, taken on the steady clock so a change of the system
// clock cannot bend a figure.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens a loopback TCP connection to the station, or returns -1 when the connect fails. A positive
// receiveBuffer is set before connect, so the small buffer already holds during the handshake.
int connectTo(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Without Nagle's algorithm each short protocol message leaves at once instead of waiting to
    // be joined with the next.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Polls in 100 ms steps until n bytes are in or the timeout passes; a close or error from the peer
// ends it early, so callers compare the size. Asking for at most n minus what is held leaves any
// later reply in the socket.
QByteArray readExactly(int fd, int n, int timeoutMs = 30000)
{
    QByteArray bytes;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < n && Clock::now() < end) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t got
            = ::recv(fd, buf, size_t(std::min<qsizetype>(n - bytes.size(), sizeof buf)), 0);
        if (got <= 0)
            break;
        bytes.append(buf, got);
    }
    return bytes;
}

// Sends a message and waits for a reply of known length, whose content is not checked.
// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE ending the bench.
void exchange(int fd, const QByteArray& message, int replyBytes)
{
    ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
    readExactly(fd, replyBytes);
}

// Greeting, the two opening messages and the admission; then a photo's "file:" and size.
void openPhoto(int fd, const QByteArray& name, int size)
{
    readExactly(fd, 8);
    exchange(fd, "vantego", 12);
    exchange(fd, "on_line", 4);
    exchange(fd, "keep_on_line", 4);
    exchange(fd, "file:" + name, 8);
    // A size of 256 is four 64-byte pieces at the receive size of 64 set earlier.
    exchange(fd, "PictureByte:" + QByteArray::number(size), 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    // The station works in relative folders, so they are made inside the temporary directory it
    // runs in.
    for (const char* folder : { "Config", "Config/LOG", "image", "addprint", "save" })
        QDir().mkpath(QString::fromLatin1(folder));
    CMemoryViews views;
    CStation station(&views);
    station.settings().m_strSourcePath.set(
        QDir::current().absoluteFilePath(QStringLiteral("save")));
    station.settings().m_bindAddress.set("127.0.0.1");
    const quint16 port = LoopbackFreePort();
    station.settings().m_nPort = port;
    // Switched on only after port, bind address and source path are set.
    station.TurnOn();

    std::printf("Real pauses on. Each figure: one run on loopback.\n\n");
    std::printf("| case | window's thread waited | next client greeted after |\n|---|---|---|\n");

    // A client that sends without reading, at receive size 1: every byte is a message answered
    // "ok", until the station waits for the client to read.
    {
        // Read by the station when it accepts, so it must be set before connectTo.
        station.settings().m_nRecvSize = 1;
        const int fd = connectTo(port, 4096);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const QByteArray burst(4096, 'x');
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!station.server().m_connection.stalled() && Clock::now() < deadline)
            ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
        // Set back for the cases below, which send 64-byte pieces.
        station.settings().m_nRecvSize = 64;
        auto start = Clock::now();
        // The explicit length keeps the two trailing zero bytes. The figure is how long this call
        // blocks while the client reads nothing.
        station.server().SendToCurrentClient(QByteArray("pic_fail\0\0", 10));
        const double watchdog = msSince(start);
        start = Clock::now();
        station.server().DropCurrentClient();
        const double cutOff = msSince(start);
        start = Clock::now();
        // Timed from the cut-off to the next client's 8-byte greeting.
        const int next = connectTo(port);
        const bool greeted = readExactly(next, 8).size() == 8;
        std::printf("| stops reading: watchdog's \"pic_fail\" | %.3f ms | |\n", watchdog);
        std::printf("| stops reading: operator's cut-off | %.3f ms | %s |\n", cutOff,
            greeted ? qPrintable(QStringLiteral("%1 ms").arg(msSince(start), 0, 'f', 0)) : "never");
        // Ends the session so the next case finds the station free.
        exchange(next, "disconnect", 2);
        ::close(next);
        ::close(fd);
    }

    // A whole photo, then the client closes (or resets) before "PicDataFinish:".
    for (const bool reset : { false, true }) {
        const int fd = connectTo(port);
        openPhoto(fd, reset ? "reset.jpg" : "closed.jpg", 256);
        // The reset case stops after two of four pieces; the fourth piece, which completes the 256
        // bytes, gets a 10-byte reply instead of 2.
        for (int i = 0; i < (reset ? 2 : 4); ++i)
            exchange(fd, QByteArray(64, 'a'), i == 3 ? 10 : 2);
        if (reset) {
            // Linger on with a zero timeout makes close send a reset instead of an orderly
            // shutdown.
            linger abort { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(fd);
        const auto start = Clock::now();
        const int next = connectTo(port);
        // A longer timeout than the default 30 s, since the station may take a long time to greet
        // the next client after such a client.
        const bool greeted = readExactly(next, 8, 120000).size() == 8;
        std::printf("| %s | | %s |\n", reset ? "resets mid-photo" : "closes after its last piece",
            greeted ? qPrintable(QStringLiteral("%1 ms").arg(msSince(start), 0, 'f', 0)) : "never");
        exchange(next, "disconnect", 2);
        ::close(next);
    }
    return 0;
}

#pragma once

// What the receiving benches share: one stop-and-wait client that drives both the station and a
// bare blocking loop with the same bytes from the same buffer, the bare loop itself, and min /
// median figures.

#include "SendClient.h"
#include "platform/Socket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

inline void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Random bytes: nothing in them compresses or repeats, and few pieces look like commands.
inline QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size_t(size) / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        data[i] = char(random.bounded(256u));
    return data;
}

// A stop-and-wait client as the sending client behaves: one message per send, every reply read
// before the next message goes out. Replies are read as they come, in one receive buffer.
class CBenchClient {
public:
    ~CBenchClient() { close(); }

    // Retries while nothing listens yet; every attempt and the whole wait are bounded.
    bool connectTo(quint16 port, int deadlineMs = 5000, const char* address = "127.0.0.1")
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < deadlineMs) {
            close();
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &addr.sin_addr);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                setNoDelay(m_fd);
                timeval limit { 30, 0 };
                ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close();
        return false;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_pending.clear();
    }

    // Reads exactly these bytes; false on anything else.
    bool expect(QByteArrayView bytes)
    {
        while (m_pending.size() < bytes.size())
            if (!receiveMore())
                return false;
        const bool same = QByteArrayView(m_pending).first(bytes.size()) == bytes;
        m_pending.remove(0, bytes.size());
        return same;
    }

    bool exchange(QByteArrayView message, QByteArrayView replies)
    {
        return sendAll(m_fd, message.data(), size_t(message.size())) && expect(replies);
    }

    // The photo's data pieces, as the sending client cuts them, each sent after the previous
    // piece's "ok"; ends once "Pic_byte" and its "ok" have come. A piece the other side took in
    // two receives got two "ok"s: the spare one counts for the next piece, as in the client.
    bool sendData(const QByteArray& data, int rate)
    {
        const QByteArrayView all(data);
        qsizetype pos = 0;
        bool complete = false;
        while (pos < all.size()) {
            const qsizetype length = NextPieceLength(all.sliced(pos), rate);
            if (!sendAll(m_fd, all.data() + pos, size_t(length)))
                return false;
            pos += length;
            const bool last = pos == all.size();
            do {
                bool picByte = false;
                if (!readOk(&picByte))
                    return false;
                complete = complete || picByte;
            } while (last && !complete);
        }
        return complete;
    }

    int fd() const { return m_fd; }

private:
    bool receiveMore()
    {
        char buf[1024];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        m_pending.append(buf, n);
        return true;
    }

    // Reads up to and including the next "ok"; picByte tells whether "Pic_byte" came first.
    bool readOk(bool* picByte)
    {
        for (;;) {
            while (m_pending.size() < 2)
                if (!receiveMore())
                    return false;
            if (m_pending.startsWith("ok")) {
                m_pending.remove(0, 2);
                return true;
            }
            while (m_pending.size() < 8)
                if (!receiveMore())
                    return false;
            if (!m_pending.startsWith("Pic_byte"))
                return false;
            m_pending.remove(0, 8);
            *picByte = true;
        }
    }

    int m_fd = -1;
    QByteArray m_pending;
};

// The bare loop's server: the same opening as the station's (greeting, then one fixed reply to
// each of "vantego", "on_line", "file:" and "PictureByte:"), so that both connections have the
// same history when the data phase begins; then one blocking receive of at most rate bytes into
// a buffer of rate bytes per piece, answered "ok", and "Pic_byte" before it once the photo's
// size has come; nothing else.
inline void serveBareDataPhase(int fd, qint64 size, int rate)
{
    setNoDelay(fd);
    std::vector<char> buf(size_t(rate), 0);
    if (!sendAll(fd, "vantego\0", 8))
        return;
    for (const char* reply : { "connect_okok", "okok", "createok", "ok" }) {
        if (::recv(fd, buf.data(), buf.size(), 0) <= 0 || !sendAll(fd, reply, std::strlen(reply)))
            return;
    }
    qint64 received = 0;
    while (received < size) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            return;
        received += n;
        if (received >= size && !sendAll(fd, "Pic_byte", 8))
            return;
        if (!sendAll(fd, "ok", 2))
            return;
    }
}

// The opening of a session up to the photo's data: greeting, "vantego", "on_line", "file:" and
// "PictureByte:", each with the replies the station gives.
inline bool openPhoto(CBenchClient& client, const QByteArray& fileMessage, qint64 size)
{
    return client.expect(QByteArrayView("vantego\0", 8))
        && client.exchange("vantego", "connect_okok") && client.exchange("on_line", "okok")
        && client.exchange(fileMessage, "createok")
        && client.exchange("PictureByte:" + QByteArray::number(size), "ok");
}

// The data phase of one photo over a bare blocking loop on loopback; milliseconds from the first
// piece sent to the last "ok" read, or -1.
inline double bareDataPhaseMs(const QByteArray& data, int rate)
{
    const int listenFd = vt::OpenListener("127.0.0.1", 0);
    const quint16 port = vt::LocalPort(listenFd);
    std::thread server([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd >= 0) {
            serveBareDataPhase(fd, data.size(), rate);
            ::close(fd);
        }
    });
    CBenchClient client;
    double ms = -1;
    if (client.connectTo(port) && openPhoto(client, "file:bare.jpg", data.size())) {
        QElapsedTimer clock;
        clock.start();
        if (client.sendData(data, rate))
            ms = double(clock.nsecsElapsed()) / 1e6;
    }
    client.close();
    server.join();
    ::close(listenFd);
    return ms;
}

// One whole session with the station: greeting, "vantego", "on_line", one photo, "disconnect".
// Returns the data phase's milliseconds (first piece to "Pic_byte" and its "ok"), or -1 when
// any reply was not the expected one.
inline double stationDataPhaseMs(
    quint16 port, const QByteArray& fileMessage, const QByteArray& data, int rate)
{
    CBenchClient client;
    if (!client.connectTo(port) || !openPhoto(client, fileMessage, data.size()))
        return -1;
    QElapsedTimer clock;
    clock.start();
    if (!client.sendData(data, rate))
        return -1;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!client.exchange("PicDataFinish:", QByteArrayView("pic_ok\0\0ok", 10))
        || !client.exchange("disconnect", "Di"))
        return -1;
    return ms;
}

// Exchanges of the data phase as the client cuts the photo.
inline qint64 dataPieces(const QByteArray& data, int rate)
{
    qint64 pieces = 0;
    for (qsizetype pos = 0; pos < data.size(); ++pieces)
        pos += NextPieceLength(QByteArrayView(data).sliced(pos), rate);
    return pieces;
}

struct MinMedian {
    double min = 0;
    double median = 0;
};

inline MinMedian minMedian(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return { values.front(), median };
}

inline QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 kB").arg(double(bytes) / 1000.0, 0, 'f', 0);
}

// The machine's load beside the figures (the benches share it).
inline QString loadText()
{
    double load[3] = {};
    if (::getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3")
        .arg(load[0], 0, 'f', 2)
        .arg(load[1], 0, 'f', 2)
        .arg(load[2], 0, 'f', 2);
}

} // namespace bench

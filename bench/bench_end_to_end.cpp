// The whole receiving path on loopback: the sending client against the station core in this
// process (its fixed pauses switched off), one photo per case, beside a bare blocking send/recv
// loop that makes the same exchanges (same message sizes, same reply bytes) in the same run.

#include "SendClient.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "server/ConnectionSwitch.h"
#include "core/MemoryViews.h"
#include "server/ServerState.h"
#include "core/Settings.h"
#include "core/StationCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int listenLoopback(quint16* port)
{
    const int fd = vt::OpenListener("127.0.0.1", 0);
    *port = vt::LocalPort(fd);
    return fd;
}

void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const char* data, size_t size)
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

bool recvExactly(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One exchange as the bare loop makes it: the message's length and the reply bytes it gets.
struct BareExchange {
    int messageBytes;
    int replyBytes;
};

// The exchanges of one photo, as the client makes them: "file:", "PictureByte:", the data
// pieces, "PicDataFinish:".
std::vector<BareExchange> photoExchanges(
    const QByteArray& fileMessage, const QByteArray& data, int rate)
{
    std::vector<BareExchange> exchanges;
    exchanges.push_back({ int(fileMessage.size()), 6 + 2 });
    exchanges.push_back({ int(("PictureByte:" + QByteArray::number(data.size())).size()), 2 });
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype length = NextPieceLength(QByteArrayView(data).sliced(pos), rate);
        pos += length;
        exchanges.push_back({ int(length), pos == data.size() ? 8 + 2 : 2 });
    }
    exchanges.push_back({ 14, 8 + 2 });
    return exchanges;
}

// Runs the exchanges over a plain blocking connection; returns the client's milliseconds.
double runBareLoop(const std::vector<BareExchange>& exchanges, int rate)
{
    quint16 port = 0;
    const int listenFd = listenLoopback(&port);
    std::thread server([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        setNoDelay(fd);
        std::vector<char> buf(static_cast<size_t>(rate));
        const char reply[10] = { 'P', 'i', 'c', '_', 'b', 'y', 't', 'e', 'o', 'k' };
        for (const BareExchange& e : exchanges) {
            if (!recvExactly(fd, buf.data(), size_t(e.messageBytes))
                || !sendAll(fd, reply, size_t(e.replyBytes)))
                break;
        }
        ::close(fd);
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    setNoDelay(fd);
    std::vector<char> message(static_cast<size_t>(rate), 'x');
    char reply[16];
    QElapsedTimer clock;
    clock.start();
    for (const BareExchange& e : exchanges) {
        if (!sendAll(fd, message.data(), size_t(e.messageBytes))
            || !recvExactly(fd, reply, size_t(e.replyBytes)))
            break;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    ::close(fd);
    server.join();
    ::close(listenFd);
    return ms;
}

QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 KiB").arg(bytes / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    for (const char* folder : { "Config/LOG", "image", "addprint", "save" })
        QDir().mkpath(QString::fromLatin1(folder));

    // The protocol's fixed pauses would dominate every case; this measures the path itself.
    vt::SetPauseHandler([](int) {});
    SetSourcePath(dir.filePath(QStringLiteral("save")));
    quint16 port = 0;
    ::close(listenLoopback(&port));
    g_nPort = port;

    CMemoryViews views;
    CStationCore core(&views);
    g_pMainDlg = &core;
    auto* connectionSwitch = new CConnectionSwitch(core); // lives until the process ends
    connectionSwitch->TurnOn();

    std::mt19937 random(20240601);
    const qint64 sizes[] = { 100 * 1024, 1024 * 1024, 5 * 1024 * 1024 };
    const int rates[] = { 64, 1024, 65536 };

    std::printf("| photo | rate | exchanges | station: us/exchange | station: MB/s | bare loop: "
                "us/exchange | bare loop: MB/s | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    QElapsedTimer total;
    total.start();
    int failures = 0;
    for (const qint64 size : sizes) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        for (const int rate : rates) {
            g_nRecvSize = rate; // read by the station when it accepts the client
            const QString name = QStringLiteral("bench%1.jpg").arg(rate);
            QByteArray fileMessage;
            CheckPhotoName(name, rate, &fileMessage);

            CSendClient client(rate, 30);
            // The server thread may not listen yet at the first case.
            SendStatus status = SendStatus::Dropped;
            QElapsedTimer connecting;
            connecting.start();
            while (status == SendStatus::Dropped && connecting.elapsed() < 5000) {
                status = client.Connect(QStringLiteral("127.0.0.1"), port);
                if (status == SendStatus::Dropped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (status == SendStatus::Ok)
                status = client.OpenSession();
            const quint64 before = client.Exchanges();
            QElapsedTimer clock;
            clock.start();
            if (status == SendStatus::Ok)
                status = client.SendPhoto(fileMessage, data);
            const double stationMs = double(clock.nsecsElapsed()) / 1e6;
            const quint64 exchanges = client.Exchanges() - before;
            if (status == SendStatus::Ok)
                status = client.CloseSession();
            QFile saved(dir.filePath(QStringLiteral("save/") + name));
            if (status != SendStatus::Ok || !saved.open(QIODevice::ReadOnly)
                || saved.readAll() != data) {
                std::fprintf(stderr, "%s at rate %d: not received whole (%s)\n",
                    qPrintable(sizeText(size)), rate, qPrintable(client.ErrorText()));
                ++failures;
                continue;
            }

            const auto bare = photoExchanges(fileMessage, data, rate);
            const double bareMs = runBareLoop(bare, rate);
            const double mb = double(size) / 1e6;
            std::printf("| %s | %d | %llu | %.1f | %.2f | %.1f | %.2f | %.2f |\n",
                qPrintable(sizeText(size)), rate, static_cast<unsigned long long>(exchanges),
                stationMs * 1000.0 / double(exchanges), mb / (stationMs / 1000.0),
                bareMs * 1000.0 / double(bare.size()), mb / (bareMs / 1000.0), stationMs / bareMs);
            std::fflush(stdout);
        }
    }
    std::printf("\nTotal %.1f s. Ratio: station time / bare loop time for the same exchanges; "
                "pauses off.\n",
        double(total.elapsed()) / 1000.0);
    std::fflush(stdout);
    // Worker threads (server, movers) end with the process.
    ::_exit(failures == 0 ? 0 : 1);
}

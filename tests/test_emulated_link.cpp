// Over a real link (MTU 1500, 100 Mbit/s) a data piece larger than one segment arrives in
// parts: the station still answers each piece once, and keeps the waiting-bytes pause for
// clients that really send ahead.

#include "EmulatedLink.h"
#include "ServerFixture.h"
#include "platform/Clock.h"

#include <QRandomGenerator>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

// A client on the link's other side that checks every byte it is sent.
class CLinkClient {
public:
    ~CLinkClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(const CEmulatedLink& link, quint16 port, bool noDelay)
    {
        const CEmulatedLink::CEntered inClientSpace(link, CEmulatedLink::Side::Client);
        if (!inClientSpace.ok())
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            ::inet_pton(AF_INET, CEmulatedLink::kStationAddress, &addr.sin_addr);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                int flag = noDelay ? 1 : 0;
                ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void send(QByteArrayView bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n
                = ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    // Exactly n bytes, or what came before the deadline.
    QByteArray read(qsizetype n, int timeoutMs = 10000)
    {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready { m_fd, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t r = ::recv(m_fd, buf, size_t(qMin<qsizetype>(n - got.size(), 4096)), 0);
            if (r <= 0)
                break;
            got.append(buf, r);
        }
        return got;
    }

    // Sends one message and reads exactly its replies; false on any other byte.
    bool exchange(QByteArrayView message, QByteArrayView replies)
    {
        send(message);
        const QByteArray got = read(replies.size());
        if (got == replies)
            return true;
        m_lastMismatch = QString::fromLatin1(got.left(40).toPercentEncoding());
        return false;
    }

    QString lastMismatch() const { return m_lastMismatch; }

private:
    int m_fd = -1;
    QString m_lastMismatch;
};

QByteArray randomPhoto(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : data)
        c = char(random.bounded(256u));
    return data;
}

} // namespace

class EmulatedLinkTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        m_link = std::make_unique<CEmulatedLink>(QStringLiteral("100mbit"));
        if (!m_link->ok())
            GTEST_SKIP() << "no emulated link on this machine: " << m_link->whyNot().toStdString();
        useSaveFolder();
        settings().m_bindAddress.set(CEmulatedLink::kStationAddress);
        vt::SetPauseHandler([this](int ms) {
            {
                std::lock_guard lock(m_mutex);
                m_pauses.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
        });
        // The server thread and its listener live in the station's namespace.
        const CEmulatedLink::CEntered inStationSpace(*m_link, CEmulatedLink::Side::Station);
        ASSERT_TRUE(inStationSpace.ok());
        startServer();
    }

    void TearDown() override
    {
        ServerTest::TearDown();
        m_link.reset();
    }

    qsizetype pausesOf(int ms)
    {
        std::lock_guard lock(m_mutex);
        return std::count(m_pauses.begin(), m_pauses.end(), ms);
    }
    void forgetPauses()
    {
        std::lock_guard lock(m_mutex);
        m_pauses.clear();
    }

    // Greeting, opening, admission and the photo's opening.
    void openPhoto(CLinkClient& client, bool noDelay, const QByteArray& name, qsizetype size)
    {
        ASSERT_TRUE(client.connectTo(*m_link, m_port, noDelay));
        ASSERT_EQ(client.read(8), QByteArray("vantego\0", 8));
        ASSERT_TRUE(client.exchange("vantego", "connect_okok"));
        ASSERT_TRUE(client.exchange("on_line", "okok"));
        ASSERT_TRUE(client.exchange("keep_on_line", "okok"));
        ASSERT_TRUE(client.exchange("file:" + name, "createok"));
        ASSERT_TRUE(client.exchange("PictureByte:" + QByteArray::number(size), "ok"));
    }

    std::unique_ptr<CEmulatedLink> m_link;
    std::mutex m_mutex;
    std::vector<int> m_pauses;
};

TEST_F(EmulatedLinkTest, ClientWithOneReplyPerPieceStaysInStepWhateverTcpSplits)
{
    struct Case {
        int rate;
        int piece; // the client's piece size, at most the rate
        bool noDelay; // false: Nagle holds back the end of each piece until an acknowledgement
    };
    const Case cases[] = { { 4096, 4096, true }, { 65536, 65536, true }, { 1048576, 1048576, true },
        { 65536, 32768, true }, { 65536, 65536, false }, { 4096, 2048, false } };
    const QByteArray photo = randomPhoto(1000000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("rate %1, pieces of %2, %3")
                         .arg(c.rate)
                         .arg(c.piece)
                         .arg(c.noDelay ? "no delay" : "Nagle")
                         .toStdString());
        settings().m_nRecvSize = c.rate;
        forgetPauses();
        const QByteArray name = QByteArray("strict") + QByteArray::number(c.rate) + "_"
            + QByteArray::number(c.piece) + (c.noDelay ? "" : "n") + ".jpg";
        CLinkClient client;
        ASSERT_NO_FATAL_FAILURE(openPhoto(client, c.noDelay, name, photo.size()));
        for (qsizetype pos = 0; pos < photo.size(); pos += c.piece) {
            const bool last = pos + c.piece >= photo.size();
            ASSERT_TRUE(client.exchange(
                QByteArrayView(photo).sliced(pos, qMin<qsizetype>(c.piece, photo.size() - pos)),
                last ? QByteArrayView("Pic_byteok") : QByteArrayView("ok")))
                << "out of step at byte " << pos << ": " << client.lastMismatch().toStdString();
        }
        ASSERT_TRUE(client.exchange("PicDataFinish:", kPicOk));
        ASSERT_TRUE(client.exchange("disconnect", "Di"));
        EXPECT_EQ(client.read(1, 2000), QByteArray()); // nothing after "Di": closed
        EXPECT_EQ(readFileBytes(path("save/" + QString::fromLatin1(name))), photo);
        // Only the fixed pauses around "Pic_byte" and "pic_ok": no waiting-bytes pause.
        EXPECT_EQ(pausesOf(500), 4);
    }
}

TEST_F(EmulatedLinkTest, ClientThatSendsAheadStillMeetsTheWaitingBytesPause)
{
    settings().m_nRecvSize = 65536;
    // A piece of the rate and a short one in one write: the short one rides in the segment
    // that ends the first piece, so it is there when the first piece is complete.
    const QByteArray photo = randomPhoto(3 * 65536 + 1000, 7);
    CLinkClient client;
    ASSERT_NO_FATAL_FAILURE(openPhoto(client, true, "ahead.jpg", photo.size()));
    forgetPauses();
    client.send(QByteArrayView(photo).first(65536 + 1000));
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    EXPECT_EQ(pausesOf(500), 1); // before the second piece
    ASSERT_TRUE(client.exchange(QByteArrayView(photo).sliced(65536 + 1000, 65536), "ok"));
    ASSERT_TRUE(client.exchange(QByteArrayView(photo).sliced(2 * 65536 + 1000), "Pic_byteok"));
    EXPECT_EQ(pausesOf(500), 3); // and then only those around "Pic_byte"
    ASSERT_TRUE(client.exchange("PicDataFinish:", kPicOk));
    EXPECT_EQ(readFileBytes(path("save/ahead.jpg")), photo);
    ASSERT_TRUE(client.exchange("disconnect", "Di"));
}

// Clients that misbehave on purpose: none of them may hold the station, freeze the window's
// thread or cost a photo.

#include "ServerFixture.h"
#include "platform/Clock.h"

#include <QDir>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Runs a call the window's thread makes and tells whether it came back within the deadline
// (it must not wait on the network, so "never" is the fault this catches).
bool returnsPromptly(const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

} // namespace

class HostileClientTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        useSaveFolder();
        startServer();
    }

    // A session that the station admits, then one photo's opening: "create", the size.
    void openPhoto(TestClient& client, const QByteArray& name, int size)
    {
        openSession(client);
        exchange(client, "keep_on_line", "okok");
        exchange(client, "file:" + name, "createok");
        exchange(client, "PictureByte:" + QByteArray::number(size), "ok");
    }

    // A client that sends without ever reading, until the station waits for it to read. At
    // receive size 7 every "vantego" is one message, answered "connect_ok" and "ok": the
    // station's send buffer fills six times sooner than with a one-byte message and its "ok".
    void stallTheStation(TestClient& client)
    {
        settings().m_nRecvSize = 7;
        ASSERT_TRUE(client.connectTo(m_port, 5000, 4096));
        ::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
        const QByteArray burst = QByteArray("vantego").repeated(1024);
        ASSERT_TRUE(waitFor(
            [&] {
                ::send(client.fd(), burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
                return server().m_connection.stalled();
            },
            std::chrono::seconds(30)));
        settings().m_nRecvSize = 64;
    }

    // The station serves the next client: a full photo arrives.
    void nextClientIsServed()
    {
        TestClient next;
        openPhoto(next, "next.jpg", 3);
        exchange(next, "abc", "Pic_byteok");
        exchange(next, "PicDataFinish:", kPicOk);
        EXPECT_EQ(readFileBytes(path("save/next.jpg")), QByteArray("abc"));
        next.send("disconnect");
        EXPECT_EQ(next.read(2), QByteArray("Di"));
    }
};

TEST_F(HostileClientTest, ClientThatStopsReadingIsEndedByTheSwitchAndTheNextOneServed)
{
    TestClient client;
    stallTheStation(client);

    EXPECT_TRUE(returnsPromptly([&] { m_station->TurnOff(); }));
    EXPECT_TRUE(waitForClientRows(0));
    EXPECT_TRUE(returnsPromptly([&] { m_station->TurnOn(); }));
    nextClientIsServed();
}

TEST_F(HostileClientTest, ClientThatClosesAfterItsLastPieceEndsTheSessionAtOnce)
{
    struct Case {
        const char* name;
        bool reset; // an abortive close (RST) instead of an orderly one
        int pieces; // data pieces sent of four
    };
    for (const Case c : { Case { "whole.jpg", false, 4 }, Case { "reset.jpg", true, 2 } }) {
        SCOPED_TRACE(c.name);
        TestClient client;
        openPhoto(client, c.name, 4 * 64);
        for (int i = 0; i < c.pieces; ++i)
            exchange(client, QByteArray(64, char('a' + i)), i == 3 ? "Pic_byteok" : "ok");
        if (c.reset) {
            linger abort { 1, 0 };
            ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.close();

        // The next client is greeted at once, not after thousands of empty "pieces".
        TestClient next;
        ASSERT_TRUE(next.connectTo(m_port));
        EXPECT_EQ(next.read(8, 5000), QByteArray("vantego\0", 8));
        next.send("disconnect");
        EXPECT_EQ(next.read(2), QByteArray("Di"));

        // What arrived stays in the image folder, exactly; nothing reached the save folder.
        QByteArray expected;
        for (int i = 0; i < c.pieces; ++i)
            expected += QByteArray(64, char('a' + i));
        EXPECT_EQ(readFileBytes(path("image/") + c.name + ".JPG"), expected);
        EXPECT_FALSE(QFile::exists(path("save/") + c.name));
    }
    // The transfer lock was released: a photo still goes through.
    nextClientIsServed();
}

TEST_F(HostileClientTest, ShortPhotoIsFailedAndNeverReplacesACompleteOne)
{
    TestClient client;
    openPhoto(client, "same.jpg", 100);
    const QByteArray complete(100, 'c');
    exchange(client, complete.left(64), "ok");
    exchange(client, complete.mid(64), "Pic_byteok");
    exchange(client, "PicDataFinish:", kPicOk);

    exchange(client, "file:same.jpg", "createok");
    exchange(client, "PictureByte:100", "ok");
    exchange(client, QByteArray(64, 's'), "ok");
    exchange(client, "PicDataFinish:", kPicFail);

    EXPECT_EQ(readFileBytes(path("save/same.jpg")), complete);
    EXPECT_EQ(readFileBytes(path("image/same.jpg.JPG")), QByteArray(64, 's'));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("未能正常接收照片:same.jpg")));
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
}

TEST_F(HostileClientTest, TakenPortIsReportedAndNothingLooksHealthy)
{
    m_station->TurnOff();
    int error = 0;
    const int taken = vt::OpenListener("127.0.0.1", 0, &error);
    ASSERT_GE(taken, 0);
    settings().m_nPort = vt::LocalPort(taken);
    m_station->TurnOn();
    const ListenerStatus status = server().WaitForListenerStatus(5000);
    EXPECT_EQ(status.state, ListenerState::Failed);
    EXPECT_EQ(status.error, EADDRINUSE);
    EXPECT_TRUE(waitFor(
        [] {
            for (const QString& line : todaysLogMessages())
                if (line.startsWith(QStringLiteral("无法监听端口:")))
                    return true;
            return false;
        },
        std::chrono::seconds(5)));
    vt::CloseSocket(taken);
}

TEST(AcceptedSocket, KeepsAliveAndNeverLingers)
{
    quint16 port = 0;
    const int listener = vt::OpenListener("127.0.0.1", 0);
    ASSERT_GE(listener, 0);
    port = vt::LocalPort(listener);
    TestClient client;
    ASSERT_TRUE(client.connectTo(port));
    QString address;
    const int fd = vt::AcceptClient(listener, &address);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(address, QStringLiteral("127.0.0.1"));

    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Probes start after 30 s and give up after six more at 5 s: about a minute in all.
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE)
            + option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT),
        60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
    linger lingerValue {};
    socklen_t length = sizeof lingerValue;
    ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerValue, &length);
    EXPECT_EQ(lingerValue.l_onoff, 0);
    vt::CloseSocket(fd);
    vt::CloseSocket(listener);
}

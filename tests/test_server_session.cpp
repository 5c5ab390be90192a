#include "ServerFixture.h"
#include "server/ClientSession.h"
#include "server/ServerThread.h"

namespace {

const QString kReceive = QStringLiteral("接收");
const QString kRefuse = QStringLiteral("拒收");
const QString kLocal = QStringLiteral("本机");

} // namespace

TEST_F(ServerTest, OpeningExchangesAdmissionAndCommandsHaveExactBytes)
{
    startServer();
    TestClient client;
    connectClient(client);
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_views.ClientRowText(0, 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_views.ClientRowText(0, 1), kReceive);

    exchange(client, QByteArray("vantego\0", 8), "connect_okok"); // a trailing zero is harmless
    exchange(client, "file:a.jpg", "ok"); // not acted upon yet
    exchange(client, "keep_on_line", "okok"); // third message: admitted
    exchange(client, "vantego", "connect_okok");
    exchange(client, "on_line", "okok");
    exchange(client, "size:123", QByteArray("size_ok\0ok", 10));
    exchange(client, "PicDataFail", "s_okok");
    exchange(client, "nothing at all", "ok");
    exchange(client, "PictureByte:100", "ok"); // no photo open: sets nothing
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 0; }, std::chrono::seconds(5)));

    const QStringList log = todaysLogMessages();
    EXPECT_TRUE(log.contains(QStringLiteral("客户端空闲状态")));
    EXPECT_TRUE(log.contains(QStringLiteral("断开连接,线程结束")));
    EXPECT_FALSE(QFile::exists(path("image/a.jpg.JPG")));
}

TEST_F(ServerTest, DisconnectAsFirstMessageEndsTheSession)
{
    startServer();
    TestClient client;
    connectClient(client);
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 0; }, std::chrono::seconds(5)));
}

TEST_F(ServerTest, AdmissionFollowsTheRowStateAtTheThirdMessage)
{
    startServer();
    {
        // Refused before the third message: that message ends the session.
        TestClient client;
        openSession(client);
        m_views.SetClientState(0, kRefuse);
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
        EXPECT_TRUE(client.closedByPeer());
    }
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 0; }, std::chrono::seconds(5)));
    {
        // Another text keeps the client connected with only "ok"; "拒收" later ends it.
        TestClient client;
        openSession(client);
        m_views.SetClientState(0, QStringLiteral("待定"));
        exchange(client, "keep_on_line", "ok");
        exchange(client, "size:1", "ok");
        m_views.SetClientState(0, kRefuse);
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    }
}

TEST_F(ServerTest, ListedAddressIsAdmittedAtOnceAndItsRowRemovedAtTheEnd)
{
    m_views.AppendClientRow(QStringLiteral("10.9.9.9"), kLocal);
    m_views.AppendClientRow(QStringLiteral("127.0.0.1"), kRefuse);
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok"); // admitted although the row reads "拒收"
    ASSERT_EQ(m_views.ClientRowCount(), 2); // no row of its own was added
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_views.ClientRowText(0, 0), QStringLiteral("10.9.9.9"));
}

TEST_F(ServerTest, SessionRemovesItsOwnRowAfterTheOperatorRemovedOneAboveIt)
{
    m_views.AppendClientRow(QStringLiteral("10.9.9.9"), kLocal);
    m_views.AppendClientRow(QStringLiteral("10.9.9.8"), kLocal);
    startServer();
    TestClient client;
    openSession(client);
    ASSERT_EQ(m_views.ClientRowCount(), 3);
    m_views.RemoveClientRow(1);
    // The session still reads its own row: refusing it ends the session.
    m_views.SetClientState(1, kRefuse);
    client.send("keep_on_line");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_views.ClientRowText(0, 0), QStringLiteral("10.9.9.9"));
}

TEST_F(ServerTest, FindClientRowReturnsTheLastMatch)
{
    EXPECT_EQ(FindClientRow(m_views, QStringLiteral("1.2.3.4")), -1);
    m_views.AppendClientRow(QStringLiteral("1.2.3.4"), kLocal);
    m_views.AppendClientRow(QStringLiteral("5.6.7.8"), kReceive);
    m_views.AppendClientRow(QStringLiteral("1.2.3.4"), kReceive);
    EXPECT_EQ(FindClientRow(m_views, QStringLiteral("1.2.3.4")), 2);
    EXPECT_EQ(FindClientRow(m_views, QStringLiteral("5.6.7.8")), 1);
    EXPECT_EQ(FindClientRow(m_views, QStringLiteral("1.2.3.")), -1);
}

TEST_F(ServerTest, SecondClientIsGreetedOnlyAfterTheFirstSessionEnds)
{
    startServer();
    TestClient first;
    openSession(first);
    TestClient second;
    ASSERT_TRUE(second.connectTo(m_port));
    EXPECT_TRUE(second.read(8, 300).isEmpty());
    first.send("disconnect");
    EXPECT_EQ(first.read(2), QByteArray("Di"));
    EXPECT_EQ(second.read(8), QByteArray("vantego\0", 8));
}

TEST_F(ServerTest, HostileInputGetsPlainAnswers)
{
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    // A message longer than the receive size is read as two messages.
    exchange(client, QByteArray(100, 'x'), "okok");
    // Binary bytes, zero bytes and bytes that are no GBK text.
    QByteArray binary;
    for (int i = 0; i < 64; ++i)
        binary.append(char(255 - i * 3));
    exchange(client, binary, "ok");
    exchange(client, QByteArray("\0\0\0size:", 8), "ok");
    exchange(client, "file:\xff\xfe\x80.jpg", "createok");
    exchange(client, "PicDataFinish:", QByteArray("pic_fail\0\0ok", 12)); // no save folder
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
}

TEST_F(ServerTest, ClientThatClosesItsSideEndsTheSessionAtOnce)
{
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    client.shutdownWrite(); // no message can ever come again
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(waitFor([&] { return m_views.clientRows().empty(); }, std::chrono::seconds(5)));
}

TEST_F(ServerTest, ReceiveSizeOutsideItsRangeIsServedSafely)
{
    struct Case {
        int setting;
        int served;
    };
    for (const Case c :
        { Case { 0, 64 }, Case { -5, 64 }, Case { 1, 1 }, Case { 2147483647, 1024 * 1024 } })
        EXPECT_EQ(EffectiveReceiveSize(c.setting), c.served) << c.setting;

    settings().m_nRecvSize = -5;
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, QByteArray(100, 'x'), "okok");
    settings().m_nRecvSize = 2147483647; // a running session keeps its size
    exchange(client, QByteArray(100, 'y'), "okok");
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    settings().m_nRecvSize = 64;
}

TEST_F(ServerTest, OperatorDropEndsAnAdmittedSession)
{
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    server().DropCurrentClient();
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(waitFor([&] { return m_views.ClientRowCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(waitFor([&] { return !server().m_bClientDropped; }, std::chrono::seconds(5)));
}

TEST_F(ServerTest, SwitchOffStopsAcceptingAndOnListensAfresh)
{
    startServer();
    {
        TestClient client;
        openSession(client);
        // Switching off and on while a session runs: it goes on undisturbed.
        m_station->TurnOff();
        m_station->TurnOn();
        exchange(client, "keep_on_line", "okok");
        client.send("disconnect");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
        // The new listener opens once the old thread has ended.
        TestClient next;
        connectClient(next);
        next.send("disconnect");
        EXPECT_EQ(next.read(2), QByteArray("Di"));
    }
    m_station->TurnOff();
    TestClient refused;
    EXPECT_TRUE(waitFor([&] { return !refused.connectTo(m_port, 50); }, std::chrono::seconds(5)));

    // A port changed while off is used at the next switch-on.
    m_port = freePort();
    settings().m_nPort = m_port;
    m_station->OnClickedAllowConnect();
    TestClient again;
    connectClient(again);
    again.send("disconnect");
    EXPECT_EQ(again.read(2), QByteArray("Di"));
}

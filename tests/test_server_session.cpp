/*
 * Drives the station's listener over loopback with a TestClient and checks the exact reply bytes
 * for each message, the client rows the station shows, and the lines in today's log. Each test
 * starts the server, opens a session, trades messages through exchange() and then waits for the
 * client's row to come or go. A session is admitted or refused at its third message, according to
 * its row state at that moment. A refusal is stored in Config/BlockList.txt and survives a new
 * station. The tests also cover one session at a time, bytes that are not commands, clamping of
 * the receive size, an operator drop, and switching the listener off and on.
 */
#include "ServerFixture.h"
#include "server/ClientSession.h"
#include "server/ServerThread.h"

namespace {

// Row state texts. These are compared with clientRows()[i].state and passed to SetClientState.
// kLocal is the state held by the station's own addresses.
const QString kReceive = QStringLiteral("接收");
const QString kRefuse = QStringLiteral("拒收");
const QString kLocal = QStringLiteral("本机");

} // namespace

TEST_F(ServerTest, OpeningExchangesAdmissionAndCommandsHaveExactBytes)
{
    startServer();
    TestClient client;
    connectClient(client);
    ASSERT_TRUE(waitForClientRows(1));
    EXPECT_EQ(clientRows()[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(clientRows()[0].state, kReceive);

    exchange(client, QByteArray("vantego\0", 8), "connect_okok"); // a trailing zero is harmless
    exchange(client, "file:a.jpg", "ok"); // not acted upon yet
    exchange(client, "keep_on_line", "okok"); // third message: admitted
    exchange(client, "vantego", "connect_okok");
    exchange(client, "on_line", "okok");
    // The reply has a zero byte inside it, so its length is given: 7 bytes of "size_ok", then the
    // zero, then "ok", for 10 in all.
    exchange(client, "size:123", QByteArray("size_ok\0ok", 10));
    exchange(client, "PicDataFail", "s_okok");
    exchange(client, "nothing at all", "ok");
    exchange(client, "PictureByte:100", "ok"); // no photo open: sets nothing
    client.send("disconnect");
    // Only the first two bytes of the farewell are checked; the test then confirms that the server
    // closed its side.
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    EXPECT_TRUE(client.closedByPeer());
    // The row goes away once the session's thread ends, so the tests wait on the row count instead
    // of checking it at once.
    ASSERT_TRUE(waitForClientRows(0));

    const QStringList log = todaysLogMessages();
    EXPECT_TRUE(log.contains(QStringLiteral("客户端空闲状态")));
    EXPECT_TRUE(log.contains(QStringLiteral("断开连接,线程结束")));
    // The earlier file: message came before admission, so no file was created under image.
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
    EXPECT_TRUE(waitForClientRows(0));
}

TEST_F(ServerTest, AdmissionFollowsTheRowStateAtTheThirdMessage)
{
    startServer();
    {
        // Refused before the third message: that message ends the session.
        TestClient client;
        openSession(client);
        ASSERT_TRUE(waitForClientRows(1));
        // The state is changed between the opening messages and the third one, which is the point
        // where the station reads it.
        EXPECT_TRUE(m_station->SetClientState(clientRows()[0].key, kRefuse));
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
        EXPECT_TRUE(client.closedByPeer());
    }
    ASSERT_TRUE(waitForClientRows(0));
    // Only the first refusal has happened at this point, so today's count is exactly one.
    EXPECT_EQ(m_station->record().snapshot().today.refusedClients, 1);
    {
        // The address stays refused: its next session is refused at its third message.
        TestClient client;
        openSession(client);
        ASSERT_TRUE(waitForClientRows(1));
        EXPECT_EQ(clientRows()[0].state, kRefuse);
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    }
    ASSERT_TRUE(waitForClientRows(0));
    {
        // Admitted again from its row before the third message.
        TestClient client;
        openSession(client);
        ASSERT_TRUE(waitForClientRows(1));
        EXPECT_TRUE(m_station->SetClientState(clientRows()[0].key, kReceive));
        exchange(client, "keep_on_line", "okok");
        // Refused later: its next message ends it.
        EXPECT_TRUE(m_station->SetClientState(clientRows()[0].key, kRefuse));
        exchange(client, "nothing at all", "ok"); // admitted sessions go on until cut off
        client.send("disconnect");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    }
    const QStringList log = todaysLogMessages();
    // Two refusals come from the first two sessions and one admission from the third; a refusal
    // made after admission adds no log line.
    EXPECT_EQ(log.count(QStringLiteral("拒收客户端:127.0.0.1")), 2);
    EXPECT_EQ(log.count(QStringLiteral("接收客户端:127.0.0.1")), 1);
}

TEST_F(ServerTest, RefusedAddressStaysRefusedAcrossRestartsUntilAdmitted)
{
    startServer();
    {
        TestClient client;
        openSession(client);
        ASSERT_TRUE(waitForClientRows(1));
        m_station->SetClientState(clientRows()[0].key, kRefuse);
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    }
    ASSERT_TRUE(waitForClientRows(0));
    // A refusal writes the address and a newline to the block list. Admitting the address empties
    // the file again, as checked further down.
    EXPECT_EQ(readFileBytes(path("Config/BlockList.txt")), QByteArray("127.0.0.1\n"));

    // A new station reads the list at its start.
    m_station = std::make_unique<CStation>(&m_views);
    // The bind address and port are set after LoadSettings, so that the loaded values do not
    // replace them before TurnOn.
    m_station->LoadSettings();
    settings().m_bindAddress.set("127.0.0.1");
    settings().m_nPort = m_port;
    EXPECT_TRUE(m_station->clients().IsBlocked(QStringLiteral("127.0.0.1")));
    m_station->TurnOn();
    {
        TestClient client;
        openSession(client);
        client.send("keep_on_line");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    }
    ASSERT_TRUE(waitForClientRows(0));
    // AdmitAddress returns true only when the address was blocked; a second call finds nothing to
    // remove.
    EXPECT_TRUE(m_station->AdmitAddress(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(m_station->AdmitAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(readFileBytes(path("Config/BlockList.txt")), QByteArray());
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
}

TEST_F(ServerTest, OwnAddressIsAdmittedAtOnceAndItsRowStays)
{
    // These addresses become rows before the server starts. That is why the count is two, even
    // with a client connected from 127.0.0.1.
    m_station->clients().ListLocalAddresses(
        { QStringLiteral("10.9.9.9"), QStringLiteral("127.0.0.1") });
    startServer();
    TestClient client;
    openSession(client);
    exchange(client, "keep_on_line", "okok");
    ASSERT_EQ(clientRowCount(), 2u); // no row of its own was added
    // The station's own rows take no state.
    EXPECT_FALSE(m_station->SetClientState(clientRows()[1].key, kRefuse));
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
    // The row count stays at two here and cannot show the end of the session, so the test waits
    // for the log line instead.
    ASSERT_TRUE(
        waitFor([] { return todaysLogMessages().contains(QStringLiteral("断开连接,线程结束")); },
            std::chrono::seconds(5)));
    ASSERT_EQ(clientRowCount(), 2u);
    EXPECT_EQ(clientRows()[1].state, kLocal);
}

TEST_F(ServerTest, SecondClientIsGreetedOnlyAfterTheFirstSessionEnds)
{
    startServer();
    TestClient first;
    openSession(first);
    TestClient second;
    ASSERT_TRUE(second.connectTo(m_port));
    // The second connection is accepted by the socket, but its 8-byte greeting does not come
    // within 300 ms while the first session runs.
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
    // Leading zero bytes mean the message does not start with a command, so it gets the plain
    // "ok".
    exchange(client, QByteArray("\0\0\0size:", 8), "ok");
    // A file name that is not GBK text still gets "createok".
    exchange(client, "file:\xff\xfe\x80.jpg", "createok");
    // 12 bytes: "pic_fail" (8), two zero bytes, then "ok".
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
    EXPECT_TRUE(waitForClientRows(0));
}

TEST_F(ServerTest, ReceiveSizeOutsideItsRangeIsServedSafely)
{
    struct Case {
        int setting;
        int served;
    };
    // A setting of zero or below is served as 64, 1 stays 1, and anything large is capped at
    // 1048576.
    for (const Case c :
        { Case { 0, 64 }, Case { -5, 64 }, Case { 1, 1 }, Case { 2147483647, 1024 * 1024 } })
        EXPECT_EQ(EffectiveReceiveSize(c.setting), c.served) << c.setting;

    // -5 is served as 64, so the 100 bytes are answered as two messages.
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
    ASSERT_TRUE(waitForClientRows(0));
    // The drop flag is cleared once the dropped session has ended.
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
    // Connection attempts use a 50 ms timeout and are retried until one fails, which shows the
    // listener has closed.
    EXPECT_TRUE(waitFor([&] { return !refused.connectTo(m_port, 50); }, std::chrono::seconds(5)));

    // A port changed while off is used at the next switch-on.
    m_port = freePort();
    settings().m_nPort = m_port;
    // This switches the listener on again, and it reads the port that was changed while it was
    // off.
    m_station->OnClickedAllowConnect();
    TestClient again;
    connectClient(again);
    again.send("disconnect");
    EXPECT_EQ(again.read(2), QByteArray("Di"));
}

#pragma once

#include "Loopback.h"
#include "TestSupport.h"
#include "core/MemoryViews.h"
#include "platform/Socket.h"
#include "server/Station.h"

#include <QDir>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// Replies with the exchange's closing "ok".
inline const QByteArray kPicOk("pic_ok\0\0ok", 10);
inline const QByteArray kPicFail("pic_fail\0\0ok", 12);

// A station with in-memory views in the temporary folder, listening on a free loopback port
// once started.
class ServerTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        m_station = std::make_unique<CStation>(&m_views);
        m_core = &m_station->core();
        settings().m_bindAddress.set("127.0.0.1");
        m_port = freePort();
        settings().m_nPort = m_port;
    }

    void TearDown() override
    {
        m_station.reset();
        StationTest::TearDown();
    }

public:
    static quint16 freePort() { return LoopbackFreePort(); }

protected:
    void startServer() { m_station->TurnOn(); }
    CSettingsInForce& settings() { return m_station->settings(); }
    CTransferState& transfer() { return m_station->transfer(); }
    CServerState& server() { return m_station->server(); }

    // A save folder "save" in the working directory, in force at once.
    void useSaveFolder()
    {
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        settings().m_strSourcePath.set(path(QStringLiteral("save")));
    }

    // Connects and reads the greeting.
    void connectClient(TestClient& client)
    {
        ASSERT_TRUE(client.connectTo(m_port));
        ASSERT_EQ(client.read(8), QByteArray("vantego\0", 8));
    }

    // Sends one message and expects exactly these reply bytes.
    static void exchange(TestClient& client, const QByteArray& message, const QByteArray& replies)
    {
        client.send(message);
        EXPECT_EQ(client.read(int(replies.size())), replies)
            << "after " << message.left(40).toStdString();
    }

    // Greeting, "vantego", "on_line": the client is then one message away from admission.
    void openSession(TestClient& client)
    {
        connectClient(client);
        exchange(client, "vantego", "connect_okok");
        exchange(client, "on_line", "okok");
    }

    // The station's client list.
    std::vector<ClientRecord> clientRows() { return m_station->clients().Rows(); }
    size_t clientRowCount() { return clientRows().size(); }
    bool waitForClientRows(size_t count)
    {
        return waitFor([&] { return clientRowCount() == count; }, std::chrono::seconds(5));
    }

    CMemoryViews m_views;
    std::unique_ptr<CStation> m_station;
    CStationCore* m_core = nullptr; // the station's
    quint16 m_port = 0;
};

#pragma once

#include "Loopback.h"
#include "TestSupport.h"
#include "core/MemoryViews.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "platform/Socket.h"
#include "server/ConnectionSwitch.h"
#include "server/ServerState.h"

#include <QDir>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// Replies with the exchange's closing "ok".
inline const QByteArray kPicOk("pic_ok\0\0ok", 10);
inline const QByteArray kPicFail("pic_fail\0\0ok", 12);

// A station core with in-memory views and its connection switch, listening on a free
// loopback port.
class ServerTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        m_core = std::make_unique<CStationCore>(&m_views);
        g_pMainDlg = m_core.get();
        g_nRecvSize = 64;
        SetSourcePath(QString());
        SetSameNameMode(SameNameMode::Replace);
        SetBindAddress("127.0.0.1");
        m_port = freePort();
        g_nPort = m_port;
        m_switch = std::make_unique<CConnectionSwitch>(*m_core);
    }

    void TearDown() override
    {
        m_switch.reset();
        // Movers may still be finishing; they hold both locks while they work.
        {
            std::lock_guard mover(g_csMover);
        }
        SetBindAddress(QByteArray());
        SetSourcePath(QString());
        SetSameNameMode(SameNameMode::Replace);
        g_bTransferFailed = g_bTransferActive = g_bWatchTransfer = false;
        StationTest::TearDown();
    }

public:
    static quint16 freePort() { return LoopbackFreePort(); }

protected:
    void startServer() { m_switch->TurnOn(); }

    // A save folder "save" in the working directory, in force at once.
    void useSaveFolder()
    {
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        SetSourcePath(path(QStringLiteral("save")));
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

    CMemoryViews m_views;
    std::unique_ptr<CStationCore> m_core;
    std::unique_ptr<CConnectionSwitch> m_switch;
    quint16 m_port = 0;
};

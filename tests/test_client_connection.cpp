// The client connection over a socket pair with small buffers: a peer that stops reading stalls
// the session's send within milliseconds, and nothing else that uses the connection may wait
// for that peer.

#include "server/ClientConnection.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kBufferBytes = 4096;

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Everything the peer can read until the station's end is shut or nothing comes for 200 ms.
QByteArray readAll(int fd)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 200) <= 0)
            return all;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

// The station's end (published) and the client's end of a socket pair with small buffers; the
// session's reply, far larger than both, is on its way on a thread of its own.
class StalledConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_station = ends[0];
        m_client = ends[1];
        const int size = kBufferBytes;
        ::setsockopt(m_station, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(m_client, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        m_connection.Publish(m_station);
        m_reply = QByteArray(1024 * 1024, 'r');
        m_sent = std::async(
            std::launch::async, [this] { return m_connection.SendFromSession(m_reply); });
        ASSERT_TRUE(waitUntil([this] { return m_connection.stalled(); }, 2000ms));
    }

    void TearDown() override
    {
        m_connection.ShutDown();
        if (m_sent.valid())
            m_sent.wait();
        ::close(m_connection.Retire());
        ::close(m_client);
    }

    // The session's send has returned within the deadline; its outcome.
    std::optional<bool> sendOutcome(std::chrono::milliseconds deadline = 1000ms)
    {
        if (m_sent.wait_for(deadline) != std::future_status::ready)
            return std::nullopt;
        return m_sent.get();
    }

    CClientConnection m_connection;
    int m_station = -1;
    int m_client = -1;
    QByteArray m_reply;
    std::future<bool> m_sent;
};

// Runs a call the window's thread makes and tells whether it came back within the deadline.
bool returnsPromptly(const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    return done.wait_for(1000ms) == std::future_status::ready;
}

} // namespace

// The operator's cut-off and the exit shut the connection down; the switch's off cuts a stalled
// send off. Either way the session's send fails at once and nobody waits.
class StalledConnectionEnd : public StalledConnection,
                             public ::testing::WithParamInterface<void (*)(CClientConnection&)> { };

TEST_P(StalledConnectionEnd, EndsTheStalledSendWithoutWaiting)
{
    EXPECT_TRUE(returnsPromptly([&] { GetParam()(m_connection); }));
    EXPECT_EQ(sendOutcome(), std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(ShutDownOrCutOff, StalledConnectionEnd,
    ::testing::Values([](CClientConnection& c) { c.ShutDown(); },
        [](CClientConnection& c) { c.CutOffWhenStalled(); }));

TEST_F(StalledConnection, WatchdogReplyIsQueuedAndFollowsTheSessionsReplyWhole)
{
    EXPECT_TRUE(
        returnsPromptly([&] { m_connection.SendWithoutWaiting(QByteArray("pic_fail\0\0", 10)); }));
    const QByteArray received = readAll(m_client);
    EXPECT_EQ(sendOutcome(), std::optional<bool>(true));
    EXPECT_EQ(received, m_reply + QByteArray("pic_fail\0\0", 10));
}

TEST_F(StalledConnection, CutOffAskedBeforeTheStallEndsItAtOnce)
{
    // The switch went off while the session was being served normally: its next stall ends it.
    readAll(m_client);
    ASSERT_EQ(sendOutcome(), std::optional<bool>(true));
    m_connection.CutOffWhenStalled();
    m_sent
        = std::async(std::launch::async, [this] { return m_connection.SendFromSession(m_reply); });
    EXPECT_EQ(sendOutcome(), std::optional<bool>(false));
    // The next client starts afresh.
    m_connection.Publish(m_station);
    EXPECT_FALSE(m_connection.stalled());
}

// The waiting-bytes pause is for a client that sends ahead of the replies; a client that waits
// for every reply must never meet it, however fast it is.

#include "ServerFixture.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <thread>
#include <vector>

class PacingTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        useSaveFolder();
        // Every pause is recorded with the size of the photo file at that moment.
        vt::SetPauseHandler([this](int ms) {
            {
                std::lock_guard lock(m_mutex);
                m_pauses.push_back({ ms, QFileInfo(path("image/paced.jpg.JPG")).size() });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
        });
        startServer();
    }

    struct PauseTaken {
        int ms;
        qint64 fileBytes;
    };

    std::vector<PauseTaken> pausesOf(int ms)
    {
        std::lock_guard lock(m_mutex);
        std::vector<PauseTaken> found;
        for (const PauseTaken& p : m_pauses)
            if (p.ms == ms)
                found.push_back(p);
        return found;
    }

    void openPhoto(TestClient& client, int size)
    {
        ASSERT_NO_FATAL_FAILURE(openSession(client));
        exchange(client, "keep_on_line", "okok");
        exchange(client, "file:paced.jpg", "createok");
        exchange(client, "PictureByte:" + QByteArray::number(size), "ok");
    }

    std::mutex m_mutex;
    std::vector<PauseTaken> m_pauses;
};

TEST_F(PacingTest, ClientThatWaitsForEveryReplyNeverMeetsTheWaitingBytesPause)
{
    for (const int rate : { 64, 1024 }) {
        SCOPED_TRACE(rate);
        settings().m_nRecvSize = rate;
        {
            std::lock_guard lock(m_mutex);
            m_pauses.clear();
        }
        const int pieces = 300;
        QByteArray photo(pieces * rate, 'p');
        for (qsizetype i = 0; i < photo.size(); ++i)
            photo[i] = char(i * 7);
        TestClient client;
        ASSERT_NO_FATAL_FAILURE(openPhoto(client, int(photo.size())));
        for (int i = 0; i < pieces; ++i)
            exchange(client, photo.mid(qsizetype(i) * rate, rate),
                i == pieces - 1 ? "Pic_byteok" : "ok");
        exchange(client, "PicDataFinish:", kPicOk);
        client.send("disconnect");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
        EXPECT_EQ(readFileBytes(path("save/paced.jpg")), photo);
        // Only the fixed ones: around "Pic_byte" and around "pic_ok".
        EXPECT_EQ(pausesOf(500).size(), 4u);
        ASSERT_TRUE(QFile::remove(path("save/paced.jpg")));
    }
}

TEST_F(PacingTest, ClientThatSendsTwoPiecesAtOnceMeetsThePauseBeforeTheSecond)
{
    TestClient client;
    openPhoto(client, 1000);
    client.send(QByteArray(64, 'a') + QByteArray(64, 'b')); // one write, two pieces
    EXPECT_EQ(client.read(4), QByteArray("okok"));
    const std::vector<PauseTaken> pauses = pausesOf(500);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].fileBytes, 64); // the first piece was written, the second not yet
    client.send("disconnect");
    EXPECT_EQ(client.read(2), QByteArray("Di"));
}

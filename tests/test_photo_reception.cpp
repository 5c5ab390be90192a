#include "ServerFixture.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "server/TransferWatchdog.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <memory>

class PhotoTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        useSaveFolder();
        startServer();
        openSession(m_client);
        exchange(m_client, "keep_on_line", "okok");
    }

    void TearDown() override
    {
        m_client.send("disconnect");
        m_client.read(2);
        ServerTest::TearDown();
    }

    // Sends the data in pieces of the given size; the completing piece gets "Pic_byte".
    void sendPieces(const QByteArray& data, int pieceSize, qsizetype expected)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const QByteArray piece = data.mid(sent, pieceSize);
            sent += piece.size();
            exchange(
                m_client, piece, sent >= expected ? QByteArray("Pic_byteok") : QByteArray("ok"));
        }
    }

    void sendPhoto(const QString& name, const QByteArray& data, const QByteArray& finishReply)
    {
        exchange(m_client, "file:" + name.toUtf8(), "createok");
        exchange(m_client, "PictureByte:" + QByteArray::number(data.size()), "ok");
        sendPieces(data, 64, data.size());
        exchange(m_client, "PicDataFinish:", finishReply);
    }

    TestClient m_client;
};

TEST_F(PhotoTest, RealJpegArrivesByteForByteAndIsAnsweredAfterItsMove)
{
    const QByteArray jpeg = makeJpeg(320, 200);
    ASSERT_NE(jpeg.size() % 64, 0); // the last piece is shorter
    sendPhoto(QStringLiteral("IMG_0001.JPG"), jpeg, kPicOk);

    EXPECT_EQ(readFileBytes(path("save/IMG_0001.JPG")), jpeg);
    EXPECT_FALSE(QFile::exists(path("image/IMG_0001.JPG.JPG")));
    ASSERT_TRUE(
        waitFor([&] { return m_views.shownPictures().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_views.thumbnails(), QStringList { path("save/IMG_0001.JPG") });

    ASSERT_TRUE(waitFor(
        [] {
            return todaysLogMessages().contains(QStringLiteral("成功移动新照片:")
                + QDir::current().absoluteFilePath("save/IMG_0001.JPG"));
        },
        std::chrono::seconds(5)));
    const QStringList log = todaysLogMessages();
    for (const char* line :
        { "收到新照片:IMG_0001.JPG", "保存新照片:IMG_0001.JPG", "成功保存照片:IMG_0001.JPG" })
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    // Progress requests only when the bar changes: far fewer than one per piece.
    EXPECT_LT(m_views.progressRequests(), jpeg.size() / 64 / 4);
    EXPECT_FALSE(m_views.progressVisible());
}

TEST_F(PhotoTest, PieceSplitOverTwoReceivesIsWrittenInOrder)
{
    const QByteArray data = QByteArray("0123456789abcdef").repeated(8); // 128 bytes
    exchange(m_client, "file:split.jpg", "createok");
    exchange(m_client, "PictureByte:128", "ok");
    exchange(m_client, data.left(64), "ok");
    exchange(m_client, data.mid(64, 20), "ok");
    exchange(m_client, data.mid(84), "Pic_byteok");
    exchange(m_client, "PicDataFinish:", kPicOk);
    EXPECT_EQ(readFileBytes(path("save/split.jpg")), data);
}

TEST_F(PhotoTest, MalformedSizeCompletesThePhotoWithEveryPiece)
{
    exchange(m_client, "file:m.jpg", "createok");
    exchange(m_client, "PictureByte:abc", "ok");
    exchange(m_client, QByteArray(64, 'a'), "Pic_byteok");
    exchange(m_client, QByteArray(10, 'b'), "Pic_byteok");
    exchange(m_client, "PicDataFinish:", kPicOk);
    EXPECT_EQ(readFileBytes(path("save/m.jpg")), QByteArray(64, 'a') + QByteArray(10, 'b'));
}

TEST_F(PhotoTest, NamesCutAtTheirFirstDotAndSameNameReplacesKeepingTheOlderPhoto)
{
    vt::SetLocalTimeSource([] { return vt::LocalDateTime { 2026, 12, 16, 8, 34, 7, 123 }; });
    sendPhoto(QStringLiteral("x.jpeg2"), "first", kPicOk);
    sendPhoto(QStringLiteral("x.jpeg2"), "second!", kPicOk);
    EXPECT_EQ(readFileBytes(path("save/x.jpeg")), QByteArray("second!"));
    EXPECT_EQ(QDir(path("save")).entryList(QDir::Files), QStringList { "x.jpeg" });
    const QString kept = path("replaced/x_20261216-083407-123.jpeg");
    EXPECT_EQ(readFileBytes(kept), QByteArray("first"));
    EXPECT_EQ(QDir(path("replaced")).entryList(QDir::Files).size(), 1);
    ASSERT_TRUE(waitFor(
        [] {
            return todaysLogMessages().count(QStringLiteral("成功移动新照片:")
                       + QDir::current().absoluteFilePath("save/x.jpeg"))
                == 2;
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("已保留被替换的照片:") + kept));

    // The same bytes again: saved, nothing kept a second time, no temporary file left.
    sendPhoto(QStringLiteral("x.jpeg2"), "second!", kPicOk);
    EXPECT_EQ(QDir(path("replaced")).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(path("image")).isEmpty());
}

TEST_F(PhotoTest, KeepBothSavesTheNewerPhotoUnderANumberedName)
{
    settings().m_sameNameMode = SameNameMode::KeepBoth;
    sendPhoto(QStringLiteral("IMG_0001.JPG"), "camera one", kPicOk);
    sendPhoto(QStringLiteral("IMG_0001.JPG"), "camera two", kPicOk);
    sendPhoto(QStringLiteral("IMG_0001.JPG"), "camera two", kPicOk); // a resend
    EXPECT_EQ(readFileBytes(path("save/IMG_0001.JPG")), QByteArray("camera one"));
    EXPECT_EQ(readFileBytes(path("save/IMG_0001_2.JPG")), QByteArray("camera two"));
    EXPECT_EQ(QDir(path("save")).entryList(QDir::Files).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(path("replaced")));
    EXPECT_TRUE(QDir(path("image")).isEmpty());

    // The log names where the photo went, and the strip shows it there.
    const QString numbered = path("save/IMG_0001_2.JPG");
    // The success line is the mover's last step, after the thumbnail and the preview.
    const QString success = QStringLiteral("成功移动新照片:") + numbered;
    ASSERT_TRUE(
        waitFor([&] { return todaysLogMessages().count(success) == 2; }, std::chrono::seconds(5)));
    ASSERT_EQ(m_views.thumbnails().size(), 3);
    EXPECT_EQ(m_views.thumbnails().at(1), numbered);
    EXPECT_EQ(todaysLogMessages().count(QStringLiteral("同名照片另存为:") + numbered), 1);
}

TEST_F(PhotoTest, PhotosThatCannotBeSavedAreAnsweredFail)
{
    // No dot: an empty name. The file is created but the photo is not open, and the reply
    // tells the truth.
    exchange(m_client, "file:nodot", "createok");
    exchange(m_client, "PictureByte:3", "ok");
    exchange(m_client, "abc", "ok");
    exchange(m_client, "PicDataFinish:", kPicFail);
    EXPECT_TRUE(QFile::exists(path("image/.JPG")));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("未能移动照片:")));

    // "PicDataFinish:" without any photo.
    exchange(m_client, "PicDataFinish:", kPicFail);

    // The save folder removed after start-up: the move fails, the photo stays.
    ASSERT_TRUE(QDir(path("save")).removeRecursively());
    sendPhoto(QStringLiteral("lost.jpg"), "data", kPicFail);
    EXPECT_EQ(readFileBytes(path("image/lost.jpg.JPG")), QByteArray("data"));
    ASSERT_TRUE(waitFor(
        [] { return todaysLogMessages().contains(QStringLiteral("未能移动照片:lost.jpg")); },
        std::chrono::seconds(5)));
    // The cause follows the target.
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("未能移动新照片:") + path("save")
        + QStringLiteral("/lost.jpg (") + vt::ErrorText(ENOENT) + QLatin1Char(')')));

    // No save folder at all: no mover, the photo stays in the image folder.
    settings().m_strSourcePath.set(QString());
    sendPhoto(QStringLiteral("kept.jpg"), "kept", kPicFail);
    EXPECT_EQ(readFileBytes(path("image/kept.jpg.JPG")), QByteArray("kept"));

    // The operator saw each named photo fail the moment it did, with its cause; the nameless
    // ones have nothing to show.
    EXPECT_EQ(m_views.failedPhotos(),
        (QStringList {
            QStringLiteral("lost.jpg: 移动失败"), QStringLiteral("kept.jpg: 移动失败") }));
}

// Every way a photo fails reaches the failed-photo list at once, named as the client named it.
TEST_F(PhotoTest, FailedPhotoIsShownAtOnceWithItsCause)
{
    // Fewer bytes than declared.
    exchange(m_client, "file:short.jpg", "createok");
    exchange(m_client, "PictureByte:1000", "ok");
    exchange(m_client, QByteArray(64, 's'), "ok");
    exchange(m_client, "PicDataFinish:", kPicFail);
    EXPECT_EQ(m_views.failedPhotos(), QStringList { QStringLiteral("short.jpg: 数据不完整") });

    // The connection goes in the middle of a photo.
    exchange(m_client, "file:cut.jpg", "createok");
    exchange(m_client, "PictureByte:1000", "ok");
    exchange(m_client, QByteArray(64, 'c'), "ok");
    m_client.close();
    // The session reports the failure, then hides the bar: wait for both.
    ASSERT_TRUE(
        waitFor([&] { return m_views.failedPhotoCount() == 2 && !m_views.progressVisible(); },
            std::chrono::seconds(5)));
    EXPECT_EQ(m_views.failedPhotos().last(), QStringLiteral("cut.jpg: 连接中断"));
    // TearDown's farewell goes to a new session.
    openSession(m_client);
}

TEST_F(PhotoTest, NoClientNameReachesOutsideTheStationFolders)
{
    const QStringList before = QDir(path(".")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Separators and drive colons: no "create", nothing written.
    for (const char* message :
        { "file:../../x.jpg", "file:..\\x.jpg", "file:c:x.jpg", "file:/etc/x.jpg" })
        exchange(m_client, message, "ok");
    // ".." is a file name in the image folder, and never a target in the save folder.
    exchange(m_client, "file:..", "createok");
    exchange(m_client, "PicDataFinish:", kPicFail);
    // A link planted in the image folder is replaced, not written through.
    ASSERT_TRUE(QFile::link(path("outside.txt"), path("image/evil.jpg.JPG")));
    sendPhoto(QStringLiteral("evil.jpg"), "payload", kPicOk);
    EXPECT_FALSE(QFile::exists(path("outside.txt")));
    EXPECT_EQ(readFileBytes(path("save/evil.jpg")), QByteArray("payload"));
    EXPECT_EQ(QDir(path(".")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(
        QDir(path("save")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).contains("evil.jpg"));
}

TEST_F(PhotoTest, FileDuringAPhotoIsDataAndOpensTheNextPhoto)
{
    exchange(m_client, "file:a.jpg", "createok");
    exchange(m_client, "PictureByte:1000", "ok");
    exchange(m_client, "vantego", "connect_okok");
    exchange(m_client, "file:b.jpg", "createok"); // written to a.jpg, then opens b.jpg
    exchange(m_client, "PictureByte:2", "ok");
    exchange(m_client, "zz", "Pic_byteok");
    exchange(m_client, "PicDataFinish:", kPicOk);
    EXPECT_EQ(readFileBytes(path("image/a.jpg.JPG")), QByteArray("vantegofile:b.jpg"));
    EXPECT_EQ(readFileBytes(path("save/b.jpg")), QByteArray("zz"));
}

TEST_F(PhotoTest, PrintRequestIsStoredAndAcknowledged)
{
    exchange(m_client, "add_print:20250305-7|A4 x2;", "add_print_okok");
    const QByteArray expected("A\0"
                              "4\0"
                              " \0"
                              "x\0"
                              "2\0"
                              "\n\0",
        12);
    EXPECT_EQ(readFileBytes(path("addprint/202503057.vantego")), expected);
    ASSERT_TRUE(QDir(path("addprint")).removeRecursively());
    exchange(m_client, "add_print:1|x;", "add_print_okok"); // acknowledged all the same
    EXPECT_EQ(m_views.writeFailures(), std::vector<int> { 3 });
}

TEST_F(PhotoTest, StalledPhotoIsFailedByTheWatchdogAndAgainByTheSession)
{
    qint64 now = 1000000;
    vt::SetMonotonicSource([&now] { return now; });
    exchange(m_client, "file:slow.jpg", "createok");
    m_core->OnTimerTick(); // starts counting
    exchange(m_client, "PictureByte:1000", "ok");
    exchange(m_client, QByteArray(64, 'x'), "ok");
    for (int tick = 0; tick < 180; ++tick)
        m_core->OnTimerTick();
    EXPECT_TRUE(m_client.read(1, 100).isEmpty());
    m_core->OnTimerTick(); // tick 181
    EXPECT_EQ(m_client.read(10), QByteArray("pic_fail\0\0", 10));
    EXPECT_TRUE(transfer().m_bTransferFailed);
    EXPECT_FALSE(m_core->m_bReceiving);
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("传输超时:slow.jpg")));
    EXPECT_EQ(m_views.failedPhotos(), QStringList { QStringLiteral("slow.jpg: 传输超时") });

    // Held off for two seconds, then counting again.
    const int held = m_core->m_nWatchTicks;
    m_core->OnTimerTick();
    EXPECT_EQ(m_core->m_nWatchTicks, held);
    now += 2000;
    m_core->OnTimerTick();
    EXPECT_EQ(m_core->m_nWatchTicks, held + 1);

    // The session's next message ends the photo as failed, whatever it is.
    exchange(m_client, QByteArray(64, 'y'), kPicFail);
    EXPECT_FALSE(transfer().m_bTransferFailed);
    EXPECT_EQ(readFileBytes(path("image/slow.jpg.JPG")), QByteArray(64, 'x'));
    // Shown once: the session's own end of the photo adds no second row.
    EXPECT_EQ(m_views.failedPhotoCount(), 1);
    const QStringList log = todaysLogMessages();
    // Written within a millisecond or two of each other, each in a section of its own.
    for (const char* line :
        { "图片传输失败:slow.jpg", "保存新照片:slow.jpg", "未能正常接收照片:slow.jpg" })
        EXPECT_EQ(log.count(QString::fromUtf8(line)), 1) << line;
}

TEST_F(PhotoTest, DataPhaseLongerThan180CountedSecondsFailsThePhoto)
{
    // Shared with the clock: the server thread reads it up to the end of the session, after
    // this body has returned.
    auto second = std::make_shared<std::atomic<int>>(0);
    vt::SetLocalTimeSource([second] {
        vt::LocalDateTime t { 2025, 3, 5, 10, 0, 0, 0 };
        t.second = *second;
        return t;
    });
    exchange(m_client, "file:long.jpg", "createok");
    exchange(m_client, "PictureByte:100000", "ok");
    for (int i = 0; i < 181; ++i) {
        *second = (*second + 1) % 60; // every exchange sees a new wall-clock second
        exchange(m_client, QByteArray(64, 'd'), "ok");
    }
    *second = (*second + 1) % 60;
    exchange(m_client, QByteArray(64, 'd'), kPicFail);
    EXPECT_EQ(m_views.failedPhotos(), QStringList { QStringLiteral("long.jpg: 传输超时") });
}

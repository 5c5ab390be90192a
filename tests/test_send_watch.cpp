// vantego-send --watch against the real station program on 127.0.0.1: photos sent once each
// through kills of the sender and of the station, half-written photos left until they are
// closed; the journal's rules; the warning for a photo that cannot reach the station in time.

#include "Loopback.h"
#include "PhotoJournal.h"
#include "SendClient.h"
#include "ServerFixture.h"
#include "TestSupport.h"
#include "WatchMode.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

const QString kStation = QStringLiteral(VT_HEADLESS_PATH);
const QString kSender = QStringLiteral(VT_SEND_PATH);

// The real window-less station in a folder of its own, started and killed at will on one port.
class StationProgram {
public:
    StationProgram(const QString& folder, quint16 port, int rate, const QString& saveFolder)
        : m_folder(folder)
        , m_port(port)
    {
        QDir dir(folder);
        for (const char* sub : { "Config", "Config/LOG", "image", "addprint" })
            dir.mkpath(QString::fromLatin1(sub));
        writeFileBytes(dir.filePath(QStringLiteral("Config/SourcePath.ini")),
            QStringLiteral("[Socket]\nport=%1\nbyte=%2\n[SourcePath]\nPath=%3\n")
                .arg(port)
                .arg(rate)
                .arg(saveFolder)
                .toUtf8());
    }
    ~StationProgram() { kill(); }

    bool start()
    {
        m_process.setWorkingDirectory(m_folder);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(kStation, {});
        return m_process.waitForStarted(5000)
            && waitFor([&] { return IsListeningOn(m_port); }, std::chrono::seconds(10));
    }

    // As a power cut or a crash would: no chance to finish anything.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QString m_folder;
    quint16 m_port;
    QProcess m_process;
};

class WatchTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        for (const char* sub : { "cam", "save", "station" })
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QString::fromLatin1(sub)));
        m_port = LoopbackFreePort();
    }

    void TearDown() override
    {
        for (QProcess* sender : { &m_sender, &m_secondSender }) {
            if (sender->state() != QProcess::NotRunning) {
                sender->kill();
                sender->waitForFinished(5000);
            }
        }
        StationTest::TearDown();
    }

    // A photo of its own bytes in the camera folder, dated seconds after the first one.
    QByteArray addPhoto(const QString& name, int index)
    {
        const QByteArray bytes = makeJpeg(160 + 8 * index, 120, 80);
        const QString file = path(QStringLiteral("cam/") + name);
        writeFileBytes(file, bytes);
        utimbuf times { 1700000000 + index, 1700000000 + index };
        ::utime(QFile::encodeName(file).constData(), &times);
        return bytes;
    }

    void startSender(QProcess& sender, const QStringList& extra)
    {
        sender.setProcessChannelMode(QProcess::SeparateChannels);
        sender.start(kSender,
            QStringList { QStringLiteral("--watch"), path(QStringLiteral("cam")),
                QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-r"),
                QStringLiteral("4096") }
                + extra + QStringList { QStringLiteral("127.0.0.1") });
        ASSERT_TRUE(sender.waitForStarted(5000));
    }

    int savedCount() const
    {
        return int(QDir(path(QStringLiteral("save"))).entryList(QDir::Files).size());
    }

    QStringList journalNames() const
    {
        QStringList names;
        const QByteArray journal = readFileBytes(path(QStringLiteral("cam/.vantego-send.journal")));
        for (const QByteArray& line : journal.split('\n'))
            if (!line.isEmpty())
                names.append(QString::fromUtf8(line.split('\t').value(4)));
        return names;
    }

    QProcess m_sender;
    QProcess m_secondSender;
    quint16 m_port = 0;
};

// Forwards one connection to the station, each piece late by delayMs in each direction: a link
// with that much delay, over loopback.
class DelayingLink {
public:
    DelayingLink(quint16 stationPort, int delayMs)
        : m_listen(vt::OpenListener("127.0.0.1", 0))
        , m_port(vt::LocalPort(m_listen))
    {
        m_thread = std::thread([this, stationPort, delayMs] {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            const int station = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(stationPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(station, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(station);
                return;
            }
            m_client = client;
            m_station = station;
            std::thread back([=] { forward(station, client, delayMs); });
            forward(client, station, delayMs);
            back.join();
        });
    }
    ~DelayingLink()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
        if (m_station >= 0)
            ::shutdown(m_station, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        if (m_client >= 0)
            ::close(m_client);
        if (m_station >= 0)
            ::close(m_station);
    }
    DelayingLink(const DelayingLink&) = delete;
    DelayingLink& operator=(const DelayingLink&) = delete;

    quint16 port() const { return m_port; }

private:
    static void forward(int from, int to, int delayMs)
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (!vt::SendAll(to, buf, size_t(n)))
                break;
        }
        ::shutdown(to, SHUT_WR);
    }

    int m_listen;
    quint16 m_port;
    std::atomic<int> m_client { -1 };
    std::atomic<int> m_station { -1 };
    std::thread m_thread;
};

class SlowLinkTest : public ServerTest { };

} // namespace

TEST(SendWatchRules, BackoffDoublesFromOneSecondUpToItsCap)
{
    const struct {
        int failures;
        int cap;
        int expected;
    } cases[] = { { 0, 30000, 0 }, { 1, 30000, 1000 }, { 2, 30000, 2000 }, { 5, 30000, 16000 },
        { 6, 30000, 30000 }, { 1000, 30000, 30000 }, { 3, 2500, 2500 } };
    for (const auto& c : cases)
        EXPECT_EQ(BackoffMs(c.failures, c.cap), c.expected) << c.failures << " failures";
}

// The figures of the field report: photos of 2.3 and 5.2 MB over a link with a millisecond of
// delay failed after 92 s at rate 64 (so a piece took more than 2.5 ms) and were saved in 4 to
// 6 s at 4096.
TEST(SendWatchRules, EstimateWarnsWhenAPhotoCannotMakeTheStationsLimit)
{
    const struct {
        qint64 size;
        int rate;
        double roundTripMs;
        bool tooSlow;
    } cases[] = {
        { 2300000, 64, 2.6, true },
        { 5200000, 64, 2.6, true },
        { 2300000, 4096, 2.6, false },
        { 5200000, 4096, 2.6, false },
        { 2300000, 64, 2.2, false }, // 79 s: inside 90 % of the limit
        { 5200000, 64, 0.006, false }, // loopback
        { 1000000, 64, 5.2, true }, // 15625 pieces, 81 s and the pauses: past 90 % of 90 s
        { 1000000, 64, 4.0, false },
    };
    for (const auto& c : cases) {
        const TransferEstimate estimate = EstimateTransfer(c.size, c.rate, c.roundTripMs);
        EXPECT_EQ(EstimateTooSlow(estimate), c.tooSlow)
            << c.size << " bytes at " << c.rate << ": " << estimate.totalMs << " ms";
        if (c.tooSlow) {
            // The suggested rate does bring it in, with the same round trip.
            ASSERT_GT(estimate.suggestedRate, c.rate);
            EXPECT_FALSE(
                EstimateTooSlow(EstimateTransfer(c.size, estimate.suggestedRate, c.roundTripMs)));
            const QString text
                = DescribeSlowTransfer(QStringLiteral("IMG_1.JPG"), c.size, c.rate, estimate);
            EXPECT_TRUE(text.contains(QStringLiteral("\"速率\""))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("-r %1").arg(estimate.suggestedRate)))
                << text.toStdString();
        }
    }
}

TEST(SendWatchRules, JournalKeepsConfirmedPhotosAcrossRunsAndIgnoresATornLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral(".vantego-send.journal"));
    const PhotoIdentity first { QStringLiteral("IMG_0001.JPG"), 1000, 5, "aa11" };
    const PhotoIdentity renumbered { QStringLiteral("IMG_0001.JPG"), 1200, 9, "bb22" };
    {
        CPhotoJournal journal;
        QString error;
        ASSERT_TRUE(journal.Open(file, &error)) << error.toStdString();
        // One sender per folder: a second one is refused while the first runs.
        CPhotoJournal second;
        EXPECT_FALSE(second.Open(file, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("another vantego-send"))) << error.toStdString();
        ASSERT_TRUE(journal.RecordSaved(first));
    }
    // A crash in the middle of an append leaves a torn line.
    QFile append(file);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write("saved\tcc33\t7\t7\tIMG_00");
    append.close();

    QString error;
    {
        CPhotoJournal journal;
        ASSERT_TRUE(journal.Open(file, &error)) << error.toStdString();
        EXPECT_TRUE(journal.KnownByStat(first));
        PhotoIdentity touched = first;
        touched.mtimeNs = 77;
        EXPECT_FALSE(journal.KnownByStat(touched));
        EXPECT_TRUE(journal.KnownByHash(touched)); // same name, same bytes
        EXPECT_FALSE(journal.KnownByStat(renumbered)); // a camera's counter reset: a new photo
        EXPECT_FALSE(journal.KnownByHash(renumbered));
        EXPECT_FALSE(journal.KnownByStat({ QStringLiteral("IMG_00"), 7, 7, "cc33" }));
        ASSERT_TRUE(journal.RecordSaved(renumbered));
    }

    CPhotoJournal reread;
    ASSERT_TRUE(reread.Open(file, &error)) << error.toStdString();
    EXPECT_TRUE(reread.KnownByStat(first));
    EXPECT_TRUE(reread.KnownByStat(renumbered));
}

// At real speed, with the station's pauses on. The sender starts while the station is down,
// is killed in the middle of the batch and started again, and the station is killed and
// started again under the second sender: every photo ends up in the save folder once, whole,
// and a third run finds nothing left to send.
TEST_F(WatchTest, EveryPhotoSavedOnceThroughKillsOfSenderAndStation)
{
    QHash<QString, QByteArray> photos;
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        photos.insert(name, addPhoto(name, i));
    }
    StationProgram station(
        path(QStringLiteral("station")), m_port, 4096, path(QStringLiteral("save")));

    startSender(m_sender, {});
    QString errors;
    ASSERT_TRUE(waitFor(
        [&] {
            m_sender.waitForReadyRead(20);
            errors += QString::fromLocal8Bit(m_sender.readAllStandardError());
            return errors.contains(QStringLiteral("not reached"));
        },
        std::chrono::seconds(10)))
        << "the sender does not say that the station is down: " << errors.toStdString();
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(waitFor([&] { return savedCount() >= 2; }, std::chrono::seconds(30)));
    ::kill(pid_t(m_sender.processId()), SIGKILL);
    ASSERT_TRUE(m_sender.waitForFinished(5000));

    startSender(m_secondSender, { QStringLiteral("--until-empty") });
    ASSERT_TRUE(waitFor([&] { return savedCount() >= 4; }, std::chrono::seconds(30)));
    station.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the sender finds it gone
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(m_secondSender.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(m_secondSender.readAllStandardOutput());
    EXPECT_EQ(m_secondSender.exitCode(), 0)
        << output.toStdString() << m_secondSender.readAllStandardError().toStdString();

    const QStringList saved = QDir(path(QStringLiteral("save"))).entryList(QDir::Files);
    EXPECT_EQ(saved.size(), photos.size()) << saved.join(QLatin1Char(' ')).toStdString();
    for (auto it = photos.constBegin(); it != photos.constEnd(); ++it)
        EXPECT_EQ(readFileBytes(path(QStringLiteral("save/")) + it.key()), it.value())
            << it.key().toStdString();
    QStringList journal = journalNames();
    journal.sort();
    QStringList expected = photos.keys();
    expected.sort();
    EXPECT_EQ(journal, expected);

    QProcess third;
    startSender(third, { QStringLiteral("--until-empty") });
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(third.readAllStandardOutput())
                    .contains(QStringLiteral("0 photos saved")));
}

// A photo whose writer still holds it open is not sent, however long it waits; once closed it
// goes whole. A photo moved in is sent as well; sent photos move on into their own folder.
TEST_F(WatchTest, HalfWrittenPhotoWaitsUntilItsWriterClosesIt)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("sent")));
    const QByteArray first = addPhoto(QStringLiteral("A.JPG"), 1);
    const QByteArray big = makeJpeg(1200, 900, 95);
    QFile writer(path(QStringLiteral("cam/B.JPG")));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    ASSERT_EQ(writer.write(big.left(big.size() / 2)), big.size() / 2);
    ASSERT_TRUE(writer.flush());

    StationProgram station(
        path(QStringLiteral("station")), m_port, 4096, path(QStringLiteral("save")));
    ASSERT_TRUE(station.start());
    startSender(m_sender,
        { QStringLiteral("--until-empty"), QStringLiteral("--move-sent"),
            path(QStringLiteral("sent")) });
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path(QStringLiteral("sent/A.JPG"))); },
        std::chrono::seconds(20)));
    // Several of the sender's looks at the folder go by.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("save/B.JPG"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("station/image/B.JPG.JPG"))));
    EXPECT_EQ(m_sender.state(), QProcess::Running) << "--until-empty ended with B.JPG unsent";

    ASSERT_EQ(writer.write(big.mid(big.size() / 2)), big.size() - big.size() / 2);
    writer.close();
    const QByteArray moved = makeJpeg(300, 200, 60);
    writeFileBytes(path(QStringLiteral("C.JPG")), moved);
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("C.JPG")), path(QStringLiteral("cam/C.JPG"))));

    ASSERT_TRUE(m_sender.waitForFinished(30000));
    EXPECT_EQ(m_sender.exitCode(), 0) << m_sender.readAllStandardError().toStdString();
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/A.JPG"))), first);
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/B.JPG"))), big);
    EXPECT_EQ(readFileBytes(path(QStringLiteral("save/C.JPG"))), moved);
    EXPECT_EQ(QDir(path(QStringLiteral("sent"))).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(QDir(path(QStringLiteral("cam"))).entryList({ QStringLiteral("*.JPG") }).isEmpty());
}

// Over a link with 2 ms of delay each way a 2.3 MB photo at rate 64 needs some 36000 round
// trips of 4 ms or more: the sender says so within its first pieces, naming what to change.
TEST_F(SlowLinkTest, PhotoThatCannotMakeTheLimitIsWarnedAboutAtItsStart)
{
    useSaveFolder();
    startServer();
    const DelayingLink link(m_port, 2);
    QByteArray photo = makeJpeg(64, 64);
    QByteArray noise(2300000, '\0');
    for (qsizetype i = 0; i < noise.size(); i += 4)
        qToUnaligned(QRandomGenerator::global()->generate(), noise.data() + i);
    photo += noise;
    const QString file = path(QStringLiteral("IMG_2300.JPG"));
    writeFileBytes(file, photo);

    QProcess sender;
    sender.start(kSender,
        { QStringLiteral("-p"), QString::number(link.port()), QStringLiteral("127.0.0.1"), file });
    ASSERT_TRUE(sender.waitForStarted(5000));
    QString errors;
    const bool warned = waitFor(
        [&] {
            sender.waitForReadyRead(20);
            errors += QString::fromLocal8Bit(sender.readAllStandardError());
            return errors.contains(QStringLiteral("-r "));
        },
        std::chrono::seconds(15));
    sender.kill();
    sender.waitForFinished(5000);
    ASSERT_TRUE(warned) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("IMG_2300.JPG: 2.3 MB at rate 64")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("\"速率\""))) << errors.toStdString();
}

// Photos of the same name from several senders, with the real station and sending programs on
// 127.0.0.1: nothing is lost in either mode, a resend keeps no copy, and a photo that does not
// fit into a nearly full save folder leaves the older one of its name in place.

#include "Loopback.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

#ifndef VT_HEADLESS_PROGRAM
#error "VT_HEADLESS_PROGRAM names the window-less station program"
#endif
#ifndef VT_SEND_PROGRAM
#error "VT_SEND_PROGRAM names the sending client program"
#endif

namespace {

const QString kStation = QStringLiteral(VT_HEADLESS_PROGRAM);
const QString kSender = QStringLiteral(VT_SEND_PROGRAM);
const QString kRate = QStringLiteral("4096");

struct SendRun {
    int exitCode = -1;
    QString output;
};

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QStringList sortedDigests(const QList<QByteArray>& files)
{
    QStringList digests;
    for (const QByteArray& bytes : files)
        digests << digestOf(bytes);
    digests.sort();
    return digests;
}

// The digests of every file under the folders, sorted: what the station holds, wherever it is.
QStringList digestsUnder(const QStringList& folders)
{
    QList<QByteArray> all;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            all.append(readFileBytes(it.next()));
    }
    return sortedDigests(all);
}

// A JPEG of noise: it compresses badly, so its size is close to three bytes a pixel.
QByteArray noiseJpeg(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class SameNameTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        for (const char* folder : { "station", "save", "cam1", "cam2" })
            ASSERT_TRUE(QDir().mkpath(path(QString::fromLatin1(folder))));
    }

    void TearDown() override
    {
        stopProcess(m_station);
        StationTest::TearDown();
    }

    // Starts the station in "station" with the given program in front of it (for a private
    // mount namespace) and waits until it listens. A port found free may be taken before the
    // station binds it: then another one is tried.
    bool startStation(const QStringList& stationOptions, const QStringList& wrapper = {})
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = LoopbackFreePort();
            QStringList arguments = wrapper;
            arguments << kStation << "--dir" << path("station") << "--port"
                      << QString::number(m_port) << "--rate" << kRate << stationOptions;
            m_output.clear();
            m_station.setProcessChannelMode(QProcess::MergedChannels);
            m_station.start(arguments.takeFirst(), arguments);
            if (!m_station.waitForStarted(5000))
                return false;
            const bool listening = waitFor(
                [&] {
                    readOutput();
                    return m_station.state() == QProcess::NotRunning || IsListeningOn(m_port);
                },
                std::chrono::seconds(10));
            if (listening && m_station.state() == QProcess::Running)
                return true;
            stopProcess(m_station);
            readOutput();
        }
        return false;
    }

    // QProcess reads the pipe only while waiting (there is no event loop here).
    void readOutput()
    {
        for (int i = 0; i < 100 && m_station.waitForReadyRead(10); ++i)
            m_output += QString::fromUtf8(m_station.readAll());
        m_output += QString::fromUtf8(m_station.readAll());
    }

    // Starts a sender for the files; the caller waits for it.
    void startSender(QProcess& sender, const QStringList& files)
    {
        sender.setProcessChannelMode(QProcess::MergedChannels);
        sender.start(kSender,
            QStringList {
                "--port", QString::number(m_port), "--rate", kRate, "--timeout", "30", "127.0.0.1" }
                + files);
        ASSERT_TRUE(sender.waitForStarted(5000));
    }

    static SendRun finish(QProcess& sender)
    {
        SendRun run;
        if (!sender.waitForFinished(90000)) {
            stopProcess(sender);
            return run;
        }
        run.exitCode = sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
        run.output = QString::fromLocal8Bit(sender.readAll());
        return run;
    }

    SendRun send(const QStringList& files)
    {
        QProcess sender;
        startSender(sender, files);
        return finish(sender);
    }

    // Waits until the station's output holds the line.
    bool stationSaid(const QString& line)
    {
        return waitFor(
            [&] {
                readOutput();
                return m_output.contains(line);
            },
            std::chrono::seconds(10));
    }

    // Two photos per camera, both cameras counting IMG_0001.JPG onward; every photo differs.
    QStringList cameraPhotos(const QString& camera, int seed, QList<QByteArray>* all)
    {
        QStringList files;
        for (int i = 1; i <= 2; ++i) {
            const QByteArray jpeg = makeJpeg(160 + 8 * seed + i, 120 + i);
            const QString file = path(camera + QStringLiteral("/IMG_000%1.JPG").arg(i));
            writeFileBytes(file, jpeg);
            files << file;
            all->append(jpeg);
        }
        return files;
    }

    QProcess m_station;
    QString m_output;
    quint16 m_port = 0;
};

} // namespace

// Two senders at once, both cameras counting IMG_0001.JPG onward: every sender is told "saved"
// and every photo is kept whole, in the save folder or in "replaced/" as the mode says.
TEST_F(SameNameTest, TwoSendersWithTheSameNamesLoseNothingInEitherMode)
{
    useRealPauses();
    for (const char* mode : { "replace", "keep" }) {
        SCOPED_TRACE(mode);
        QDir(path("save")).removeRecursively();
        QDir(path("station/replaced")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("save")));
        QList<QByteArray> photos;
        const QStringList first = cameraPhotos(QStringLiteral("cam1"), 1, &photos);
        const QStringList second = cameraPhotos(QStringLiteral("cam2"), 2, &photos);
        const QStringList all = sortedDigests(photos);

        ASSERT_TRUE(startStation({ "--save-folder", path("save"), "--same-name", mode }))
            << m_output.toStdString();
        QProcess one;
        QProcess two;
        startSender(one, first);
        startSender(two, second);
        const SendRun a = finish(one);
        const SendRun b = finish(two);
        EXPECT_EQ(a.exitCode, 0) << a.output.toStdString();
        EXPECT_EQ(b.exitCode, 0) << b.output.toStdString();

        EXPECT_EQ(digestsUnder({ path("save"), path("station/replaced") }), all);
        EXPECT_TRUE(namesIn(path("station/image")).isEmpty());
        const QStringList saved = namesIn(path("save"));
        // A photo sent again: in replace mode the ones now in the save folder (the other
        // camera's would replace them, and rightly), in keep mode all of them.
        QStringList resend;
        if (QLatin1String(mode) == QLatin1String("replace")) {
            EXPECT_EQ(saved, (QStringList { "IMG_0001.JPG", "IMG_0002.JPG" }));
            EXPECT_EQ(namesIn(path("station/replaced")).size(), 2);
            for (const QString& file : first + second) {
                if (readFileBytes(file)
                    == readFileBytes(path("save/") + QFileInfo(file).fileName()))
                    resend << file;
            }
            EXPECT_TRUE(stationSaid(
                QStringLiteral("已保留被替换的照片:") + path("station/replaced/IMG_0002_")))
                << m_output.toStdString();
            EXPECT_EQ(m_output.count(QStringLiteral("已保留被替换的照片:")), 2);
        } else {
            EXPECT_EQ(saved,
                (QStringList {
                    "IMG_0001.JPG", "IMG_0001_2.JPG", "IMG_0002.JPG", "IMG_0002_2.JPG" }));
            EXPECT_FALSE(QFileInfo::exists(path("station/replaced")));
            EXPECT_TRUE(
                stationSaid(QStringLiteral("同名照片另存为:") + path("save/IMG_0002_2.JPG")))
                << m_output.toStdString();
            resend = first + second;
        }

        // Sent again: saved, and nothing is kept a second time.
        ASSERT_EQ(resend.size(), QLatin1String(mode) == QLatin1String("replace") ? 2 : 4);
        const SendRun again = send(resend);
        EXPECT_EQ(again.exitCode, 0) << again.output.toStdString();
        EXPECT_EQ(digestsUnder({ path("save"), path("station/replaced") }), all);
        EXPECT_EQ(namesIn(path("save")), saved);
        EXPECT_TRUE(namesIn(path("station/image")).isEmpty());
        stopProcess(m_station);
    }
}

// A resend keeps no copy: the same photo sent twice is saved once, with no "replaced/".
TEST_F(SameNameTest, ResendKeepsNoCopy)
{
    useRealPauses();
    const QByteArray jpeg = makeJpeg(200, 150);
    writeFileBytes(path("cam1/DSC_0042.JPG"), jpeg);
    ASSERT_TRUE(startStation({ "--save-folder", path("save") })) << m_output.toStdString();
    for (int i = 0; i < 2; ++i) {
        const SendRun run = send({ path("cam1/DSC_0042.JPG") });
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
    EXPECT_EQ(namesIn(path("save")), QStringList { "DSC_0042.JPG" });
    EXPECT_TRUE(readFileBytes(path("save/DSC_0042.JPG")) == jpeg);
    EXPECT_FALSE(QFileInfo::exists(path("station/replaced")));
    EXPECT_TRUE(namesIn(path("station/image")).isEmpty());
    readOutput();
    EXPECT_FALSE(m_output.contains(QStringLiteral("已保留被替换的照片:")));
}

// The save folder is a small tmpfs mounted in the station's own mount namespace. x.jpg is
// saved; the folder is then filled nearly up; a larger, different x.jpg does not fit: it is
// answered "not saved", the older x.jpg stays whole in its place, nothing is kept in
// "replaced/" and the newer photo stays in the image folder. The log names the cause.
TEST_F(SameNameTest, PhotoThatDoesNotFitLeavesTheOlderOneInPlace)
{
    useRealPauses();
    const QString save = path("save");
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
        { "--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs", "-o", "size=64k",
            "tmpfs", save });
    const bool mounted = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
        && probe.exitCode() == 0;
    if (!mounted)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (needs root or "
                        "CAP_SYS_ADMIN and util-linux's unshare): "
                     << probe.readAllStandardError().trimmed().toStdString();

    constexpr int kTmpfsKiB = 1024;
    const QByteArray older = noiseJpeg(120, 80, 1);
    const QByteArray newer = noiseJpeg(500, 400, 2);
    ASSERT_LT(older.size(), 100 * 1024);
    ASSERT_GT(newer.size(), 150 * 1024);
    writeFileBytes(path("cam1/x.jpg"), older);
    writeFileBytes(path("cam2/x.jpg"), newer);

    ASSERT_TRUE(startStation({ "--save-folder", save },
        { "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" || exit 97; shift 2; exec \"$@\"", "sh",
            QStringLiteral("%1k").arg(kTmpfsKiB), save }))
        << m_output.toStdString();
    // The station's view of the save folder: the tmpfs, seen through its own root.
    const QString inStation
        = QStringLiteral("/proc/%1/root%2").arg(m_station.processId()).arg(save);
    ASSERT_TRUE(QFileInfo(inStation).isDir());

    SendRun run = send({ path("cam1/x.jpg") });
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/x.jpg"))); // not on the outside
    ASSERT_TRUE(readFileBytes(inStation + QStringLiteral("/x.jpg")) == older);

    // Nearly full: less room left than the newer photo needs (tmpfs counts whole pages).
    const qint64 room = 64 * 1024;
    const qint64 olderPages = (older.size() + 4095) / 4096 * 4096;
    const qint64 filler = kTmpfsKiB * 1024 - room - olderPages;
    writeFileBytes(inStation + QStringLiteral("/filler.bin"), QByteArray(int(filler), 'f'));
    ASSERT_EQ(QFileInfo(inStation + QStringLiteral("/filler.bin")).size(), filler);

    run = send({ path("cam2/x.jpg") });
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("x.jpg: not saved")))
        << run.output.toStdString();
    EXPECT_TRUE(stationSaid(QStringLiteral("未能移动新照片:") + save + QStringLiteral("/x.jpg (")
        + QString::fromLocal8Bit(std::strerror(ENOSPC)) + QLatin1Char(')')))
        << m_output.toStdString();

    EXPECT_TRUE(readFileBytes(inStation + QStringLiteral("/x.jpg")) == older);
    EXPECT_EQ(namesIn(inStation), (QStringList { "filler.bin", "x.jpg" }));
    EXPECT_TRUE(namesIn(path("station/replaced")).isEmpty());
    EXPECT_TRUE(readFileBytes(path("station/image/x.jpg.JPG")) == newer);

    // Room again: the same photo sent once more takes the name, the older one is kept.
    ASSERT_TRUE(QFile::remove(inStation + QStringLiteral("/filler.bin")));
    run = send({ path("cam2/x.jpg") });
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(readFileBytes(inStation + QStringLiteral("/x.jpg")) == newer);
    EXPECT_EQ(digestsUnder({ path("station/replaced") }), QStringList { digestOf(older) });
}

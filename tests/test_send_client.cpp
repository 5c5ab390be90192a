// vantego-send against the real station program on 127.0.0.1, and the client's own rules
// checked against the station's.

#include "Loopback.h"
#include "SendClient.h"
#include "TestSupport.h"
#include "platform/Socket.h"
#include "platform/TextCodec.h"
#include "server/ClientSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Paths of the headless station and of the sending client, supplied as macros at build time.
const QString kStation = QStringLiteral(VT_HEADLESS_PATH);
const QString kSender = QStringLiteral(VT_SEND_PATH);

// A listening socket on 127.0.0.1 that nobody serves: connections complete in the backlog
// but are never greeted.
class SilentListener {
public:
    // Binding port 0 lets the system choose a free port, which LocalPort reads back.
    SilentListener()
        : m_fd(vt::OpenListener("127.0.0.1", 0))
        , m_port(vt::LocalPort(m_fd))
    {
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 port() const { return m_port; }
    // With a zero timeout, poll only checks whether the listener is readable, which means a
    // connection is waiting in the backlog; it is never accepted.
    bool someoneConnected() const
    {
        pollfd p { m_fd, POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

struct SendRun {
    int exitCode = -1;
    QString output;
    QString errors;
};

// If the sender misses the deadline it is killed, and the result keeps exitCode -1 and empty text;
// a crash also gives -1. Standard output and standard error are kept apart.
SendRun runSender(const QStringList& arguments, int deadlineMs = 60000)
{
    QProcess sender;
    sender.start(kSender, arguments);
    SendRun run;
    if (!sender.waitForFinished(deadlineMs)) {
        sender.kill();
        sender.waitForFinished(5000);
        return run;
    }
    run.exitCode = sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
    run.output = QString::fromLocal8Bit(sender.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(sender.readAllStandardError());
    return run;
}

// The headless station in the test's working directory, with its settings file written first.
class SendClientTest : public StationTest {
protected:
    void TearDown() override
    {
        if (m_station.state() != QProcess::NotRunning) {
            m_station.terminate();
            if (!m_station.waitForFinished(5000)) {
                m_station.kill();
                m_station.waitForFinished(5000);
            }
        }
        StationTest::TearDown();
    }

    // The station takes no arguments and reads Config/SourcePath.ini from its working directory:
    // the port, the piece size under "byte" and the save folder.
    void startStation(int rate, const QString& saveFolder)
    {
        makeStationFolders();
        m_port = LoopbackFreePort();
        writeFileBytes(path(QStringLiteral("Config/SourcePath.ini")),
            QStringLiteral("[Socket]\nport=%1\nbyte=%2\n[SourcePath]\nPath=%3\n")
                .arg(m_port)
                .arg(rate)
                .arg(saveFolder)
                .toUtf8());
        m_station.setWorkingDirectory(m_dir.path());
        // Standard output stays in the pipe, and the station's standard error goes straight to the
        // test's.
        m_station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_station.start(kStation, {});
        ASSERT_TRUE(m_station.waitForStarted(5000));
        // Fails if the station does not listen within ten seconds, for example when it picked up
        // other settings or the port was taken.
        ASSERT_TRUE(waitFor([&] { return IsListeningOn(m_port); }, std::chrono::seconds(10)))
            << "the station does not listen on the port of its settings file";
    }

    QProcess m_station;
    quint16 m_port = 0;
};

} // namespace

TEST(SendClientRules, PhotoNamesPassOnlyWhenTheStationKeepsThemWhole)
{
    struct Case {
        QString name;
        int rate;
        NameProblem expected;
    };
    // At rate 64, a name of 55 n's plus ".jpg" (59 characters) passes and one of 56 n's (60
    // characters) is TooLong. An extension of more than four characters, and a name with no dot,
    // are refused.
    const Case cases[] = {
        { QStringLiteral("IMG_0001.JPG"), 64, NameProblem::None },
        { QStringLiteral("x.jpeg"), 64, NameProblem::None },
        { QStringLiteral("照片01.jpg"), 64, NameProblem::None },
        { QStringLiteral(".jpg"), 64, NameProblem::None },
        { QStringLiteral(".hidden"), 64, NameProblem::LongExtension },
        { QStringLiteral("x.jpeg2"), 64, NameProblem::LongExtension },
        { QStringLiteral("a.b.c.d.e"), 64, NameProblem::LongExtension },
        { QStringLiteral("noext"), 64, NameProblem::NoDot },
        { QStringLiteral("c:d.jpg"), 64, NameProblem::NotPlain },
        { QStringLiteral("back\\slash.jpg"), 64, NameProblem::NotPlain },
        { QStringLiteral("smile\U0001F600.jpg"), 64, NameProblem::NotGbk },
        { QString(55, QLatin1Char('n')) + QStringLiteral(".jpg"), 64, NameProblem::None },
        { QString(56, QLatin1Char('n')) + QStringLiteral(".jpg"), 64, NameProblem::TooLong },
        { QStringLiteral("照片照片照片照片照片照片照片照片照片照片照片照片照片照片照片照片照片照片"
                         "照片照片照片照片照片照片照片照片照片照片.jpg"),
            64, NameProblem::TooLong },
    };
    for (const Case& c : cases) {
        QByteArray message;
        // CheckPhotoName also fills in the file message the client would send.
        EXPECT_EQ(CheckPhotoName(c.name, c.rate, &message), c.expected) << c.name.toStdString();
        if (c.expected == NameProblem::None) {
            // A message for a name that passes fits into one piece of rate bytes, and the station
            // decodes it back to exactly that name.
            EXPECT_LE(message.size(), c.rate);
            // What the station makes of the message is the name itself.
            EXPECT_EQ(PhotoNameFromFileMessage(vt::DecodeClientText(message)), c.name)
                << c.name.toStdString();
        }
    }
}

TEST(SendClientRules, DataPiecesNeverLookLikeCommands)
{
    const int rate = 32;
    QByteArray data;
    // Each command word is padded with NULs to a whole 32-byte piece, so a naive split would send
    // it as a piece of its own.
    const QByteArray words[] = { "file:x.jpg", "disconnect", QByteArray("vantego\0zz", 10),
        "PicDataFinish:", "PictureByte:9", "add_print:1|a;", "size:", "on_line", "keep_on_line",
        "PicDataFail", "plain bytes" };
    for (const QByteArray& word : words)
        data += word.leftJustified(rate, '\0');
    data += "file:"; // a short last piece

    QByteArray joined;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // NextPieceLength picks each piece's length, from 1 to rate bytes, so that no piece looks
        // like a command; the pieces joined must give back the data unchanged.
        const qsizetype length = NextPieceLength(QByteArrayView(data).sliced(pos), rate);
        ASSERT_GT(length, 0);
        ASSERT_LE(length, rate);
        const QByteArray piece = data.mid(pos, length);
        EXPECT_FALSE(LooksLikeCommand(piece)) << piece.toStdString();
        joined += piece;
        pos += length;
    }
    EXPECT_EQ(joined, data);
    // A command word followed by a NUL still counts as a command, but a longer word that begins
    // with one does not.
    EXPECT_TRUE(LooksLikeCommand("disconnect\0tail"));
    EXPECT_FALSE(LooksLikeCommand("disconnected"));
    // Data shorter than a piece, with no command word, goes as a single piece of its full length.
    EXPECT_EQ(NextPieceLength("plain bytes", rate), 11);
}

TEST_F(SendClientTest, PhotosAndPrintRequestArriveWhole)
{
    const int rate = 1000;
    const QString save = path(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save));
    startStation(rate, save);

    // The second photo carries command words at piece boundaries after its end marker.
    const QByteArray first = makeJpeg(320, 240);
    QByteArray second = makeJpeg(200, 150, 70);
    // Pads the photo to a multiple of rate, so each command word below starts exactly on a piece
    // boundary. For example, 7300 bytes get 700 NULs to make 8000; a size already a multiple gets
    // a whole extra piece of NULs.
    second += QByteArray(rate - second.size() % rate, '\0');
    second += QByteArray("disconnect\0", 11).leftJustified(rate, 'x');
    second += QByteArray("file:evil.jpg").leftJustified(rate, 'y');
    second += "PicDataFinish:";
    const QString firstPath = path(QStringLiteral("IMG_0001.JPG"));
    const QString secondPath = path(QStringLiteral("照片.jpg"));
    writeFileBytes(firstPath, first);
    writeFileBytes(secondPath, second);

    // One print request, numbered 20240601 and carrying the text "两张 4x6", goes along with the two
    // photos in the same run.
    const SendRun run
        = runSender({ QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--rate"),
            QString::number(rate), QStringLiteral("--print"), QStringLiteral("20240601"),
            QStringLiteral("两张 4x6"), QStringLiteral("127.0.0.1"), firstPath, secondPath });
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(
        run.output.contains(QStringLiteral("2 of 2 photos saved, 1 of 1 print requests taken")))
        << run.output.toStdString();

    EXPECT_EQ(readFileBytes(save + QStringLiteral("/IMG_0001.JPG")), first);
    EXPECT_EQ(readFileBytes(save + QStringLiteral("/照片.jpg")), second);
    // The embedded "file:evil.jpg" was taken as photo data, not as a new file.
    EXPECT_FALSE(QFile::exists(save + QStringLiteral("/evil.jpg")));
    const QByteArray request = readFileBytes(path(QStringLiteral("addprint/20240601.vantego")));
    // The station writes the print request's text as UTF-16LE with a newline after it.
    EXPECT_EQ(
        QStringDecoder(QStringDecoder::Utf16LE).decode(request), QStringLiteral("两张 4x6\n"));
}

// At real speed, with every fixed pause of the station on: a photo of a few hundred kilobytes,
// stop-and-wait in pieces of 1024 bytes, is saved whole and answered "pic_ok".
TEST_F(SendClientTest, PhotoOfSomeHundredKilobytesArrivesWholeWithThePausesOn)
{
    const int rate = 1024;
    const QString save = path(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save));
    startStation(rate, save);

    // A quality of 95 keeps the file large; the two checks that follow make sure it takes hundreds
    // of 1024-byte pieces.
    const QByteArray photo = makeJpeg(2000, 1500, 95);
    ASSERT_GT(photo.size(), 200 * 1024);
    ASSERT_LT(photo.size(), 1024 * 1024);
    const QString photoPath = path(QStringLiteral("DSC_1024.JPG"));
    writeFileBytes(photoPath, photo);

    const SendRun run = runSender({ QStringLiteral("--port"), QString::number(m_port),
        QStringLiteral("--rate"), QString::number(rate), QStringLiteral("127.0.0.1"), photoPath });
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("1 of 1 photos saved")))
        << run.output.toStdString();
    EXPECT_EQ(readFileBytes(save + QStringLiteral("/DSC_1024.JPG")), photo);
}

TEST_F(SendClientTest, PhotoWithoutSaveFolderFails)
{
    // The configured save folder does not exist, so the station cannot save the photo.
    startStation(4096, path(QStringLiteral("no-such-folder")));
    const QString photo = path(QStringLiteral("DSC_0042.JPG"));
    writeFileBytes(photo, makeJpeg(160, 120));

    const SendRun run = runSender({ QStringLiteral("-p"), QString::number(m_port),
        QStringLiteral("-r"), QStringLiteral("4096"), QStringLiteral("127.0.0.1"), photo });
    // Exit status 1 means the run completed but at least one photo was not saved; -p and -r are
    // the short options.
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("DSC_0042.JPG: not saved")))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("0 of 1 photos saved")))
        << run.output.toStdString();
}

TEST_F(SendClientTest, BadInputIsRefusedBeforeConnecting)
{
    // The listener lets the test show that no case opened a connection before refusing its input.
    const SilentListener station;
    const QString port = QString::number(station.port());
    writeFileBytes(path(QStringLiteral("noext")), "x");
    writeFileBytes(path(QStringLiteral("a.jpeg2")), "x");
    writeFileBytes(path(QStringLiteral("ok.jpg")), "x");
    const QString longName = QString(60, QLatin1Char('n')) + QStringLiteral(".jpg");
    writeFileBytes(path(longName), "x");

    // Each case must end with exit status 2 and a message on standard error. They cover a missing
    // extension and an extension that is too long, even when a good photo comes first, and a
    // 64-character name. They also cover a missing file, a folder, an invalid rate of 13, print
    // text containing ';', no photos at all, and an unknown option.
    const QList<QStringList> cases = {
        { QStringLiteral("127.0.0.1"), path(QStringLiteral("noext")) },
        { QStringLiteral("127.0.0.1"), path(QStringLiteral("ok.jpg")),
            path(QStringLiteral("a.jpeg2")) },
        { QStringLiteral("127.0.0.1"), path(longName) },
        { QStringLiteral("127.0.0.1"), path(QStringLiteral("missing.jpg")) },
        { QStringLiteral("127.0.0.1"), path(QStringLiteral(".")) },
        { QStringLiteral("--rate"), QStringLiteral("13"), QStringLiteral("127.0.0.1"),
            path(QStringLiteral("ok.jpg")) },
        { QStringLiteral("--print"), QStringLiteral("7"), QStringLiteral("a;b"),
            QStringLiteral("127.0.0.1") },
        { QStringLiteral("--print"), QStringLiteral("7"), QStringLiteral("127.0.0.1") },
        { QStringLiteral("127.0.0.1") },
        { QStringLiteral("--bogus"), QStringLiteral("127.0.0.1"), path(QStringLiteral("ok.jpg")) },
    };
    for (const QStringList& arguments : cases) {
        const SendRun run = runSender(QStringList { QStringLiteral("--port"), port } + arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(run.errors.isEmpty()) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(station.someoneConnected());
}

TEST_F(SendClientTest, UnreachableOrSilentStationEndsWithItsOwnStatus)
{
    writeFileBytes(path(QStringLiteral("ok.jpg")), "x");
    // A free port with nobody listening, so the connection is refused and the sender exits with 3.
    const QString nobody = QString::number(LoopbackFreePort());
    const SendRun refused = runSender({ QStringLiteral("--port"), nobody,
        QStringLiteral("127.0.0.1"), path(QStringLiteral("ok.jpg")) });
    EXPECT_EQ(refused.exitCode, 3) << refused.errors.toStdString();
    EXPECT_TRUE(refused.errors.contains(QStringLiteral("cannot connect")))
        << refused.errors.toStdString();

    const SilentListener silent;
    // The connection completes in the backlog but is never greeted, so after the one-second
    // timeout the sender exits with 4.
    const SendRun timedOut = runSender(
        { QStringLiteral("--port"), QString::number(silent.port()), QStringLiteral("--timeout"),
            QStringLiteral("1"), QStringLiteral("127.0.0.1"), path(QStringLiteral("ok.jpg")) });
    EXPECT_EQ(timedOut.exitCode, 4) << timedOut.errors.toStdString();
}

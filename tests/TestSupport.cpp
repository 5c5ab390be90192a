/*
 * Shared helpers for the station tests. StationTest gives each test its own temporary working
 * directory and shortened pauses. Its TearDown clears the process-wide hooks and returns to the
 * previous directory. The free functions poll for a condition, read and write whole files, encode
 * JPEG bytes and pull the "code =" lines out of the current day's operation log. TestClient wraps
 * one raw loopback TCP descriptor, m_fd: connectTo opens it, the I/O calls use it, and close
 * releases it and sets it to -1.
 */
#include "TestSupport.h"

#include "core/OperationLog.h"
#include "platform/Clock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStringDecoder>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

void StationTest::SetUp()
{
    // QTemporaryDir can fail to create its directory; asserting first stops SetUp before the
    // working directory is changed.
    ASSERT_TRUE(m_dir.isValid());
    // Saved so TearDown can return to it, since the station's folders resolve against the current
    // directory.
    m_previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    // A pause of ms milliseconds sleeps ms*10 microseconds: 500 ms becomes 5 ms. Zero or negative
    // pauses return at once.
    vt::SetPauseHandler([](int ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
    });
}

void StationTest::TearDown()
{
    // Each hook a test or SetUp may have set is cleared so the next test starts without it; the
    // directory is restored last.
    vt::SetPauseHandler(nullptr);
    vt::SetLocalTimeSource(nullptr);
    vt::SetMonotonicSource(nullptr);
    SetOperationLogEcho(nullptr);
    QDir::setCurrent(m_previousDir);
}

void StationTest::useRealPauses()
{
    // Removes the shortened sleep SetUp installed.
    vt::SetPauseHandler(nullptr);
}

void StationTest::makeStationFolders()
{
    QDir here(m_dir.path());
    // Each folder must be created or the test stops; mkpath also makes missing parents.
    for (const char* folder : { "Config", "Config/LOG", "image", "addprint" })
        ASSERT_TRUE(here.mkpath(QString::fromLatin1(folder)));
}

QString StationTest::path(const QString& relative) const
{
    return m_dir.filePath(relative);
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline)
{
    // steady_clock is not moved by changes to the system clock, so the deadline stays fixed.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        // Checks roughly every 5 ms: a 100 ms deadline gives about 20 checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts; a zero deadline still checks once.
    return predicate();
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncate drops older, longer contents. An ASSERT here returns only from this helper, not
    // from the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray makeJpeg(int width, int height, int quality)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A gradient so the image is not uniform. Red grows with x, green with y, blue comes from x^y.
    // For width 100, x=50 gives red 127.
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / qMax(1, width), (y * 255) / qMax(1, height), (x ^ y) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The result of save is not checked; if encoding fails, an empty array is returned.
    image.save(&buffer, "JPG", quality);
    return bytes;
}

TestClient::~TestClient()
{
    close();
}

bool TestClient::connectTo(quint16 port, int timeoutMs, int receiveBufferBytes)
{
    // Retries until the deadline because the server may not be listening yet, with 20 ms between
    // attempts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Releases the socket of a failed attempt before making a new one.
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The receive buffer is set before connect, while the connection is not yet established.
        if (receiveBufferBytes > 0)
            ::setsockopt(
                m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // TCP_NODELAY sends small command writes at once instead of holding them back to
            // coalesce.
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close();
    return false;
}

void TestClient::send(const QByteArray& bytes)
{
    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error rather than
    // SIGPIPE. On error it stops silently, so the caller sees fewer bytes delivered but no
    // failure.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

QByteArray TestClient::read(int n, int timeoutMs)
{
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each poll waits only for the time left, keeping the whole read within timeoutMs. recv asks
    // for at most n minus what has arrived, so nothing past n is consumed: with n=10 and 4
    // arrived, it asks for 6.
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buf[65536];
        const ssize_t got
            = ::recv(m_fd, buf, size_t(qMin<qsizetype>(sizeof buf, n - out.size())), 0);
        // 0 means the peer closed and a negative value an error; both end the read with what has
        // arrived.
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

bool TestClient::closedByPeer(int timeoutMs)
{
    // poll reports ready both for data and for EOF. A MSG_PEEK recv returns 0 only at EOF, so
    // pending data gives false without being consumed.
    pollfd p { m_fd, POLLIN, 0 };
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char c;
    return ::recv(m_fd, &c, 1, MSG_PEEK) == 0;
}

QByteArray TestClient::drain(int timeoutMs)
{
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Unlike read, this keeps reading for the whole timeoutMs while the peer stays open.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        char buf[65536];
        const ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

void TestClient::shutdownWrite()
{
    // Half-close: the peer reads EOF, while this end can still receive.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

void TestClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Reset so a second close, or the destructor, never closes a descriptor number reused since.
    m_fd = -1;
}

QStringList todaysLogMessages()
{
    // The file name comes from vt::CurrentLocalTime, so a test that replaced the local time source
    // reads that day's file.
    const QString file = OperationLogFileName(vt::CurrentLocalTime());
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    QString text;
    // A UTF-16LE byte order mark selects UTF-16LE decoding of the rest. Otherwise the text is
    // UTF-8, with a UTF-8 byte order mark skipped.
    if (bytes.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    else
        text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    QStringList messages;
    // Case-insensitive, and the lazy capture with \s*$ trims the value: "  CODE = abc  " gives
    // "abc". A \r before \n is also trimmed.
    static const QRegularExpression code(
        QStringLiteral("^\\s*code\\s*=\\s*(.*?)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const auto match = code.match(line);
        if (match.hasMatch())
            messages << match.captured(1);
    }
    return messages;
}

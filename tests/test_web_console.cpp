// The web console with a real station, a real HTTP server on a loopback port of the system's
// choosing, real sockets for the requests and a real sending client for the photos.

#include "EventPump.h"
#include "SendOnePhoto.h"
#include "ServerFixture.h"
#include "console/ConsoleKey.h"
#include "console/ConsoleSessions.h"
#include "console/ConsoleSettings.h"
#include "console/WebConsole.h"
#include "core/Settings.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStandardPaths>
#include <QWebSocket>
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Makes the one QCoreApplication the sockets, timers and event pumping in these tests need, on the
// first call only; the function-local static means later calls return the same object.
QCoreApplication& app()
{
    // argc and argv are static because QCoreApplication keeps references to them, so they must
    // outlive the application object rather than vanish with this call's frame.
    static int argc = 1;
    static char name[] = "test_web_console";
    static char* argv[] = { name, nullptr };
    static auto* application = new QCoreApplication(argc, argv); // lives until the process ends
    return *application;
}

// Client work on a thread of its own while this thread serves the console.
template <typename Fn> auto clientWhilePumping(Fn work) -> decltype(work())
{
    // Blocking socket calls in `work` would otherwise stall the event loop that has to answer
    // them; 60 seconds is the time limit handed to runWhilePumping for each piece of client work.
    return runWhilePumping(std::move(work), std::chrono::seconds(60));
}

int connectLoopback(quint16 port)
{
    // SOCK_CLOEXEC keeps the descriptor out of processes started later with exec, such as the
    // openssl run in the HTTPS test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Both sockaddr fields are in network byte order, hence htons for the port and htonl for the
    // loopback address.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed here, so callers only ever have to close a descriptor
    // that connected.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes, the deadline passes or, when whole is set, one
// HTTP reply has arrived whole (headers and Content-Length bytes).
QByteArray receive(int fd, int timeoutMs, bool whole, bool* closed)
{
    // Bytes accumulate across reads; a reply may arrive in several pieces, and the caller gets
    // whatever arrived even when the reply is incomplete.
    QByteArray data;
    *closed = false;
    // The deadline is fixed once, so the whole call is bounded by timeoutMs however many partial
    // reads happen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // With `whole`, the buffer is checked before every poll, so the call returns as soon as
        // one reply is complete instead of waiting for a kept-alive connection to close.
        if (whole) {
            const qsizetype headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                qsizetype length = 0;
                // The header name is matched case-insensitively; mid(15) skips the 15 characters
                // of "content-length:". With no such header, length stays 0 and a complete head
                // already counts as the whole reply.
                for (const QByteArray& line : data.left(headEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // Head, the 4-byte blank line, then the body: with the blank line at 100 and
                // Content-Length 20, the reply is whole once 124 bytes have arrived.
                if (data.size() >= headEnd + 4 + length)
                    return data;
            }
        }
        // Polling in 20 ms slices lets the deadline and the completeness check be revisited often;
        // a timeout (0) and an error (negative) both just go round the loop again.
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close by the peer and a negative value is an error; both set `closed`,
        // which the tests read as "the console answered or cut the connection off".
        if (n <= 0) {
            *closed = true;
            return data;
        }
        data.append(buffer, n);
    }
    // The deadline passed: whatever arrived is returned with `closed` still false.
    return data;
}

struct HttpReply {
    int status = 0; // 0: no reply
    QByteArray head;
    QByteArray body;
    bool closed = false;

    // Returns the value of the first header line whose name matches case-insensitively, or an
    // empty array. Since the head is split on '\n', trimmed() also drops each line's trailing
    // '\r'; mid skips the name and its colon.
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    // A body that is not valid JSON, or not a JSON object, yields an empty object, so value()
    // lookups on it give empty values rather than failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The body is everything after the blank line, as received; nothing is cut to Content-Length.
HttpReply parseReply(const QByteArray& data, bool closed)
{
    HttpReply reply;
    reply.closed = closed;
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    // Empty data, another protocol version or a head with no blank line all leave status 0 and an
    // empty head and body.
    if (!data.startsWith("HTTP/1.1 ") || headEnd < 0)
        return reply;
    // The status code is the three characters after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives
    // 404.
    reply.status = data.mid(9, 3).toInt();
    reply.head = data.left(headEnd);
    reply.body = data.mid(headEnd + 4);
    return reply;
}

} // namespace

// Each test gets a console built on the base fixture's station, with the console key, listening on
// a loopback port the system picks.
class WebConsoleTest : public ServerTest {
protected:
    void SetUp() override
    {
        // Called first so the Qt application exists before the base fixture and the console create
        // their objects.
        app();
        ServerTest::SetUp();
        // The key comes from Config/ConsoleKey.txt in the current folder, or is made there; an
        // empty key fails SetUp before any console is started.
        m_key = LoadOrCreateConsoleKey();
        ASSERT_FALSE(m_key.isEmpty());
        startConsole();
    }

    void TearDown() override
    {
        // Destroyed before the base fixture tears down, since the console was built on *m_station.
        m_console.reset();
        ServerTest::TearDown();
    }

    void startConsole()
    {
        m_console = std::make_unique<CWebConsole>(*m_station, ConsoleSettings(), m_key);
        // Port 0 lets the system choose a free port; on failure the console's own error text is
        // shown.
        ASSERT_TRUE(m_console->Listen(QHostAddress::LocalHost, 0))
            << m_console->errorText().toStdString();
        // The port actually bound is read back after Listen; the tests build every request and
        // origin from it.
        m_http = m_console->port();
        ASSERT_NE(m_http, 0);
    }

    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(m_http); }

    // Sends the bytes as they are and reads one reply.
    HttpReply send(const QByteArray& raw, int timeoutMs = 5000)
    {
        // The port is copied out so the lambda, which runs on another thread, captures only values
        // and never touches the fixture.
        const quint16 port = m_http;
        return clientWhilePumping([port, raw, timeoutMs] {
            const int fd = connectLoopback(port);
            // A failed connection yields a reply with status 0, which several tests accept as
            // "nothing was served".
            if (fd < 0)
                return HttpReply();
            ::send(fd, raw.constData(), size_t(raw.size()), MSG_NOSIGNAL);
            bool closed = false;
            const QByteArray data = receive(fd, timeoutMs, true, &closed);
            ::close(fd);
            return parseReply(data, closed);
        });
    }

    // Builds the request bytes by hand. Host is always the console's own address, extra headers go
    // in unchanged, and only POST gets a JSON Content-Type and a Content-Length; the body is
    // appended in every case and is empty for a GET.
    HttpReply request(const QByteArray& method, const QByteArray& path,
        const QList<QByteArray>& headers = {}, const QByteArray& body = {})
    {
        QByteArray raw = method + ' ' + path
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_http) + "\r\n";
        for (const QByteArray& header : headers)
            raw += header + "\r\n";
        if (method == "POST")
            raw += "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
        // The blank line ends the head; the body follows it directly.
        raw += "\r\n" + body;
        return send(raw);
    }

    // cookie holds just name=value, ready for a Cookie header; csrf is the token actions must echo
    // in X-CSRF-Token.
    struct Login {
        QByteArray cookie; // "vtc_session=..."
        QByteArray csrf;
    };
    Login login()
    {
        // The login carries the console's own origin because logins from other origins are
        // refused.
        const HttpReply reply = request("POST", "/api/login", { "Origin: " + origin() },
            QJsonDocument(QJsonObject { { "key", QString::fromLatin1(m_key) } }).toJson());
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        Login result;
        // The attributes after the first ';' (HttpOnly, Path, ...) are dropped, leaving only what
        // a browser would send back.
        result.cookie = reply.header("Set-Cookie").split(';').value(0);
        result.csrf = reply.json().value("csrf").toString().toLatin1();
        return result;
    }

    // Sends all three credentials an action needs: the console's origin, the session cookie and
    // the CSRF token.
    HttpReply act(const Login& session, const QByteArray& name, const QJsonObject& body)
    {
        return request("POST", "/api/action/" + name,
            { "Origin: " + origin(), "Cookie: " + session.cookie, "X-CSRF-Token: " + session.csrf },
            QJsonDocument(body).toJson());
    }

    // One photo through the real sending client, with the station's tick running.
    SendStatus sendPhoto(const QString& name, const QByteArray& jpeg, int rate = 65536)
    {
        // The timer lives on this thread and fires while the thread pumps events, driving the
        // station's tick every 500 ms during the transfer; it stops when destroyed on return.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [this] { m_station->OnTimerTick(); });
        tick.start(500);
        // m_port is the station's own photo port from the base fixture, not the console's HTTP
        // port.
        const quint16 port = m_port;
        return clientWhilePumping(
            [name, jpeg, port, rate] { return SendOnePhoto(port, rate, name, jpeg); });
    }

    QByteArray m_key;
    std::unique_ptr<CWebConsole> m_console;
    quint16 m_http = 0;
};

TEST(ConsoleKey, IsMadeOnceUnreadableToOthersAndKeptAcrossStarts)
{
    // A temporary folder becomes the current directory so the key file is made in its Config
    // folder; the previous directory is restored at the end.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
    const QByteArray key = LoadOrCreateConsoleKey();
    // 22 characters are the fewest that hold 128 bits at 6 bits per URL-safe character: 128 / 6 =
    // 21.3, rounded up.
    EXPECT_GE(key.size(), 22); // 128 bits at least
    for (const char c : key)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    struct stat info { };
    ASSERT_EQ(::stat("Config/ConsoleKey.txt", &info), 0);
    // Only the owner's read and write bits may be set on the key file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second call reads the stored key back rather than making a new one.
    EXPECT_EQ(LoadOrCreateConsoleKey(), key);
    // A copy restored with looser rights is tightened again.
    ASSERT_EQ(::chmod("Config/ConsoleKey.txt", 0644), 0);
    EXPECT_EQ(LoadOrCreateConsoleKey(), key);
    ASSERT_EQ(::stat("Config/ConsoleKey.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file that holds no key (cut short, edited) gets a new one.
    writeFileBytes(QStringLiteral("Config/ConsoleKey.txt"), "short\n");
    // The rewritten file holds a freshly made key of the full length, different from the old one.
    const QByteArray replaced = LoadOrCreateConsoleKey();
    EXPECT_NE(replaced, key);
    EXPECT_GE(replaced.size(), 22);
    // Two tokens of the same length differ, so tokens are not derived from fixed input.
    EXPECT_NE(RandomUrlSafeToken(16), RandomUrlSafeToken(16));
    QDir::setCurrent(previous);
}

TEST(ConsoleKey, SecretsCompareWholeAndByLength)
{
    // The cases cover equal values, a difference in the last byte, a prefix, two empty values, one
    // empty value and a difference in the first byte.
    const struct {
        QByteArray a, b;
        bool equal;
    } cases[] = { { "abc", "abc", true }, { "abc", "abd", false }, { "abc", "ab", false },
        { "", "", true }, { "abc", "", false }, { "xbc", "abc", false } };
    for (const auto& c : cases)
        EXPECT_EQ(SecretsEqual(c.a, c.b), c.equal) << c.a.constData() << " " << c.b.constData();
}

TEST(LoginThrottle, DoublesTheWaitAfterEachFailureUpToTheCapAndForgetsOnSuccess)
{
    CLoginThrottle throttle;
    const QString address = QStringLiteral("192.168.1.20");
    qint64 now = 1000;
    // An address with no failures need not wait.
    EXPECT_EQ(throttle.WaitMs(address, now), 0);
    // Nine doublings from 1000 ms reach 256000 ms; from then on the wait stays at kMaxDelayMs,
    // checked twice to show it does not grow past the cap.
    const qint64 expected[] = { 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000,
        CLoginThrottle::kMaxDelayMs, CLoginThrottle::kMaxDelayMs };
    for (const qint64 wait : expected) {
        throttle.Failed(address, now);
        EXPECT_EQ(throttle.WaitMs(address, now), wait);
        // The wait is kept per address: a neighbour on the same network is never slowed by another
        // address's failures.
        EXPECT_EQ(throttle.WaitMs(QStringLiteral("192.168.1.21"), now), 0);
        // Exactly `wait` ms after the failure the wait is already 0, so it is measured from the
        // time of the failure.
        now += wait;
        EXPECT_EQ(throttle.WaitMs(address, now), 0);
    }
    // A success forgets the address's failures: the next failure starts again at the 1000 ms first
    // step.
    throttle.Succeeded(address);
    throttle.Failed(address, now);
    EXPECT_EQ(throttle.WaitMs(address, now), 1000);
}

TEST(ConsoleSessions, ExpireAfterTheirIdleLifetimeAndRenewOnUse)
{
    CConsoleSessions sessions;
    // The session is created at time 0; the second argument is the current time in ms.
    const CConsoleSessions::Session session = sessions.Create(QStringLiteral("10.0.0.2"), 0);
    EXPECT_GE(session.id.size(), 22);
    EXPECT_NE(session.id, session.csrfToken);
    const qint64 life = CConsoleSessions::kIdleLifetimeMs;
    // A lookup at `life`, exactly one lifetime after creation, still finds the session and renews
    // it from that moment.
    ASSERT_NE(sessions.Find(session.id, life), nullptr); // used: renewed
    // 2 * life is exactly one lifetime after the last use at `life`, so it still counts and renews
    // once more.
    EXPECT_NE(sessions.Find(session.id, 2 * life), nullptr);
    // One ms past a lifetime since the last use, the session is gone.
    EXPECT_EQ(sessions.Find(session.id, 3 * life + 1), nullptr);
    // Asking again does not bring an expired session back.
    EXPECT_EQ(sessions.Find(session.id, 3 * life + 1), nullptr);
    EXPECT_EQ(sessions.Find("", 0), nullptr);
    // kMaxSessions + 10 creations leave the count at the cap.
    for (int i = 0; i < CConsoleSessions::kMaxSessions + 10; ++i)
        sessions.Create(QStringLiteral("10.0.0.3"), i);
    EXPECT_EQ(sessions.count(), CConsoleSessions::kMaxSessions);
}

TEST(ConsoleSettingsTest, ReadsPortSwitchCertificateAndStuckMinutes)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QDir().mkdir(QStringLiteral("Config"));
    // With no settings written, the console is on, listens on 6080, uses 5 as printStuckMinutes
    // and serves plain HTTP.
    ConsoleSettings settings = LoadConsoleSettings();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.port, 6080);
    EXPECT_EQ(settings.printStuckMinutes, 5);
    EXPECT_FALSE(settings.https());

    const struct {
        const char* port;
        const char* enabled;
        bool on;
        quint16 expectedPort;
    } cases[] = { { "7000", "1", true, 7000 }, { "0", "1", false, 0 }, { "7000", "0", false, 7000 },
        { "70000", "", true, 6080 }, { "x", "yes", true, 6080 } };
    for (const auto& c : cases) {
        WriteSettingsValue(
            QStringLiteral("Console"), QStringLiteral("Port"), QLatin1String(c.port));
        WriteSettingsValue(
            QStringLiteral("Console"), QStringLiteral("Enabled"), QLatin1String(c.enabled));
        settings = LoadConsoleSettings();
        EXPECT_EQ(settings.enabled, c.on) << c.port << " " << c.enabled;
        EXPECT_EQ(settings.port, c.expectedPort) << c.port;
    }
    // https() turns true once a certificate and a private key path are both set; the files are not
    // opened when settings are loaded.
    WriteSettingsValue(QStringLiteral("Console"), QStringLiteral("Certificate"), "/etc/c.pem");
    WriteSettingsValue(QStringLiteral("Console"), QStringLiteral("PrivateKey"), "/etc/k.pem");
    WriteSettingsValue(QStringLiteral("Console"), QStringLiteral("PrintStuckMinutes"), "12");
    settings = LoadConsoleSettings();
    EXPECT_TRUE(settings.https());
    EXPECT_EQ(settings.printStuckMinutes, 12);
    QDir::setCurrent(previous);
}

TEST_F(WebConsoleTest, TheKeyLogsInWithAStrictHttpOnlySessionCookie)
{
    const HttpReply page = request("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("网页控制台"));
    // The page forbids every source by default through its Content-Security-Policy.
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("default-src 'none'"));

    const HttpReply reply = request("POST", "/api/login", { "Origin: " + origin() },
        QJsonDocument(QJsonObject { { "key", QString::fromLatin1(m_key) } }).toJson());
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    const QByteArray cookie = reply.header("Set-Cookie");
    EXPECT_TRUE(cookie.startsWith("vtc_session=")) << cookie.toStdString();
    for (const char* part : { "HttpOnly", "SameSite=Strict", "Path=/" })
        EXPECT_TRUE(cookie.contains(part)) << part;
    // Over plain HTTP the cookie carries no Secure attribute; the HTTPS test below checks that it
    // does there.
    EXPECT_FALSE(cookie.contains("Secure")); // plain HTTP
    // The CSRF token comes back in the JSON body, at least 22 characters long.
    EXPECT_GE(reply.json().value("csrf").toString().size(), 22);

    // The login is logged with the viewer's address; the key is written nowhere but its file.
    ASSERT_TRUE(pumpUntil(
        [] { return todaysLogMessages().contains(QStringLiteral("网页控制台登录:127.0.0.1")); },
        std::chrono::seconds(5)));
    // After the log line is written, every file under the current folder except the key file is
    // searched for the key's bytes.
    QDirIterator files(QDir::currentPath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!file.endsWith(QStringLiteral("Config/ConsoleKey.txt"))) {
            EXPECT_FALSE(readFileBytes(file).contains(m_key)) << file.toStdString();
        }
    }

    // The session reads the state; without it nothing is told.
    const HttpReply snapshot
        = request("GET", "/api/snapshot", { "Cookie: " + cookie.split(';')[0] });
    EXPECT_EQ(snapshot.status, 200);
    EXPECT_TRUE(snapshot.json().contains("station"));
    EXPECT_EQ(request("GET", "/api/snapshot").status, 401);
    EXPECT_EQ(request("GET", "/api/snapshot", { "Cookie: vtc_session=forged" }).status, 401);
}

TEST_F(WebConsoleTest, AWrongKeyIsRefusedAndTheNextTryFromThatAddressSlowed)
{
    const QByteArray wrong
        = QJsonDocument(QJsonObject { { "key", "not-the-key-at-all-123456" } }).toJson();
    const HttpReply refused = request("POST", "/api/login", { "Origin: " + origin() }, wrong);
    // A wrong key gets 403 and no cookie.
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.header("Set-Cookie").isEmpty());

    // At once again, even with the right key: slowed, the key not even compared.
    const QByteArray right
        = QJsonDocument(QJsonObject { { "key", QString::fromLatin1(m_key) } }).toJson();
    const HttpReply slowed = request("POST", "/api/login", { "Origin: " + origin() }, right);
    // The first wait after one failure is 1000 ms, which Retry-After gives as 1 second.
    EXPECT_EQ(slowed.status, 429);
    EXPECT_EQ(slowed.header("Retry-After"), "1");
    EXPECT_TRUE(slowed.header("Set-Cookie").isEmpty());

    // Once the wait is over, the right key gets in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(request("POST", "/api/login", { "Origin: " + origin() }, right).status, 200);

    // A login from another site's page is refused before the key is looked at.
    EXPECT_EQ(request("POST", "/api/login", { "Origin: http://evil.example" }, right).status, 403);
}

TEST_F(WebConsoleTest, AnActionNeedsTheSessionTheConsolesOriginAndTheToken)
{
    // Starts the station so connectionsAllowed() can show whether the switch action had any
    // effect.
    startServer();
    const Login session = login();
    ASSERT_FALSE(session.csrf.isEmpty());
    const QByteArray body = QJsonDocument(QJsonObject { { "on", false } }).toJson();
    const QByteArray cookie = "Cookie: " + session.cookie;
    const QByteArray token = "X-CSRF-Token: " + session.csrf;
    const QByteArray ownOrigin = "Origin: " + origin();
    const struct {
        const char* what;
        QList<QByteArray> headers;
        int status;
    } refused[] = {
        { "no cookie", { ownOrigin, token }, 401 },
        { "a forged cookie", { ownOrigin, "Cookie: vtc_session=AAAA", token }, 401 },
        { "another site's origin", { "Origin: http://evil.example", cookie, token }, 403 },
        { "an origin of another port", { "Origin: http://127.0.0.1:1", cookie, token }, 403 },
        { "origin null", { "Origin: null", cookie, token }, 403 },
        { "neither origin nor fetch site", { cookie, token }, 403 },
        { "a cross-site fetch", { "Sec-Fetch-Site: cross-site", cookie, token }, 403 },
        { "no token", { ownOrigin, cookie }, 403 },
        { "a wrong token", { ownOrigin, cookie, "X-CSRF-Token: " + session.csrf + "x" }, 403 },
    };
    // Missing or forged sessions get 401; a foreign, other-port, "null" or absent origin, a
    // cross-site fetch, or a missing or wrong token get 403. After each refusal the station still
    // allows connections, so nothing was switched.
    for (const auto& c : refused) {
        const HttpReply reply = request("POST", "/api/action/switch", c.headers, body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(m_station->connectionsAllowed()) << c.what;
    }
    // A page that sends only Sec-Fetch-Site (no Origin) is its own page as well.
    const HttpReply sameSite = request(
        "POST", "/api/action/switch", { "Sec-Fetch-Site: same-origin", cookie, token }, body);
    // Sec-Fetch-Site "same-origin" stands in for the missing Origin; with the cookie and token,
    // the body {"on": false} turns the station's connections off.
    EXPECT_EQ(sameSite.status, 200) << sameSite.body.toStdString();
    EXPECT_FALSE(m_station->connectionsAllowed());
    // A GET never acts.
    EXPECT_EQ(request("GET", "/api/action/switch", { ownOrigin, cookie, token }).status, 404);
}

TEST_F(WebConsoleTest, PortAndRateFollowTheWindowsRulesAndRefusedTextsSayWhy)
{
    const Login session = login();
    const struct {
        const char* action;
        const char* text;
        int status;
        int port;
        int rate;
    } cases[] = {
        { "port", "7001", 200, 7001, 64 },
        { "port", "0", 422, 7001, 64 },
        { "port", "abc", 422, 7001, 64 },
        { "port", "", 422, 7001, 64 },
        { "rate", "4096", 200, 7001, 4096 },
        { "rate", "0", 422, 7001, 4096 },
    };
    // Only the texts 7001 and 4096 are taken; 0, "abc" and an empty port, and a rate of 0, get 422
    // and leave the port and rate as they were.
    for (const auto& c : cases) {
        const HttpReply reply
            = act(session, c.action, QJsonObject { { "text", QLatin1String(c.text) } });
        EXPECT_EQ(reply.status, c.status) << c.action << " " << c.text;
        EXPECT_EQ(m_station->settings().m_nPort, c.port) << c.action << " " << c.text;
        EXPECT_EQ(m_station->settings().m_nRecvSize, c.rate) << c.action << " " << c.text;
        // A refused change still answers with an error text and the station's current state, whose
        // port is the unchanged one.
        if (c.status != 200) {
            EXPECT_FALSE(reply.json().value("error").toString().isEmpty());
            EXPECT_EQ(reply.json().value("station").toObject().value("port").toInt(), c.port);
        }
    }
    // The accepted port is also written to the Socket section of the settings.
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port")), "7001");
    EXPECT_EQ(act(session, "no-such-action", {}).status, 404);
    EXPECT_EQ(act(session, "listen-address", { { "address", "8.8.8.8" } }).status, 400);
}

TEST_F(WebConsoleTest, PhotosAreServedByRecordIdOnlyAndNothingElseReachesTheFiles)
{
    useSaveFolder();
    startServer();
    ASSERT_EQ(sendPhoto(QStringLiteral("IMG_0007.jpg"), makeJpeg(1200, 800)), SendStatus::Ok);
    const Login session = login();
    const QByteArray cookie = "Cookie: " + session.cookie;
    // Waits until the station's record holds the photo, so the snapshot below sees it.
    ASSERT_TRUE(pumpUntil([this] { return !m_station->record().snapshot().photos.empty(); },
        std::chrono::seconds(10)));

    const HttpReply snapshot = request("GET", "/api/snapshot", { cookie });
    const QJsonArray photos = snapshot.json().value("photos").toArray();
    ASSERT_EQ(photos.size(), 1);
    // The id comes back as a string; it is the only handle the page gets for the photo.
    const QByteArray id = photos[0].toObject().value("id").toString().toLatin1();
    EXPECT_EQ(photos[0].toObject().value("name").toString(), QStringLiteral("IMG_0007.jpg"));
    // A photo is known by its id; its path is no handle the page gets.
    for (const QJsonValue value : photos[0].toObject())
        EXPECT_FALSE(value.toString().contains(u'/')) << value.toString().toStdString();

    const HttpReply thumb = request("GET", "/api/photo/" + id + "/thumb", { cookie });
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
    const QImage small = QImage::fromData(thumb.body, "JPEG");
    // 1200x800 keeps its 3:2 shape: a width of 300 would need a height of 200, above 189, so the
    // height sets the scale and the width becomes 1200 * 189 / 800 = 283.5, cut to 283.
    EXPECT_EQ(small.size(), QSize(283, 189)); // 1200x800 into 300x189
    // Viewers that hang up while their preview is being made: the others get theirs.
    const QByteArray previewRequest
        = "GET /api/photo/" + id + "/preview HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n\r\n";
    const quint16 port = m_http;
    // Ten viewers each ask for the preview and hang up at once without reading; the info and
    // preview requests below must still be answered.
    clientWhilePumping([port, previewRequest] {
        for (int i = 0; i < 10; ++i) {
            const int fd = connectLoopback(port);
            ::send(fd, previewRequest.constData(), size_t(previewRequest.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
        return 0;
    });
    const HttpReply info = request("GET", "/api/photo/" + id + "/info", { cookie });
    EXPECT_EQ(info.json().value("width").toInt(), 1200);
    EXPECT_EQ(info.json().value("client").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(
        QImage::fromData(request("GET", "/api/photo/" + id + "/preview", { cookie }).body).size(),
        QSize(1200, 800));
    // Not without a session.
    EXPECT_EQ(request("GET", "/api/photo/" + id + "/thumb").status, 401);

    // Files a request might try to reach: none is ever served.
    writeFileBytes(QStringLiteral("secret.jpg"), makeJpeg(10, 10));
    // The check below looks for a 40-byte slice from offset 20, past the opening header bytes JPEG
    // files made the same way share, so a real thumbnail cannot match by accident.
    const QByteArray secret = readFileBytes(QStringLiteral("secret.jpg"));
    // Covers dot-dot segments plain and percent-encoded, ids that are unknown, negative, zero,
    // exponent-form, one past 2^64, followed by an encoded NUL, non-ASCII or invalid UTF-8 bytes
    // or 5000 digits long, and paths straight to files.
    const QByteArray paths[] = { "/api/photo/../thumb", "/api/photo/..%2F..%2Fsecret.jpg/thumb",
        "/api/photo/" + id + "/..%2F..%2Fsecret.jpg", "/api/photo/999/thumb", "/api/photo/-1/thumb",
        "/api/photo/0/thumb", "/api/photo/1e0/thumb", "/api/photo/18446744073709551617/thumb",
        "/api/photo/" + id + "%00/thumb", "/api/photo/%E4%BD%A0/thumb", "/api/photo/\xff\xfe/thumb",
        "/secret.jpg", "/../secret.jpg", "/%2e%2e/secret.jpg", "/Config/ConsoleKey.txt",
        "/..%2FConfig%2FConsoleKey.txt", "/api/photo/" + id + "/thumb/../../../secret.jpg",
        "//secret.jpg", "/api/photo/" + QByteArray(5000, '1') + "/thumb" };
    for (const QByteArray& p : paths) {
        const HttpReply reply = request("GET", p, { cookie });
        // Status 0 counts too: a console that closes the connection without a reply has served
        // nothing.
        EXPECT_TRUE(reply.status == 404 || reply.status == 400 || reply.status == 0)
            << p.left(80).toStdString() << " " << reply.status;
        EXPECT_FALSE(reply.body.contains(secret.mid(20, 40))) << p.left(80).toStdString();
        EXPECT_FALSE(reply.body.contains(m_key)) << p.left(80).toStdString();
    }
    // Long headers and bad UTF-8 in headers: refused or cut off, the console answers on.
    const HttpReply longHeader = request("GET", "/", { "X-Long: " + QByteArray(300000, 'a') });
    EXPECT_NE(longHeader.status, 200);
    const HttpReply badUtf8
        = request("GET", "/api/snapshot", { "Cookie: vtc_session=\xff\xfe\xc0" });
    // A cookie with invalid UTF-8 bytes is treated as no session.
    EXPECT_EQ(badUtf8.status, 401);
    // After all of the above the console still serves its page.
    EXPECT_EQ(request("GET", "/").status, 200);
}

TEST_F(WebConsoleTest, TheLiveViewGivesASnapshotThenThePhotoAsItIsSaved)
{
    useSaveFolder();
    startServer();
    const Login session = login();
    QStringList messages;
    bool closed = false;
    // The socket sends the console's own origin in its handshake, as a page served by the console
    // would.
    QWebSocket socket(QString::fromLatin1(origin()));
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
        [&messages](const QString& message) { messages.append(message); });
    QObject::connect(&socket, &QWebSocket::disconnected, [&closed] { closed = true; });
    QNetworkRequest handshake(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_http)));
    handshake.setRawHeader("Cookie", session.cookie);
    socket.open(handshake);
    ASSERT_TRUE(pumpUntil([&] { return !messages.isEmpty(); }, std::chrono::seconds(5)));
    const QJsonObject first = QJsonDocument::fromJson(messages.first().toUtf8()).object();
    // The first message after the handshake is the full state; no photo has been saved yet.
    EXPECT_EQ(first.value("type").toString(), QStringLiteral("snapshot"));
    EXPECT_TRUE(first.value("state").toObject().value("photos").toArray().isEmpty());

    ASSERT_EQ(sendPhoto(QStringLiteral("IMG_0008.jpg"), makeJpeg(640, 480)), SendStatus::Ok);
    // Finds the PhotoSaved message among all received ones, or returns an empty object while none
    // has arrived.
    const auto savedEvent = [&messages]() -> QJsonObject {
        for (const QString& message : messages) {
            const QJsonObject json = QJsonDocument::fromJson(message.toUtf8()).object();
            if (json.value("kind").toString() == QLatin1String("PhotoSaved"))
                return json;
        }
        return {};
    };
    ASSERT_TRUE(pumpUntil([&] { return !savedEvent().isEmpty(); }, std::chrono::seconds(10)));
    const QJsonObject saved = savedEvent();
    EXPECT_EQ(saved.value("name").toString(), QStringLiteral("IMG_0008.jpg"));
    // Each event message carries the state as it is after the event, here with the one photo and a
    // day count of 1.
    const QJsonArray photos = saved.value("state").toObject().value("photos").toArray();
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos[0].toObject().value("name").toString(), QStringLiteral("IMG_0008.jpg"));
    EXPECT_EQ(
        saved.value("state").toObject().value("today").toObject().value("photosSaved").toInt(), 1);
    EXPECT_FALSE(closed);

    // A flood of progress (a station that told of every piece) reaches the page at most 20
    // times a second, the latest position last.
    int progress = 0;
    qint64 lastDone = 0;
    // Added next to the first handler, which keeps appending to `messages`.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& message) {
        const QJsonObject json = QJsonDocument::fromJson(message.toUtf8()).object();
        if (json.value("kind").toString() != QLatin1String("Progress"))
            return;
        ++progress;
        lastDone = qint64(
            json.value("state").toObject().value("transfer").toObject().value("done").toDouble());
    });
    QElapsedTimer clock;
    clock.start();
    CStationEvents& events = m_station->events();
    // Publishes from another thread, 400 progress events at least 1 ms apart, so the flood lasts
    // at least 400 ms.
    clientWhilePumping([&events] {
        for (int i = 1; i <= 400; ++i) {
            StationEvent event;
            event.kind = StationEventKind::Progress;
            event.name = QStringLiteral("BIG.jpg");
            event.done = i;
            event.total = 400;
            events.Publish(std::move(event));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    });
    ASSERT_TRUE(pumpUntil([&] { return lastDone == 400; }, std::chrono::seconds(5)));
    EXPECT_GE(progress, 2);
    // At most 20 messages a second is one per 50 ms: after 450 ms no more than 450 / 50 + 2 = 11
    // may arrive, the 2 allowing for the first and the last position.
    EXPECT_LE(progress, clock.elapsed() / 50 + 2) << progress << " in " << clock.elapsed() << " ms";

    // Logging out ends the live view.
    const HttpReply out = request("POST", "/api/logout",
        { "Origin: " + origin(), "Cookie: " + session.cookie, "X-CSRF-Token: " + session.csrf });
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(pumpUntil([&] { return closed; }, std::chrono::seconds(5)));
}

TEST_F(WebConsoleTest, TheLiveViewIsClosedUntoldForAForeignPageOrWithoutASession)
{
    const Login session = login();
    const struct {
        const char* what;
        QByteArray origin;
        QByteArray cookie;
        QString path;
    } cases[] = {
        { "no session", origin(), {}, QStringLiteral("/ws") },
        { "a forged session", origin(), "vtc_session=forged", QStringLiteral("/ws") },
        { "another site's page", "http://evil.example", session.cookie, QStringLiteral("/ws") },
    };
    // Each case must end in an unconnected socket without a single message having been received.
    for (const auto& c : cases) {
        QStringList messages;
        bool closed = false;
        QWebSocket socket(QString::fromLatin1(c.origin));
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
            [&messages](const QString& message) { messages.append(message); });
        QObject::connect(
            &socket, &QWebSocket::stateChanged, [&closed](QAbstractSocket::SocketState state) {
                // closed, once true, stays true even if the state changes again.
                closed = closed || state == QAbstractSocket::UnconnectedState;
            });
        QNetworkRequest handshake(
            QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_http).arg(c.path)));
        if (!c.cookie.isEmpty())
            handshake.setRawHeader("Cookie", c.cookie);
        socket.open(handshake);
        EXPECT_TRUE(pumpUntil([&] { return closed; }, std::chrono::seconds(5))) << c.what;
        EXPECT_TRUE(messages.isEmpty()) << c.what;
    }

    // Not even a handshake: the upgrade of a stranger gets the 404 of a missing route.
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_http)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
        + origin() + "\r\n";
    // Without a session, or with a forged one, the upgrade gets the same 404 as a missing route.
    EXPECT_EQ(send(upgrade + "\r\n").status, 404);
    EXPECT_EQ(send(upgrade + "Cookie: vtc_session=forged\r\n\r\n").status, 404);
    // A real session gets 101; the reply has no body, so receive returns once its head has
    // arrived, and 1000 ms bounds the wait otherwise.
    const HttpReply accepted = send(upgrade + "Cookie: " + session.cookie + "\r\n\r\n", 1000);
    EXPECT_EQ(accepted.status, 101);
    // A plain GET of the live view's path is no upgrade either.
    EXPECT_EQ(
        request("GET", "/ws", { "Cookie: " + session.cookie, "Origin: " + origin() }).status, 404);
}

TEST_F(WebConsoleTest, MetricsNeedTheKeyAsBearerToken)
{
    // No header, a wrong bearer token and the key sent with the Basic scheme are all refused with
    // 401.
    EXPECT_EQ(request("GET", "/metrics").status, 401);
    EXPECT_EQ(request("GET", "/metrics", { "Authorization: Bearer wrong" }).status, 401);
    EXPECT_EQ(request("GET", "/metrics", { "Authorization: Basic " + m_key }).status, 401);
    const HttpReply reply = request("GET", "/metrics", { "Authorization: Bearer " + m_key });
    EXPECT_EQ(reply.status, 200);
    // The body contains the saved-photos counter.
    EXPECT_TRUE(reply.body.contains("vantego_photos_saved_total"));
}

// Random, long and half-sent requests held open while a photo arrives: the station receives
// it, the console answers on and cuts the half-sent ones off at its deadline.
TEST_F(WebConsoleTest, HostileRequestsNeitherStopTheConsoleNorThePhotos)
{
    // Short request deadlines, so the connections held half-sent below are cut off within the 3000
    // ms the client side waits for each.
    m_console->setRequestDeadlines(500, 2000);
    useSaveFolder();
    startServer();
    const quint16 port = m_http;
    // Runs on its own thread while this thread sends the photo and pumps the console's events.
    auto hostile = std::async(std::launch::async, [port] {
        std::vector<int> held;
        // A fixed seed gives the same noise on every run.
        QRandomGenerator random(20261216);
        const QByteArray starts[] = { "GET / HTTP/1.1\r\nHost: x\r\n",
            "POST /api/login HTTP/1.1\r\n", "GET /api/photo/1/thumb HTTP/1.1\r\nCookie: ",
            "POST /api/action/switch HTTP/1.1\r\n"
            "Content-Length: 100000000\r\n\r\n{",
            "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n" };
        int answeredOrClosed = 0;
        // i % 5 picks the start and i % 4 the treatment: 0 replaces the bytes with 1 to 3999
        // random bytes, 1 adds a long header line, 2 holds the connection open half-sent, 3 sends
        // the start as it is. As 5 and 4 share no factor, every start meets every treatment; i = 6
        // sends the login start and holds it.
        for (int i = 0; i < 120; ++i) {
            const int fd = connectLoopback(port);
            if (fd < 0)
                continue;
            QByteArray bytes = starts[i % 5];
            const int kind = i % 4;
            if (kind == 0) { // random bytes
                QByteArray noise(int(random.bounded(1, 4000)), Qt::Uninitialized);
                for (char& c : noise)
                    c = char(random.bounded(256));
                bytes = noise;
            } else if (kind == 1) { // a long header line
                bytes += "X-" + QByteArray(int(random.bounded(1000, 400000)), 'h');
            }
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            // kind 2 comes up for i = 2, 6, ..., 118, 30 times in all, so all 30 are held and the
            // cap of 40 is never reached.
            if (kind == 2 && held.size() < 40) { // half-sent, held open
                held.push_back(fd);
                continue;
            }
            ::shutdown(fd, SHUT_WR);
            bool closed = false;
            receive(fd, 3000, false, &closed);
            // Only connections the console closed within those 3000 ms are counted.
            answeredOrClosed += closed ? 1 : 0;
            ::close(fd);
        }
        // The held ones are cut off by the console within its deadline.
        int cut = 0;
        for (const int fd : held) {
            bool closed = false;
            receive(fd, 3000, false, &closed);
            cut += closed ? 1 : 0;
            ::close(fd);
        }
        return std::make_tuple(answeredOrClosed, cut, int(held.size()));
    });
    EXPECT_EQ(sendPhoto(QStringLiteral("IMG_0009.jpg"), makeJpeg(800, 600)), SendStatus::Ok);
    // Pumps until the hostile thread has finished, so the console keeps serving on this thread
    // meanwhile.
    ASSERT_TRUE(pumpUntil(
        [&] { return hostile.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60)));
    const auto [answered, cut, held] = hostile.get();
    // Every connection that was not held was answered or closed, and every held one was cut off.
    EXPECT_EQ(answered, 120 - held);
    EXPECT_EQ(cut, held);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("save/IMG_0009.jpg"))));
    EXPECT_EQ(request("GET", "/").status, 200);
    EXPECT_EQ(login().cookie.isEmpty(), false);
}

TEST_F(WebConsoleTest, HttpsWhenACertificateAndAKeyAreGiven)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    QProcess make;
    make.start(openssl,
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1" });
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    ConsoleSettings settings;
    settings.certificateFile = path(QStringLiteral("cert.pem"));
    settings.privateKeyFile = path(QStringLiteral("missing.pem"));
    CWebConsole broken(*m_station, settings, m_key);
    // A missing private key fails Listen, and the error names the file.
    EXPECT_FALSE(broken.Listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(broken.errorText().contains(QStringLiteral("missing.pem")));

    settings.privateKeyFile = path(QStringLiteral("key.pem"));
    CWebConsole secure(*m_station, settings, m_key);
    ASSERT_TRUE(secure.Listen(QHostAddress::LocalHost, 0)) << secure.errorText().toStdString();
    EXPECT_TRUE(secure.https());
    EXPECT_TRUE(secure.UrlFor(QStringLiteral("127.0.0.1")).startsWith(QStringLiteral("https://")));

    QSslSocket client;
    // The certificate is self-signed, so the client skips verification.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), secure.port());
    ASSERT_TRUE(pumpUntil([&] { return client.isEncrypted(); }, std::chrono::seconds(10)))
        << client.errorString().toStdString();
    const QByteArray body
        = QJsonDocument(QJsonObject { { "key", QString::fromLatin1(m_key) } }).toJson();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(secure.port());
    // The login is written by hand over TLS, with an https origin matching the host and port.
    client.write("POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: https://" + host
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body);
    QByteArray reply;
    ASSERT_TRUE(pumpUntil(
        [&] {
            reply += client.readAll();
            // Waits for both the end of the head and the token in the body, so the parsed reply
            // has its body.
            return reply.contains("\r\n\r\n") && reply.contains("csrf");
        },
        std::chrono::seconds(10)))
        << reply.toStdString();
    const HttpReply parsed = parseReply(reply, false);
    EXPECT_EQ(parsed.status, 200);
    // Over HTTPS the session cookie carries the Secure attribute.
    EXPECT_TRUE(parsed.header("Set-Cookie").contains("; Secure"));
}

TEST_F(WebConsoleTest, StartsAsSetAndNeverOnTheStationsOwnPort)
{
    // The fixture's console is dropped, so only consoles made by StartWebConsole are in play.
    m_console.reset();
    QString error;
    WriteSettingsValue(QStringLiteral("Console"), QStringLiteral("Port"), QStringLiteral("0"));
    EXPECT_EQ(StartWebConsole(*m_station, &error), nullptr);
    // Port 0 means the console is off: no console and no error.
    EXPECT_TRUE(error.isEmpty()); // off, not failed

    WriteSettingsValue(QStringLiteral("Console"), QStringLiteral("Port"), QString::number(m_port));
    EXPECT_EQ(StartWebConsole(*m_station, &error), nullptr);
    // A console port equal to the station's port is refused with an error saying so.
    EXPECT_TRUE(error.contains(QStringLiteral("station's own port"))) << error.toStdString();
    startServer();
    // The station can still listen on its own port afterwards.
    EXPECT_EQ(m_station->server().WaitForListenerStatus(10000).state, ListenerState::Listening);
}

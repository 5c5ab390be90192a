/*
 * Serves the station's web console over HTTP or HTTPS: the page's files, JSON login and actions,
 * photo thumbnails, Prometheus metrics, and a WebSocket that pushes station changes to logged-in
 * viewers. Listen wraps the listening socket so that each accepted connection is counted and given
 * timers before the HTTP server reads it. A login checks the access key under the throttle and
 * hands out a session cookie and a CSRF token; later requests find their session by cookie, and
 * those that change state also need that token and a same-origin request. Photos are scaled on a
 * two-thread pool and answered later through saved responders, while station events reach viewers
 * through broadcast, progress messages coalesced by a timer.
 */
#include "WebConsole.h"

#include "ConsoleJson.h"
#include "ConsoleKey.h"
#include "console/Metrics.h"
#include "core/ClientStates.h"
#include "core/OperationLog.h"
#include "platform/LocalAddresses.h"
#include "server/Station.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <functional>

namespace {

const QByteArray kSessionCookie = QByteArrayLiteral("vtc_session");
const QByteArray kCsrfHeader = QByteArrayLiteral("x-csrf-token");
constexpr qsizetype kMaxBodyBytes = 16 * 1024;
// Bytes queued to one viewer's socket before that viewer is aborted.
constexpr qint64 kMaxViewerBacklog = 8 * 1024 * 1024;
constexpr int kProgressIntervalMs = 50; // at most 20 progress messages a second
constexpr int kStatusIntervalMs = 2000;
// Cap on photo replies waiting for the pool, across all photos.
constexpr int kMaxPendingReplies = 256;

using Status = QHttpServerResponse::StatusCode;

// The first value of a header, its name compared without case; several Cookie headers are
// joined as one.
QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name)
{
    QByteArray value;
    for (const auto& [key, text] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Only Cookie headers are joined; any other name returns its first match.
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            return text;
        // Two Cookie headers "a=1" and "b=2" become "a=1; b=2", as a single header would carry
        // them.
        value += (value.isEmpty() ? QByteArray() : QByteArrayLiteral("; ")) + text;
    }
    return value;
}

QByteArray cookieValue(const QByteArray& cookieHeader, const QByteArray& name)
{
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype eq = pair.indexOf('=');
        // The name must match exactly, case included, before the first '='; a part starting with
        // '=' is skipped and the first match wins.
        if (eq > 0 && pair.left(eq) == name)
            return pair.mid(eq + 1);
    }
    return {};
}

QHttpServerResponse jsonResponse(const QJsonObject& object, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
        QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse errorResponse(Status status, const QString& text)
{
    return jsonResponse(QJsonObject { { QStringLiteral("error"), text } }, status);
}

// A reply written through a responder: the headers afterRequest gives the others.
void writeReply(QHttpServerResponder& responder, const QByteArray& mimeType, const QByteArray& body,
    QHttpServerResponder::StatusCode status)
{
    // Replies written through a responder do not pass through afterRequest, so the security
    // headers are set here.
    responder.write(body,
        { { "Content-Type", mimeType }, { "Cache-Control", "no-store" },
            { "X-Content-Type-Options", "nosniff" }, { "X-Frame-Options", "DENY" },
            { "Referrer-Policy", "no-referrer" },
            { "Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'" } },
        status);
}

void writeError(
    QHttpServerResponder& responder, QHttpServerResponder::StatusCode status, const QString& text)
{
    writeReply(responder, "application/json",
        QJsonDocument(QJsonObject { { QStringLiteral("error"), text } })
            .toJson(QJsonDocument::Compact),
        status);
}

quint64 pendingKey(quint64 id, CConsolePhotoCache::Kind kind)
{
    // One key per photo and size: id 7 gives 14 for its thumbnail and 15 for its preview.
    return id * 2 + (kind == CConsolePhotoCache::Kind::Preview ? 1 : 0);
}

// A record id as the page sends it: decimal digits only.
quint64 photoId(const QString& text)
{
    // Twenty digits is the length of the largest quint64; 0 stands for no photo, which the caller
    // answers with 404.
    if (text.isEmpty() || text.size() > 20)
        return 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    // Twenty digits beyond the quint64 range fail to convert and give 0.
    const quint64 id = text.toULongLong(&ok);
    return ok ? id : 0;
}

// The viewer's address as the log names it: an IPv4 peer of a dual-stack listener in dotted form.
QString viewerAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// A server of either kind that hands each accepted connection to a guard first, and closes
// connections beyond the limit at once.
template <class Server> class CGuardedServer : public Server {
public:
    std::function<bool(QTcpSocket*)> m_admit;

    QTcpSocket* nextPendingConnection() override
    {
        // Drains the pending connections, aborting each one the guard refuses, and returns the
        // first admitted one or nullptr.
        while (QTcpSocket* socket = Server::nextPendingConnection()) {
            if (m_admit(socket))
                return socket;
            socket->abort();
            socket->deleteLater();
        }
        return nullptr;
    }
};

// A route that matches only when its path does and the request passes a check of its own.
class CViewerUpgradeRule : public QHttpServerRouterRule {
public:
    CViewerUpgradeRule(const QString& path, QHttpServerRequest::Methods methods,
        std::function<bool(const QHttpServerRequest&)> admit, RouterHandler handler)
        : QHttpServerRouterRule(path, methods, std::move(handler))
        , m_admit(std::move(admit))
    {
    }

protected:
    bool matches(const QHttpServerRequest& request, QRegularExpressionMatch* match) const override
    {
        // The path and method must match and the extra check must pass; otherwise routing falls
        // through to the missing handler.
        return QHttpServerRouterRule::matches(request, match) && m_admit(request);
    }

private:
    std::function<bool(const QHttpServerRequest&)> m_admit;
};

std::optional<QSslConfiguration> loadTls(const ConsoleSettings& settings, QString* error)
{
    const QList<QSslCertificate> chain
        = QSslCertificate::fromPath(settings.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(settings.certificateFile);
        return std::nullopt;
    }
    QFile keyFile(settings.privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the private key %1").arg(settings.privateKeyFile);
        return std::nullopt;
    }
    // Reads at most 1 MiB of the key file.
    const QByteArray pem = keyFile.read(1024 * 1024);
    QSslKey key;
    // Tries RSA, then EC, then opaque, and keeps the first key that parses.
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Opaque }) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no PEM private key in %1").arg(settings.privateKeyFile);
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Clients present no certificate, and only TLS 1.2 or later is spoken.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace

CWebConsole::CWebConsole(
    CStation& station, const ConsoleSettings& settings, const QByteArray& key, QObject* parent)
    : QObject(parent)
    , m_station(station)
    , m_settings(settings)
    , m_key(key)
{
    m_clock.start();
    // At most two photos are scaled at once.
    m_pool.setMaxThreadCount(2);
    addRoutes();
    connect(&m_server, &QAbstractHttpServer::newWebSocketConnection, this,
        &CWebConsole::onNewWebSocket);

    // Single shot: a burst of progress events starts it only once.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CWebConsole::flushProgress);
    m_statusTimer.setInterval(kStatusIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &CWebConsole::onStatusTick);
    m_statusTimer.start();

    // Subscribed last, once the timers that onStationEvent relies on are set up.
    m_observer = std::make_unique<CPostedObserver>(
        this, [this](const StationEvent& event) { onStationEvent(event); });
    m_subscription = std::make_unique<CStationSubscription>(station.events(), m_observer.get());
}

CWebConsole::~CWebConsole()
{
    // Unsubscribes first, so no station event arrives while the rest is torn down.
    m_subscription.reset();
    // The pool's tasks post their results to this object.
    m_pool.clear();
    m_pool.waitForDone();
    std::vector<Viewer> viewers;
    // Swapped out, so the destroyed handlers that erase from m_viewers find an empty list while
    // the sockets are deleted here.
    viewers.swap(m_viewers);
    for (Viewer& viewer : viewers) {
        if (viewer.socket)
            viewer.socket->abort();
        delete viewer.socket.data();
    }
}

void CWebConsole::setRequestDeadlines(int requestMs, int idleMs)
{
    m_requestDeadlineMs = requestMs;
    m_idleMs = idleMs;
}

bool CWebConsole::Listen(const QHostAddress& address, quint16 port)
{
    // Above kMaxConnections the guarded server aborts the socket; an admitted one gets its timers
    // before the HTTP server reads it.
    auto admit = [this](QTcpSocket* socket) {
        if (*m_connections >= kMaxConnections)
            return false;
        guardConnection(socket);
        return true;
    };
    QTcpServer* server = nullptr;
    if (m_settings.https()) {
        // A certificate or key that cannot be loaded leaves the reason in m_error, and nothing
        // listens.
        const std::optional<QSslConfiguration> tls = loadTls(m_settings, &m_error);
        if (!tls)
            return false;
        auto* sslServer = new CGuardedServer<QSslServer>();
        sslServer->setSslConfiguration(*tls);
        // A TLS handshake gets the same deadline as a request.
        sslServer->setHandshakeTimeout(m_requestDeadlineMs);
        sslServer->m_admit = admit;
        server = sslServer;
        m_https = true;
    } else {
        auto* tcpServer = new CGuardedServer<QTcpServer>();
        tcpServer->m_admit = admit;
        server = tcpServer;
    }
    if (!server->listen(address, port)) {
        m_error = server->errorString();
        delete server;
        // Reset so that UrlFor names no https for a server that is not listening.
        m_https = false;
        return false;
    }
    // The port actually bound is kept for the URLs.
    m_port = server->serverPort();
    m_listener = server;
    // From here on the HTTP server takes its connections from this listener.
    m_server.bind(server);
    return true;
}

QString CWebConsole::UrlFor(const QString& host) const
{
    QUrl url;
    url.setScheme(m_https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url.toString();
}

QString CWebConsole::LoginUrlFor(const QString& host) const
{
    // The key travels in the URL's fragment, which browsers do not send to the server.
    return UrlFor(host) + QStringLiteral("#key=") + QString::fromLatin1(m_key);
}

// Each connection is cut off when a request stays half-sent past the deadline, when it sends
// more than a request may hold before it is answered, or when it sits idle; a connection
// handed over to the WebSocket server leaves the guard (the HTTP server disconnects every
// signal of the socket then).
void CWebConsole::guardConnection(QTcpSocket* socket)
{
    // Counted here and uncounted when the socket is destroyed.
    ++*m_connections;
    // The count outlives the console: its sockets may go after it.
    connect(socket, &QObject::destroyed, [count = m_connections] { --*count; });
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto pendingBytes = std::make_shared<qint64>(0);
    auto reading = std::make_shared<QMetaObject::Connection>();
    *reading
        = connect(socket, &QTcpSocket::readyRead, deadline, [this, socket, deadline, pendingBytes] {
              *pendingBytes += socket->bytesAvailable();
              // Past kMaxRequestBytes unanswered, the connection is aborted from the event loop
              // rather than inside its own signal.
              if (*pendingBytes > kMaxRequestBytes) {
                  QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
                  return;
              }
              // The first bytes of a request swap the idle deadline for the request deadline;
              // further bytes do not extend it, so the whole request must arrive within
              // m_requestDeadlineMs.
              if (deadline->interval() != m_requestDeadlineMs || !deadline->isActive())
                  deadline->start(m_requestDeadlineMs);
          });
    // A reply being written ends the request: the byte count starts over and the idle deadline
    // runs from the last write.
    connect(socket, &QTcpSocket::bytesWritten, deadline, [this, deadline, pendingBytes] {
        *pendingBytes = 0;
        deadline->start(m_idleMs);
    });
    // Handing the socket to the WebSocket server disconnects the readyRead connection, so the
    // timer no longer aborts it.
    connect(deadline, &QTimer::timeout, socket, [socket, reading] {
        if (*reading) // still the HTTP server's
            socket->abort();
    });
    // A connection that sends nothing at all is cut off at the request deadline.
    deadline->start(m_requestDeadlineMs);
}

QByteArray CWebConsole::sessionCookie(const QByteArray& id, int maxAgeSeconds) const
{
    // An empty id with Max-Age 0, as logout sends, deletes the cookie in the browser.
    QByteArray cookie = kSessionCookie + '=' + id
        + QByteArrayLiteral("; HttpOnly; SameSite=Strict; Path=/; Max-Age=")
        + QByteArray::number(maxAgeSeconds);
    // Secure is added only under HTTPS, so the cookie also works over plain HTTP.
    if (m_https)
        cookie += QByteArrayLiteral("; Secure");
    return cookie;
}

const CConsoleSessions::Session* CWebConsole::viewerSession(const QHttpServerRequest& request)
{
    const QByteArray id = cookieValue(headerValue(request, "cookie"), kSessionCookie);
    // A missing cookie gives an empty id, which Find rejects; a found session has its use time
    // renewed.
    return m_sessions.Find(id, nowMs());
}

// A request from the console's own page: its Origin names the host it was sent to, or the
// browser says it is same-origin. Requests without either are not taken: every browser sends
// Origin with a POST.
bool CWebConsole::sameOrigin(const QHttpServerRequest& request) const
{
    const QByteArray origin = headerValue(request, "origin");
    const QByteArray host = headerValue(request, "host");
    if (!origin.isEmpty()) {
        // An Origin of "null" is refused, as is any Origin without a Host to compare it with.
        if (host.isEmpty() || origin == "null")
            return false;
        const QByteArray expected = (m_https ? QByteArrayLiteral("https://") : "http://") + host;
        return origin.compare(expected, Qt::CaseInsensitive) == 0;
    }
    // Without Origin, only the browser's Sec-Fetch-Site header can vouch for the request.
    return headerValue(request, "sec-fetch-site") == "same-origin";
}

QHttpServerResponse CWebConsole::pageFile(const QString& resource, const QByteArray& mimeType) const
{
    // The page's files come from the Qt resource tree under ":/console/".
    QFile file(QStringLiteral(":/console/") + resource);
    if (!file.open(QIODevice::ReadOnly))
        return QHttpServerResponse(Status::NotFound);
    return QHttpServerResponse(mimeType, file.readAll());
}

void CWebConsole::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    m_server.route(QStringLiteral("/"), Method::Get,
        [this] { return pageFile(QStringLiteral("index.html"), "text/html; charset=utf-8"); });
    m_server.route(QStringLiteral("/console.js"), Method::Get, [this] {
        return pageFile(QStringLiteral("console.js"), "text/javascript; charset=utf-8");
    });
    m_server.route(QStringLiteral("/console.css"), Method::Get,
        [this] { return pageFile(QStringLiteral("console.css"), "text/css; charset=utf-8"); });
    m_server.route(QStringLiteral("/api/login"), Method::Post,
        [this](const QHttpServerRequest& request) { return login(request); });
    m_server.route(QStringLiteral("/api/logout"), Method::Post,
        [this](const QHttpServerRequest& request) { return logout(request); });
    m_server.route(
        QStringLiteral("/api/snapshot"), Method::Get, [this](const QHttpServerRequest& request) {
            if (!viewerSession(request))
                return errorResponse(Status::Unauthorized, QStringLiteral("请先登录"));
            // The snapshot needs a session but no CSRF token, since it changes nothing.
            return jsonResponse(SnapshotJson(m_station, m_settings.printStuckMinutes));
        });
    m_server.route(QStringLiteral("/api/action/<arg>"), Method::Post,
        [this](const QString& name, const QHttpServerRequest& request) {
            return action(name, request);
        });
    m_server.route(QStringLiteral("/api/photo/<arg>/<arg>"), Method::Get,
        [this](const QString& id, const QString& what, const QHttpServerRequest& request,
            QHttpServerResponder&& responder) { photo(id, what, request, std::move(responder)); });
    // The HTTP server hands a WebSocket upgrade over only when a route takes it, and the route
    // takes only a logged-in viewer's upgrade from the console's own page (anything else gets
    // the 404 of a missing route and is closed, never a handshake). The route itself answers
    // nothing: the WebSocket server answers the handshake.
    m_server.route<CViewerUpgradeRule>(
        QStringLiteral("/ws"), Method::Get,
        [this](const QHttpServerRequest& request) {
            // Checked in the order upgrade header, origin, session, viewer count; a failed check
            // leaves the request unmatched.
            return headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0
                && sameOrigin(request) && viewerSession(request)
                && int(m_viewers.size()) < kMaxViewers;
        },
        [](const QHttpServerRequest&, QHttpServerResponder&&) {});
    m_server.route(QStringLiteral("/metrics"), Method::Get,
        [this](const QHttpServerRequest& request) { return metrics(request); });

    // Sets its own headers because it answers through the responder, which afterRequest does not
    // see.
    m_server.setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        responder.write(QByteArrayLiteral("{\"error\":\"not found\"}"),
            { { "Content-Type", "application/json" }, { "Cache-Control", "no-store" },
                { "X-Content-Type-Options", "nosniff" } },
            QHttpServerResponder::StatusCode::NotFound);
    });

    // Applies to every returned response and overwrites any header of the same name; the policy
    // lets only the console's own scripts, styles and connections load.
    m_server.afterRequest([](QHttpServerResponse&& response) {
        response.setHeader("X-Content-Type-Options", "nosniff");
        response.setHeader("X-Frame-Options", "DENY");
        response.setHeader("Referrer-Policy", "no-referrer");
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        return std::move(response);
    });
}

QHttpServerResponse CWebConsole::login(const QHttpServerRequest& request)
{
    if (!sameOrigin(request))
        return errorResponse(Status::Forbidden, QStringLiteral("来源不符"));
    const QString address = viewerAddress(request.remoteAddress());
    // Asked before the key is read: a waiting address gets 429 with the wait rounded up to whole
    // seconds, so 1500 ms gives 2.
    if (const qint64 wait = m_throttle.WaitMs(address, nowMs()); wait > 0) {
        QHttpServerResponse response = errorResponse(Status::TooManyRequests,
            QStringLiteral("尝试过于频繁，请 %1 秒后再试").arg((wait + 999) / 1000));
        response.setHeader("Retry-After", QByteArray::number((wait + 999) / 1000));
        return response;
    }
    const QByteArray body = request.body();
    // A body over 16 KiB is read as an empty object, so it fails as a wrong key and counts as a
    // failure.
    const QJsonObject json
        = body.size() <= kMaxBodyBytes ? QJsonDocument::fromJson(body).object() : QJsonObject();
    const QByteArray given = json.value(QStringLiteral("key")).toString().toUtf8();
    // An empty console key refuses every login.
    if (m_key.isEmpty() || !SecretsEqual(given, m_key)) {
        m_throttle.Failed(address, nowMs());
        return errorResponse(Status::Forbidden, QStringLiteral("访问密钥不正确"));
    }
    // A right key clears the address's failures.
    m_throttle.Succeeded(address);
    const CConsoleSessions::Session session = m_sessions.Create(address, nowMs());
    WriteOperationLog(QStringLiteral("网页控制台登录:") + address);
    QHttpServerResponse response = jsonResponse(
        QJsonObject { { QStringLiteral("csrf"), QString::fromLatin1(session.csrfToken) } });
    // The cookie lives as long as the idle lifetime: 43200 seconds.
    response.setHeader(
        "Set-Cookie", sessionCookie(session.id, int(CConsoleSessions::kIdleLifetimeMs / 1000)));
    return response;
}

QHttpServerResponse CWebConsole::logout(const QHttpServerRequest& request)
{
    if (!sameOrigin(request))
        return errorResponse(Status::Forbidden, QStringLiteral("来源不符"));
    // Only a request carrying the session's CSRF token ends the session; otherwise just the
    // browser's cookie is cleared.
    if (const CConsoleSessions::Session* session = viewerSession(request)) {
        if (SecretsEqual(headerValue(request, kCsrfHeader), session->csrfToken)) {
            // Copied because Remove invalidates the session pointer, which points into the session
            // table.
            const QByteArray id = session->id;
            m_sessions.Remove(id);
            // Each WebSocket opened under this session is closed as well.
            for (Viewer& viewer : m_viewers) {
                if (viewer.sessionId == id && viewer.socket)
                    viewer.socket->close();
            }
        }
    }
    QHttpServerResponse response = jsonResponse(QJsonObject { { QStringLiteral("ok"), true } });
    // Answers ok and clears the cookie even when no session was ended.
    response.setHeader("Set-Cookie", sessionCookie("", 0));
    return response;
}

QHttpServerResponse CWebConsole::action(const QString& name, const QHttpServerRequest& request)
{
    if (!sameOrigin(request))
        return errorResponse(Status::Forbidden, QStringLiteral("来源不符"));
    const CConsoleSessions::Session* session = viewerSession(request);
    if (!session)
        return errorResponse(Status::Unauthorized, QStringLiteral("请先登录"));
    // Each action needs same origin, a live session and that session's CSRF token, checked in that
    // order.
    if (!SecretsEqual(headerValue(request, kCsrfHeader), session->csrfToken))
        return errorResponse(Status::Forbidden, QStringLiteral("请求缺少有效的令牌"));
    // The viewer's login address, for the log lines below.
    const QString viewer = session->address;
    const QByteArray body = request.body();
    if (body.size() > kMaxBodyBytes)
        return errorResponse(Status::PayloadTooLarge, QStringLiteral("请求过大"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty body is allowed and read as an empty object; any other body must be a JSON object.
    if (!body.isEmpty() && !document.isObject())
        return errorResponse(Status::BadRequest, QStringLiteral("请求格式不正确"));
    const QJsonObject json = document.object();
    const auto text
        = [&json](const char* key) { return json.value(QLatin1String(key)).toString(); };
    const auto done = [this] {
        return jsonResponse(QJsonObject { { QStringLiteral("ok"), true },
            { QStringLiteral("station"), StationJson(m_station) } });
    };

    if (name == QLatin1String("switch")) {
        const QJsonValue on = json.value(QStringLiteral("on"));
        // Only a JSON boolean is taken; the text "true" is a bad request.
        if (!on.isBool())
            return errorResponse(Status::BadRequest, QStringLiteral("请求格式不正确"));
        if (on.toBool())
            m_station.TurnOn();
        else
            m_station.TurnOff();
        return done();
    }
    if (name == QLatin1String("client-state")) {
        // A missing or non-numeric key gives 0, which is answered as a client no longer listed.
        const quint64 key = text("key").toULongLong();
        const QString state = text("state");
        // Only the two states the console offers are taken.
        if (state != ClientState::Receive && state != ClientState::Refuse)
            return errorResponse(Status::BadRequest, QStringLiteral("状态只能是接收或拒收"));
        const ClientRecord row = m_station.clients().Row(key);
        if (key == 0 || row.key == 0 || !m_station.SetClientState(key, state))
            return errorResponse(Status::Conflict, QStringLiteral("该客户端已不在列表中"));
        WriteOperationLog(QStringLiteral("网页控制台:%1%2 (%3)")
                              .arg(state == ClientState::Refuse ? QStringLiteral("拒收客户端:")
                                                                : QStringLiteral("接收客户端:"),
                                  row.address, viewer));
        return done();
    }
    if (name == QLatin1String("admit")) {
        const QString address = text("address");
        // The address must be blocked at the time; otherwise the answer is 409.
        if (!m_station.clients().IsBlocked(address) || !m_station.AdmitAddress(address))
            return errorResponse(Status::Conflict, QStringLiteral("该地址不在拒收列表中"));
        WriteOperationLog(QStringLiteral("网页控制台:接收客户端:%1 (%2)").arg(address, viewer));
        return done();
    }
    if (name == QLatin1String("cut-off")) {
        m_station.CutOffClient();
        return done();
    }
    if (name == QLatin1String("port") || name == QLatin1String("rate")) {
        const bool port = name == QLatin1String("port");
        const QString value = text("text");
        // Text over 64 characters is refused before the station parses it.
        if (value.size() > 64)
            return errorResponse(Status::BadRequest, QStringLiteral("输入过长"));
        const bool applied = port ? m_station.ApplyPortText(value) : m_station.ApplyRateText(value);
        if (!applied) {
            // A value the station rejects gets 422 together with the station's current state.
            return jsonResponse(QJsonObject { { QStringLiteral("error"),
                                                  port ? QStringLiteral("端口无效，仍为当前端口")
                                                       : QStringLiteral("速率无效，仍为当前速率") },
                                    { QStringLiteral("station"), StationJson(m_station) } },
                Status::UnprocessableEntity);
        }
        return done();
    }
    if (name == QLatin1String("listen-address")) {
        const QString address = text("address");
        // An empty address skips the local check and goes to the station as is; any other must be
        // one of this machine's IPv4 addresses.
        if (!address.isEmpty() && !vt::LocalIPv4Addresses().contains(address))
            return errorResponse(Status::BadRequest, QStringLiteral("不是本机地址"));
        if (!m_station.ChooseListenAddress(address))
            return errorResponse(Status::Conflict, QStringLiteral("请先断开连接再选择地址"));
        return done();
    }
    // Unknown action names get 404.
    return errorResponse(Status::NotFound, QStringLiteral("没有这个操作"));
}

void CWebConsole::photo(const QString& id, const QString& what, const QHttpServerRequest& request,
    QHttpServerResponder&& responder)
{
    using Code = QHttpServerResponder::StatusCode;
    // Photos need a session but no CSRF token.
    if (!viewerSession(request))
        return writeError(responder, Code::Unauthorized, QStringLiteral("请先登录"));
    const quint64 number = photoId(id);
    const CStationRecord::Photo known
        = number ? m_station.record().photo(number) : CStationRecord::Photo();
    if (known.id == 0)
        return writeError(responder, Code::NotFound, QStringLiteral("没有这张照片"));
    // "info" is answered at once; only thumb and preview may need scaling.
    if (what == QLatin1String("info")) {
        return writeReply(responder, "application/json",
            QJsonDocument(m_photos.Info(known)).toJson(QJsonDocument::Compact), Code::Ok);
    }
    PhotoKind kind = PhotoKind::Thumbnail;
    if (what == QLatin1String("preview"))
        kind = PhotoKind::Preview;
    else if (what != QLatin1String("thumb"))
        return writeError(responder, Code::NotFound, QStringLiteral("没有这张照片"));
    const QByteArray cached = m_photos.Cached(known.id, kind);
    if (!cached.isEmpty())
        return writeReply(responder, "image/jpeg", cached, Code::Ok);
    // With 256 replies already waiting, a further request gets 503 instead of a place in the
    // queue.
    if (m_pendingReplies >= kMaxPendingReplies)
        return writeError(responder, Code::ServiceUnavailable, QStringLiteral("请稍后再试"));
    // Answered once the pool has the JPEG: no photo is decoded on the station's thread.
    QTcpSocket* socket = responder.socket();
    // Requests for the same photo and size share one list, answered together when its scaling
    // ends; the socket is taken before the responder is moved, so a hang-up can be seen later.
    m_pendingPhotos[pendingKey(known.id, kind)].append(
        PendingReply { socket, std::make_shared<QHttpServerResponder>(std::move(responder)) });
    ++m_pendingReplies;
    scalePhoto(known, kind);
}

void CWebConsole::scalePhoto(const CStationRecord::Photo& photo, PhotoKind kind)
{
    const quint64 key = pendingKey(photo.id, kind);
    if (m_scaling.contains(key))
        return; // under way for an earlier reply
    // Marked in flight, so a later request for the same key waits for this result.
    m_scaling.insert(key);
    const QString path = photo.path;
    const quint64 id = photo.id;
    // The task captures copies of the path and id, not the record, and posts its JPEG back to this
    // object's thread.
    m_pool.start([this, path, id, kind] {
        QSize pixelSize;
        const QByteArray jpeg = CConsolePhotoCache::ScaledJpeg(path, kind, &pixelSize);
        QMetaObject::invokeMethod(
            this, [this, id, kind, jpeg, pixelSize] { onPhotoScaled(id, kind, jpeg, pixelSize); },
            Qt::QueuedConnection);
    });
}

void CWebConsole::onPhotoScaled(quint64 id, PhotoKind kind, const QByteArray& jpeg, QSize pixelSize)
{
    using Code = QHttpServerResponder::StatusCode;
    const quint64 key = pendingKey(id, kind);
    m_scaling.remove(key);
    // An empty JPEG is not cached, so a later request scales again.
    if (!jpeg.isEmpty())
        m_photos.Store(id, kind, jpeg, pixelSize);
    const QList<PendingReply> replies = m_pendingPhotos.take(key);
    // Each taken reply frees one of the kMaxPendingReplies places, answered or not.
    m_pendingReplies -= int(replies.size());
    for (const PendingReply& reply : replies) {
        if (!reply.socket)
            continue; // the viewer hung up meanwhile
        // A failed scaling answers 404 to every waiting reply.
        if (jpeg.isEmpty())
            writeError(*reply.responder, Code::NotFound, QStringLiteral("照片无法读取"));
        else
            writeReply(*reply.responder, "image/jpeg", jpeg, Code::Ok);
    }
}

// The monitoring engine sends the console's key as a bearer token.
QHttpServerResponse CWebConsole::metrics(const QHttpServerRequest& request)
{
    const QByteArray authorization = headerValue(request, "authorization");
    const QByteArray prefix = QByteArrayLiteral("Bearer ");
    // The token after "Bearer ", trimmed, must equal the console's key; an empty key refuses every
    // request.
    const bool allowed = !m_key.isEmpty() && authorization.startsWith(prefix)
        && SecretsEqual(authorization.mid(prefix.size()).trimmed(), m_key);
    if (!allowed) {
        QHttpServerResponse response(QByteArrayLiteral("text/plain"),
            QByteArrayLiteral("unauthorized\n"), Status::Unauthorized);
        response.setHeader("WWW-Authenticate", "Bearer");
        return response;
    }
    // The same content type as kMetricsContentType.
    return QHttpServerResponse(
        QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), MetricsText(m_station));
}

// The /ws route let only a logged-in viewer of the console's own page through; checked again
// here, where the socket's session is taken note of (a logout or an expiry closes it).
void CWebConsole::onNewWebSocket()
{
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server.nextPendingWebSocketConnection();
        if (!socket)
            continue;
        const QNetworkRequest handshake = socket->request();
        const QByteArray host = handshake.rawHeader("Host");
        const QByteArray expectedOrigin
            = (m_https ? QByteArrayLiteral("https://") : "http://") + host;
        const QByteArray id = cookieValue(handshake.rawHeader("Cookie"), kSessionCookie);
        // The handshake must be for /ws, carry a Host, an Origin equal to the scheme plus that
        // Host and a live session cookie, and the viewer count must be below kMaxViewers.
        const bool allowed = handshake.url().path() == QLatin1String("/ws") && !host.isEmpty()
            && socket->origin().toUtf8().compare(expectedOrigin, Qt::CaseInsensitive) == 0
            && m_sessions.Find(id, nowMs()) && int(m_viewers.size()) < kMaxViewers;
        // Taken or refused, the socket now belongs to this object and deletes itself once it
        // disconnects.
        QWebSocket* raw = socket.release();
        raw->setParent(this);
        connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
        if (!allowed) {
            // A refused socket gets a policy-violation close and is deleted after it disconnects.
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }
        // On destruction the viewer list drops this socket and any whose pointer is already null.
        connect(raw, &QObject::destroyed, this, [this, raw] {
            std::erase_if(m_viewers, [raw](const Viewer& viewer) {
                return !viewer.socket || viewer.socket.data() == raw;
            });
        });
        // The page says nothing over the socket; whatever it sends is dropped unread.
        raw->setMaxAllowedIncomingMessageSize(4096);
        raw->setMaxAllowedIncomingFrameSize(4096);
        // The session id is kept, so a logout or expiry can close this socket.
        m_viewers.push_back(Viewer { raw, id });
        // The first message is the whole snapshot; later ones are events and status updates.
        QJsonObject message { { QStringLiteral("type"), QStringLiteral("snapshot") },
            { QStringLiteral("state"), SnapshotJson(m_station, m_settings.printStuckMinutes) } };
        raw->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
}

void CWebConsole::broadcast(const QJsonObject& message)
{
    if (m_viewers.empty())
        return;
    // Serialised once for all viewers.
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (Viewer& viewer : m_viewers) {
        if (!viewer.socket)
            continue;
        // A viewer that stops reading is let go rather than buffered without end.
        if (viewer.socket->bytesToWrite() > kMaxViewerBacklog) {
            viewer.socket->abort();
            continue;
        }
        viewer.socket->sendTextMessage(text);
    }
}

void CWebConsole::onStationEvent(const StationEvent& event)
{
    // Nothing is built while no viewer listens; progress arriving then is not kept.
    if (m_viewers.empty())
        return;
    QJsonObject message = EventJson(event, m_station, m_settings.printStuckMinutes);
    message.insert(QStringLiteral("type"), QStringLiteral("event"));
    if (event.kind == StationEventKind::Progress) {
        // The latest progress only, at most every kProgressIntervalMs.
        m_pendingProgress = message;
        // Only an idle timer is started, so the first progress of a burst goes out within
        // kProgressIntervalMs and later ones just replace the pending message.
        if (!m_progressTimer.isActive())
            m_progressTimer.start();
        return;
    }
    // A photo's end discards pending progress, so no stale progress message follows its result.
    if (event.kind == StationEventKind::PhotoSaved || event.kind == StationEventKind::PhotoFailed)
        m_pendingProgress.reset();
    if (event.kind == StationEventKind::PhotoSaved) {
        // The viewers will ask for its thumbnail at once: it is made while they are told.
        const CStationRecord::Snapshot record = m_station.record().snapshot();
        // Searched from the end, so the latest record with this path is taken.
        for (auto it = record.photos.crbegin(); it != record.photos.crend(); ++it) {
            if (it->path == event.path) {
                scalePhoto(*it, PhotoKind::Thumbnail);
                break;
            }
        }
    }
    broadcast(message);
}

void CWebConsole::flushProgress()
{
    if (!m_pendingProgress)
        return;
    const QJsonObject message = *m_pendingProgress;
    m_pendingProgress.reset();
    broadcast(message);
}

void CWebConsole::onStatusTick()
{
    // Expired sessions go first; Find then renews the session of each open viewer, so an open
    // socket keeps its session from idling out.
    m_sessions.DropExpired(nowMs());
    for (Viewer& viewer : m_viewers) {
        // A viewer whose session is gone, by logout or expiry, is closed.
        if (viewer.socket && !m_sessions.Find(viewer.sessionId, nowMs()))
            viewer.socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    }
    if (m_viewers.empty())
        return;
    // What changes without an event: the free space and the age of the print requests.
    broadcast(QJsonObject { { QStringLiteral("type"), QStringLiteral("status") },
        { QStringLiteral("state"),
            QJsonObject { { QStringLiteral("station"), StationJson(m_station) },
                { QStringLiteral("printQueue"),
                    PrintQueueJson(ReadPrintQueue(m_settings.printStuckMinutes,
                                       QDateTime::currentMSecsSinceEpoch()),
                        m_settings.printStuckMinutes) } } } });
}

std::unique_ptr<CWebConsole> StartWebConsole(CStation& station, QString* error)
{
    error->clear();
    const ConsoleSettings settings = LoadConsoleSettings();
    // A switched-off console returns nullptr with an empty error, which tells it apart from a
    // failure.
    if (!settings.enabled || settings.port == 0)
        return nullptr;
    // The photos' port is the station's: a console on it would take it from the listener.
    if (settings.port == (station.settings().m_nPort & 0xFFFF)) {
        *error = QStringLiteral("web console on port %1: that is the station's own port")
                     .arg(settings.port);
        return nullptr;
    }
    // An empty key means it could not be stored, and no console starts without one.
    const QByteArray key = LoadOrCreateConsoleKey();
    if (key.isEmpty()) {
        *error = QStringLiteral("cannot store the console's key in %1").arg(ConsoleKeyFileName());
        return nullptr;
    }
    const QByteArray bind = station.settings().m_bindAddress.get();
    // IPv4 like the station itself (the service may open no IPv6 socket at all).
    const QHostAddress address = bind.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                : QHostAddress(QString::fromLatin1(bind));
    // On a failed Listen the error names the port and the listener's reason.
    auto console = std::make_unique<CWebConsole>(station, settings, key);
    if (!console->Listen(address, settings.port)) {
        *error = QStringLiteral("web console on port %1: %2")
                     .arg(settings.port)
                     .arg(console->errorText());
        return nullptr;
    }
    return console;
}

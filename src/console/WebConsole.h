#pragma once

#include "ConsolePhotoCache.h"
#include "ConsoleSessions.h"
#include "ConsoleSettings.h"
#include "core/StationEvents.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class CStation;
class QTcpServer;
class QWebSocket;

// The web console: the station's state, live, for any browser on the LAN, and the operator's
// actions, behind the access key. Qt HttpServer serves the page (compiled in), the JSON API, the
// photos by record id and "/metrics"; the live view is a WebSocket that the HTTP server hands
// over on the same port ("/ws"). It only observes the station's posted events and reads its
// snapshots, so the station's workers never wait for it. Station's (window's) thread.
class CWebConsole : public QObject {
    Q_OBJECT
public:
    // A half-sent request is cut off after this long; an idle connection after kIdleMs.
    static constexpr int kRequestDeadlineMs = 10000;
    static constexpr int kIdleMs = 120000;
    static constexpr int kMaxConnections = 128;
    static constexpr int kMaxViewers = 64;
    // More than this unanswered on one connection (headers and body of a request) ends it.
    static constexpr qint64 kMaxRequestBytes = 256 * 1024;

    CWebConsole(CStation& station, const ConsoleSettings& settings, const QByteArray& key,
        QObject* parent = nullptr);
    ~CWebConsole() override;

    // Listens on the address (QHostAddress::Any for all) and port; port 0 takes one from the
    // system. False with errorText() when the port cannot be opened or HTTPS cannot be set up.
    bool Listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }
    bool https() const { return m_https; }
    QString errorText() const { return m_error; }
    int viewerCount() const { return int(m_viewers.size()); }
    // "http://HOST:PORT/", for the window and the start line.
    QString UrlFor(const QString& host) const;
    // The address with the key in the fragment: the browser keeps it out of every request.
    QString LoginUrlFor(const QString& host) const;

    // Tests shorten the deadlines.
    void setRequestDeadlines(int requestMs, int idleMs);

private:
    struct Viewer {
        QPointer<QWebSocket> socket;
        QByteArray sessionId;
    };
    // A photo request waiting for its JPEG from the pool.
    struct PendingReply {
        QPointer<QTcpSocket> socket; // the responder's; gone when the viewer hung up
        std::shared_ptr<QHttpServerResponder> responder;
    };
    using PhotoKind = CConsolePhotoCache::Kind;

    void addRoutes();
    void guardConnection(QTcpSocket* socket);
    void onNewWebSocket();
    void onStationEvent(const StationEvent& event);
    void broadcast(const QJsonObject& message);
    void flushProgress();
    void onStatusTick();

    qint64 nowMs() const { return m_clock.elapsed(); }
    const CConsoleSessions::Session* viewerSession(const QHttpServerRequest& request);
    bool sameOrigin(const QHttpServerRequest& request) const;
    QHttpServerResponse login(const QHttpServerRequest& request);
    QHttpServerResponse logout(const QHttpServerRequest& request);
    QHttpServerResponse action(const QString& name, const QHttpServerRequest& request);
    void photo(const QString& id, const QString& what, const QHttpServerRequest& request,
        QHttpServerResponder&& responder);
    // Starts scaling the photo on the pool unless that is under way; the replies waiting for it
    // are answered when it is done.
    void scalePhoto(const CStationRecord::Photo& photo, PhotoKind kind);
    void onPhotoScaled(quint64 id, PhotoKind kind, const QByteArray& jpeg, QSize pixelSize);
    QHttpServerResponse metrics(const QHttpServerRequest& request);
    QHttpServerResponse pageFile(const QString& resource, const QByteArray& mimeType) const;
    QByteArray sessionCookie(const QByteArray& id, int maxAgeSeconds) const;

    CStation& m_station;
    ConsoleSettings m_settings;
    QByteArray m_key;
    QHttpServer m_server;
    QTcpServer* m_listener = nullptr; // owned by m_server once bound
    quint16 m_port = 0;
    bool m_https = false;
    QString m_error;
    int m_requestDeadlineMs = kRequestDeadlineMs;
    int m_idleMs = kIdleMs;
    std::shared_ptr<int> m_connections = std::make_shared<int>(0);

    QElapsedTimer m_clock;
    CConsoleSessions m_sessions;
    CLoginThrottle m_throttle;
    CConsolePhotoCache m_photos;
    QHash<quint64, QList<PendingReply>> m_pendingPhotos; // by id * 2 + kind
    int m_pendingReplies = 0;
    QSet<quint64> m_scaling; // by id * 2 + kind: on the pool now
    // Decodes the photos off the station's thread; waited for before the console goes.
    QThreadPool m_pool;
    std::vector<Viewer> m_viewers;

    std::optional<QJsonObject> m_pendingProgress;
    QTimer m_progressTimer;
    QTimer m_statusTimer;

    // Last: unsubscribed first, before the members the handler uses go.
    std::unique_ptr<CPostedObserver> m_observer;
    std::unique_ptr<CStationSubscription> m_subscription;
};

// The console as each program runs it: the settings of "Config/SourcePath.ini", the key of
// "Config/ConsoleKey.txt" (made when missing), listening on the station's bind address when one
// is set, else on every address. Null when the console is switched off or cannot listen; the
// reason then goes to *error (empty when switched off). After the station's settings are loaded.
std::unique_ptr<CWebConsole> StartWebConsole(CStation& station, QString* error);

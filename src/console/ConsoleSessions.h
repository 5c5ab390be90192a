#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The console's logged-in viewers: a random session id (the cookie) with the anti-forgery token
// issued with it, each expiring after a while without use. Kept in memory only: a restart logs
// every viewer out. Times are milliseconds of a steady clock, passed in. Station's thread.
class CConsoleSessions {
public:
    static constexpr qint64 kIdleLifetimeMs = 12 * 60 * 60 * 1000; // a working day
    static constexpr int kMaxSessions = 256; // the oldest goes when a new one would pass this

    struct Session {
        QByteArray id;
        QByteArray csrfToken;
        QString address; // the viewer's address at login
        qint64 lastUseMs = 0;
    };

    Session Create(const QString& address, qint64 nowMs);
    // The session with this id, its use time renewed; nullptr when unknown or expired.
    const Session* Find(const QByteArray& id, qint64 nowMs);
    void Remove(const QByteArray& id);
    void DropExpired(qint64 nowMs);
    int count() const { return int(m_sessions.size()); }

private:
    QHash<QByteArray, Session> m_sessions;
};

// Slows repeated failed logins from one address: after the n-th failure in a row the address
// may try again only after 2^(n-1) seconds, at most kMaxDelayMs; a success forgets it. Addresses
// that have not failed for a day are forgotten. Station's thread.
class CLoginThrottle {
public:
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    static constexpr int kMaxAddresses = 4096;

    // Milliseconds the address must still wait before a try; 0 when it may try now.
    qint64 WaitMs(const QString& address, qint64 nowMs) const;
    void Failed(const QString& address, qint64 nowMs);
    void Succeeded(const QString& address);

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 nextTryMs = 0;
    };
    QHash<QString, Entry> m_entries;
};

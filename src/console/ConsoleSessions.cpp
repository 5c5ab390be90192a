/*
 * Keeps the console's login sessions in a hash keyed by session id, and a table of failed logins
 * per address, both driven by times the caller passes in. Sessions age out after kIdleLifetimeMs
 * without use, and Find renews the use time on each hit. The throttle's WaitMs is asked before a
 * key is checked, then Failed or Succeeded records the outcome.
 */
#include "ConsoleSessions.h"

#include "ConsoleKey.h"

#include <algorithm>

CConsoleSessions::Session CConsoleSessions::Create(const QString& address, qint64 nowMs)
{
    // Expired sessions go first, so the cap evicts a live session only when all 256 are still in
    // use.
    DropExpired(nowMs);
    // At the cap the least recently used session makes room: the one with the smallest lastUseMs.
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
            [](const Session& a, const Session& b) { return a.lastUseMs < b.lastUseMs; });
        m_sessions.erase(oldest);
    }
    Session session;
    session.id = RandomUrlSafeToken(24);
    session.csrfToken = RandomUrlSafeToken(24);
    session.address = address;
    session.lastUseMs = nowMs;
    m_sessions.insert(session.id, session);
    return session;
}

const CConsoleSessions::Session* CConsoleSessions::Find(const QByteArray& id, qint64 nowMs)
{
    if (id.isEmpty())
        return nullptr;
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    // Strict comparison: a session idle exactly kIdleLifetimeMs is still valid, and one
    // millisecond more erases it here.
    if (nowMs - it->lastUseMs > kIdleLifetimeMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->lastUseMs = nowMs;
    // The pointer points into the hash and holds only until the next insert or removal.
    return &*it;
}

void CConsoleSessions::Remove(const QByteArray& id)
{
    m_sessions.remove(id);
}

void CConsoleSessions::DropExpired(qint64 nowMs)
{
    m_sessions.removeIf([nowMs](const QHash<QByteArray, Session>::iterator it) {
        return nowMs - it->lastUseMs > kIdleLifetimeMs;
    });
}

qint64 CLoginThrottle::WaitMs(const QString& address, qint64 nowMs) const
{
    const auto it = m_entries.constFind(address);
    if (it == m_entries.constEnd() || it->nextTryMs <= nowMs)
        return 0;
    return it->nextTryMs - nowMs;
}

void CLoginThrottle::Failed(const QString& address, qint64 nowMs)
{
    constexpr qint64 kForgetAfterMs = 24 * 60 * 60 * 1000;
    if (m_entries.size() >= kMaxAddresses) {
        m_entries.removeIf([nowMs](const QHash<QString, Entry>::iterator it) {
            // At the cap, entries a day old or no longer delaying anyone are dropped; the new
            // entry is added even if none could be dropped.
            return nowMs - it->lastFailureMs > kForgetAfterMs || it->nextTryMs <= nowMs;
        });
    }
    Entry& entry = m_entries[address];
    entry.failures = std::min(entry.failures + 1, 30);
    entry.lastFailureMs = nowMs;
    // The delay doubles per failure up to the cap: the 1st failure gives 1000 ms, the 9th 256000
    // ms, and the 10th's 512000 ms becomes 300000; the count stops at 30 so the shift stays within
    // qint64.
    const qint64 delay = std::min<qint64>(kMaxDelayMs, qint64(1000) << (entry.failures - 1));
    entry.nextTryMs = nowMs + delay;
}

void CLoginThrottle::Succeeded(const QString& address)
{
    m_entries.remove(address);
}

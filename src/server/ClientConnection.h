#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>

// The socket of the client being served, shared by three parties: the session on the server
// thread (receives, replies, closes), the watchdog on the window's thread (its "pic_fail") and
// the operator's cut-off, the switch and the exit (wake the session). Only the session ever
// blocks on it, and no lock is held while it does: the others never wait on the network.
//
// Replies go out whole and never interleave: a send by the watchdog while the session is
// sending, or one that does not fit into the socket's buffer, is queued and sent by the
// session right after its own reply.
class CClientConnection {
public:
    // Runs on the server thread: the accepted socket becomes the current one.
    void Publish(int fd);
    // Runs on the server thread: nobody else may use the socket any more; returns it for the
    // caller to close (-1 when none was published).
    int Retire();

    // Runs on the server thread. Sends the bytes whole, after anything queued before them; waits
    // while the client does not read, until the connection is shut down. False when the
    // connection failed.
    bool SendFromSession(const QByteArray& bytes);

    // Safe from any thread; never blocks. What cannot go out at once is queued for the session.
    void SendWithoutWaiting(const QByteArray& bytes);

    // Safe from any thread; never blocks. Wakes the session's receive and send with an end of
    // connection (the session alone closes the socket). When a socket is there, markFirst (if
    // given) is set before the session can see the end, so that a session end which clears it
    // always comes after.
    void ShutDown(std::atomic<bool>* markFirst = nullptr);

    // Safe from any thread; never blocks. From now until the next client, a send of the session
    // that waits for the client to read shuts the connection down instead; one waiting already
    // is woken so.
    void CutOffWhenStalled();

    // Safe from any thread.
    bool stalled() const;

private:
    bool sendWaiting(int fd, const char* data, qsizetype size);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_bSending = false; // the session is in SendFromSession
    bool m_bStalled = false; // ... and waits for the client to read
    bool m_bCutWhenStalled = false;
    QByteArray m_pending; // bytes queued behind the session's send
};

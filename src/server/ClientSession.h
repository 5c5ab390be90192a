#pragma once

#include "platform/Protocol.h"
#include "server/DataPieceFraming.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

class CServerState;
class CStationCore;
struct CTransferState;

// The photo name of a "file:" message: the decoded text after the prefix, cut to at most p
// characters, p being the position of the message's first "." (no dot gives "").
QString PhotoNameFromFileMessage(const QString& decoded);

// The receive size a session uses for a "byte" setting: below 1 it is 64, above 1 MiB it is
// 1 MiB.
int EffectiveReceiveSize(int setting);

// One client's session: the exchange loop, admission through the client table, the commands
// and photo reception. Lives on the server thread for as long as the client is served.
class CClientSession {
public:
    // fd is the accepted socket (already published as the server's connection); expectedBytes
    // is the server thread's declared photo size, kept from one session to the next.
    CClientSession(int fd, const QString& address, CStationCore& core, CServerState& server,
        int& expectedBytes);
    ~CClientSession();
    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    // Greets the client and serves it until the session ends. Runs on the server thread.
    void Run();

private:
    enum class Step { Continue, End };

    Step exchange();
    // The first part of a message is a data piece of the open photo, which may come in parts.
    bool takenAsDataPiece(QByteArrayView start) const;
    // Receives the rest of the data piece whose first received bytes are in the buffer; the
    // piece's size.
    qsizetype completeDataPiece(qsizetype received);
    Step commandsAndPhoto(QByteArrayView message, qsizetype received);
    void admittedPart(QByteArrayView message, qsizetype received);
    void dataPhase(QByteArrayView message, qsizetype received, int second);
    void openPhoto(QByteArrayView raw);
    void endPhoto();
    void endSession();

    bool photoOpen() const { return !m_strPhotoName.isEmpty() && m_bFileOpen; }
    void send(const QByteArray& bytes);
    void sendBetweenPauses(const QByteArray& bytes);
    void takeTransferLock();
    void releaseTransferLock();
    void closePhotoFile();
    void showProgressRange(int upper);
    void showProgressPosition(int position, bool exact);
    void hideProgress();

    CStationCore& m_core;
    CServerState& m_server;
    CTransferState& m_transfer;
    int m_fd;
    QString m_strAddress;
    quint64 m_nRowKey = 0; // the session's own row in the client table, by identity
    bool m_bAdmitted = false;
    quint64 m_nExchanges = 0;
    int m_nRecvErrors = 0;
    int m_nBufSize = 64;
    std::vector<char> m_pRecvBuf;
    int m_nWaiting = 0;
    int m_nWaitingNext = 0; // read right after the previous receive, before its replies
    int m_nAllocationFailures = 0;
    CDataPieceFraming m_framing;

    QString m_strPhotoName;
    QString m_strTempPath;
    int m_file = -1;
    bool m_bFileOpen = false;
    int& m_nExpectedBytes;
    qint64 m_nReceivedBytes = 0;
    int m_nSeconds = 0;
    int m_nLastSecond = 0;
    bool m_bHoldsTransfer = false;
    bool m_bSizeDeclared = false; // "PictureByte:" came for the open photo

    // What the progress bar shows, so that unchanged values cost no request.
    bool m_bProgressShown = false;
    int m_nShownUpper = -1;
    int m_nShownPosition = -1;
    int m_nPiecesSinceShown = 0;
    qint64 m_nLastShownMs = 0;
};

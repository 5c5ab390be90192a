#include "server/ClientSession.h"

#include "core/ClientStates.h"
#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/Socket.h"
#include "platform/TextCodec.h"
#include "platform/TextRules.h"
#include "server/ServerState.h"
#include "server/ServerThread.h"
#include "store/PhotoMover.h"
#include "store/PrintRequests.h"

#include <QDir>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPiecesPerProgressStep = 16;
constexpr qint64 kProgressIntervalMs = 50;
constexpr int kMaxAllocationFailures = 100;

// A receive error after which the connection can never deliver another message.
bool ConnectionGone(int error)
{
    return error == ECONNRESET || error == ETIMEDOUT || error == ENOTCONN || error == EPIPE
        || error == EHOSTUNREACH || error == ENETUNREACH || error == EBADF;
}

// A message's raw text ends at its first zero byte. The keywords hold no zero byte, so they are
// tested on the received bytes themselves: a piece of photo data is never scanned whole for a
// zero, only the texts that are kept (names, sizes, print requests) are cut.
QByteArrayView rawText(QByteArrayView message)
{
    const qsizetype zero = message.indexOf('\0');
    return zero < 0 ? message : message.first(zero);
}
bool startsWith(QByteArrayView message, const char* prefix)
{
    return message.startsWith(QByteArrayView(prefix));
}
bool equals(QByteArrayView message, const char* keyword)
{
    const QByteArrayView word(keyword);
    return message.startsWith(word)
        && (message.size() == word.size() || message.at(word.size()) == '\0');
}

// The session tests every message against these, a data piece too.
bool looksLikeCommand(QByteArrayView message)
{
    for (const char* prefix : { "file:", "add_print:", "size:" })
        if (startsWith(message, prefix))
            return true;
    for (const char* word : { "disconnect", "vantego", "on_line", "keep_on_line", "PicDataFail" })
        if (equals(message, word))
            return true;
    return false;
}

// Client texts are GBK, whose bytes below 0x80 always stand for themselves, so an ASCII
// keyword starts the decoded text exactly when it starts the raw bytes; only texts that are
// kept (names, print requests) are decoded.
QString decodedAfter(QByteArrayView raw, qsizetype prefixLength)
{
    return vt::DecodeClientText(raw.sliced(prefixLength));
}

} // namespace

QString PhotoNameFromFileMessage(const QString& decoded)
{
    const qsizetype dot = decoded.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return decoded.mid(5, dot);
}

int EffectiveReceiveSize(int setting)
{
    constexpr int kMaxReceive = 1024 * 1024;
    if (setting < 1)
        return 64;
    return setting > kMaxReceive ? kMaxReceive : setting;
}

CClientSession::CClientSession(
    int fd, const QString& address, CStationCore& core, CServerState& server, int& expectedBytes)
    : m_core(core)
    , m_server(server)
    , m_transfer(core.m_transfer)
    , m_fd(fd)
    , m_strAddress(address)
    , m_nExpectedBytes(expectedBytes)
{
}

CClientSession::~CClientSession()
{
    closePhotoFile();
    releaseTransferLock();
}

void CClientSession::send(const QByteArray& bytes)
{
    m_server.m_connection.SendFromSession(bytes);
}

void CClientSession::sendBetweenPauses(const QByteArray& bytes)
{
    vt::Pause(500);
    send(bytes);
    vt::Pause(500);
}

void CClientSession::takeTransferLock()
{
    if (!m_bHoldsTransfer) {
        m_transfer.m_csTransfer.lock();
        m_bHoldsTransfer = true;
    }
}

void CClientSession::releaseTransferLock()
{
    if (m_bHoldsTransfer) {
        m_bHoldsTransfer = false;
        m_transfer.m_csTransfer.unlock();
    }
}

void CClientSession::closePhotoFile()
{
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
        m_transfer.m_strPhotoBeingWritten.set(QString());
    }
}

void CClientSession::Run()
{
    m_nBufSize = EffectiveReceiveSize(m_core.m_settings.m_nRecvSize);
    m_pRecvBuf.assign(size_t(m_nBufSize), 0);

    bool listed = false;
    m_nRowKey = m_core.clients().ClaimRow(m_strAddress, &listed);
    if (listed)
        m_bAdmitted = true;

    // Whatever the client sent before it had the greeting was sent ahead of a reply.
    m_nWaitingNext = vt::BytesWaiting(m_fd);
    send(Reply::Greeting);
    while (exchange() == Step::Continue) { }
    endSession();
}

CClientSession::Step CClientSession::exchange()
{
    // The bytes that were waiting when this exchange began are those the client had sent
    // before the previous exchange's replies went out: read then, right after that receive, a
    // client that waits for every reply cannot have sent anything yet, however fast it is.
    m_nWaiting = m_nWaitingNext;
    ssize_t received;
    do
        received = vt::ReceiveCountingWaiting(
            m_fd, m_pRecvBuf.data(), m_pRecvBuf.size(), &m_nWaitingNext);
    while (received < 0 && errno == EINTR);
    if (received == 0 || (received < 0 && ConnectionGone(errno)))
        return Step::End; // nothing will ever come again on this connection
    if (received < 0) {
        ++m_nRecvErrors;
        received = 0;
        m_nWaitingNext = 0;
    } else {
        m_nRecvErrors = 0;
        if (takenAsDataPiece(QByteArrayView(m_pRecvBuf.data(), received)))
            received = completeDataPiece(received);
    }

    const QByteArrayView message(m_pRecvBuf.data(), received);
    try {
        if (commandsAndPhoto(message, received) == Step::End)
            return Step::End;
        send(Reply::Ok);
    } catch (const std::bad_alloc&) {
        // The exchange is abandoned: no closing reply, not counted. A session that cannot get
        // memory for a long run of messages is ended rather than kept spinning.
        if (++m_nAllocationFailures > kMaxAllocationFailures) {
            WriteOperationLog(QStringLiteral("内存不足,断开连接:") + m_strAddress);
            return Step::End;
        }
        return Step::Continue;
    }
    m_nAllocationFailures = 0;
    ++m_nExchanges;
    return m_nRecvErrors > 10000 ? Step::End : Step::Continue;
}

bool CClientSession::takenAsDataPiece(QByteArrayView start) const
{
    // The photo's own commands, and any message that reads as a command, come in one part.
    return photoOpen() && !startsWith(start, "PicDataFinish:") && !startsWith(start, "PictureByte:")
        && !looksLikeCommand(start);
}

qsizetype CClientSession::completeDataPiece(qsizetype received)
{
    const qint64 limit = CDataPieceFraming::Limit(m_nBufSize, m_nExpectedBytes, m_nReceivedBytes);
    while (!m_framing.Complete(received, limit)) {
        // A piece whose photo has been given up (the watchdog) is taken as it is.
        if (m_transfer.m_bTransferFailed)
            return received;
        int waitingAfter = 0;
        const ssize_t more = vt::ReceiveMoreWithin(m_fd, m_pRecvBuf.data() + received,
            size_t(limit - received), CDataPieceFraming::kQuietMs, &waitingAfter);
        if (more <= 0) {
            // Nothing more came: the client's piece was this short. An ended connection is
            // noticed by the next receive.
            m_nWaitingNext = 0;
            if (more == 0)
                m_framing.PieceEnded(received, CDataPieceFraming::End::Quiet);
            return received;
        }
        received += more;
        m_nWaitingNext = waitingAfter;
    }
    m_framing.PieceEnded(received, m_framing.CompletedBy(received, limit));
    return received;
}

CClientSession::Step CClientSession::commandsAndPhoto(QByteArrayView message, qsizetype received)
{
    if (equals(message, Word::Disconnect))
        return Step::End;
    if (equals(message, Word::Vantego))
        send(Reply::ConnectOk);
    if (equals(message, Word::OnLine))
        send(Reply::Ok);
    if (m_nExchanges < 2)
        return Step::Continue;

    CClientRegistry& clients = m_core.clients();
    if (m_nExchanges == 2) {
        vt::Pause(100);
        if (clients.StateOf(m_nRowKey) == ClientState::Receive)
            m_bAdmitted = true;
        vt::Pause(100);
    }
    if (!m_bAdmitted) {
        if (clients.StateOf(m_nRowKey) != ClientState::Refuse)
            return Step::Continue;
        StationEvent event;
        event.kind = StationEventKind::ClientRefused;
        event.client = clients.Row(m_nRowKey);
        m_core.publish(std::move(event));
        return Step::End;
    }
    if (m_server.m_bClientDropped)
        return Step::End;

    admittedPart(message, received);
    return Step::Continue;
}

void CClientSession::admittedPart(QByteArrayView message, qsizetype received)
{
    const int second = vt::CurrentSecondOfMinute();

    if (m_transfer.m_bTransferFailed) {
        WriteOperationLog(QStringLiteral("图片传输失败:") + m_strPhotoName);
        endPhoto();
    } else if (m_nSeconds > 180) {
        m_transfer.m_bTransferFailed = true;
        m_nSeconds = 0;
        m_core.photoFailed(m_strPhotoName, PhotoFailure::TimedOut, m_strAddress);
        endPhoto();
    } else if (startsWith(message, Prefix::PicDataFinish)) {
        // A photo that declared its size and ends short is cut off; moved, it could replace a
        // complete photo of the same name in the save folder.
        if (photoOpen() && m_bSizeDeclared && m_nReceivedBytes < m_nExpectedBytes) {
            m_transfer.m_bTransferFailed = true;
            m_core.photoFailed(m_strPhotoName, PhotoFailure::EndedShort, m_strAddress);
        }
        endPhoto();
    }
    if (photoOpen())
        dataPhase(message, received, second);

    if (startsWith(message, Prefix::File))
        openPhoto(rawText(message));
    if (startsWith(message, Prefix::AddPrint)) {
        const QString request
            = HandleAddPrint(vt::DecodeClientText(rawText(message)), m_core.views());
        if (!request.isEmpty()) {
            StationEvent event;
            event.kind = StationEventKind::PrintRequestStored;
            event.path = request;
            event.clientAddress = m_strAddress;
            m_core.publish(std::move(event));
        }
        send(Reply::AddPrintOk);
        vt::Pause(50);
    }
    if (startsWith(message, Prefix::Size)) {
        send(Reply::SizeOk);
        vt::Pause(50);
    }
    if (equals(message, Word::KeepOnLine)) {
        WriteOperationLog(QStringLiteral("客户端空闲状态"));
        send(Reply::Ok);
        vt::Pause(50);
    }
    if (equals(message, Word::PicDataFail)) {
        send(Reply::SOk);
        vt::Pause(50);
    }
    m_nLastSecond = second;
}

void CClientSession::dataPhase(QByteArrayView message, qsizetype received, int second)
{
    m_transfer.m_bTransferActive = true;
    if (second != m_nLastSecond) {
        ++m_nSeconds;
        m_nLastSecond = second;
    }

    if (startsWith(message, Prefix::PictureByte)) {
        m_nExpectedBytes = vt::ParseLeadingInt(
            decodedAfter(rawText(message), qsizetype(sizeof Prefix::PictureByte) - 1));
        m_bSizeDeclared = true;
        showProgressRange((m_nExpectedBytes / 1000) & 0xFFFF);
        StationEvent event;
        event.kind = StationEventKind::PhotoStarted;
        event.name = m_strPhotoName;
        event.clientAddress = m_strAddress;
        event.total = m_nExpectedBytes;
        m_core.publish(std::move(event));
        m_transfer.m_bWatchTransfer = true;
        m_nLastSecond = second;
        return;
    }

    if (m_nWaiting >= 1 && m_nWaiting <= m_nBufSize)
        vt::Pause(500);
    m_nReceivedBytes += received;

    const bool written = m_file >= 0 && vt::WriteAll(m_file, m_pRecvBuf.data(), size_t(received));
    if (!written) {
        WriteOperationLog(QStringLiteral("图片数据传输失败:") + m_strPhotoName);
        m_core.photoFailed(m_strPhotoName, PhotoFailure::WriteFailed, m_strAddress);
        vt::Pause(1000);
        m_transfer.m_bTransferFailed = true;
        return;
    }

    m_core.m_nProgress += m_nBufSize / 10;
    const bool complete = m_nReceivedBytes >= m_nExpectedBytes;
    showProgressPosition(m_core.m_nProgress / 100, complete);

    if (complete) {
        sendBetweenPauses(Reply::PicByte);
        ++m_nSeconds;
        m_transfer.m_bWatchTransfer = false;
        m_nLastSecond = second;
    } else {
        m_transfer.m_bWatchTransfer = true;
    }
}

void CClientSession::openPhoto(QByteArrayView raw)
{
    // The previous photo (open, or a file created for an empty name) stays in the image folder
    // as it is; the transfer lock is kept for the new photo.
    closePhotoFile();
    m_strTempPath.clear();
    takeTransferLock();

    m_nReceivedBytes = 0;
    m_bSizeDeclared = false;
    m_strPhotoName = PhotoNameFromFileMessage(vt::DecodeClientText(raw));
    WriteOperationLog(QStringLiteral("收到新照片:") + m_strPhotoName);
    m_core.setCurrentPhoto(m_strPhotoName);

    int fd = -1;
    const bool plainName = !vt::HasPathCharacter(m_strPhotoName);
    const QString relative = QStringLiteral("image/") + m_strPhotoName + QStringLiteral(".JPG");
    if (plainName) {
        const QString absolute = QDir::current().absoluteFilePath(relative);
        const QByteArray encoded = QFile::encodeName(relative);
        std::lock_guard lock(m_transfer.m_csPhotoFile);
        m_transfer.m_strPhotoBeingWritten.set(absolute);
        // Replace whatever file stands there, but never write through a link planted in the
        // image folder.
        struct stat info { };
        if (::lstat(encoded.constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            ::unlink(encoded.constData());
        fd = ::open(
            encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            m_transfer.m_strPhotoBeingWritten.set(QString());
        else
            m_strTempPath = absolute;
    }
    if (fd >= 0) {
        m_file = fd;
        send(Reply::Create);
        m_bFileOpen = true;
        m_core.m_bReceiving = true;
        m_core.m_nProgress = 0;
        vt::Pause(50);
    } else {
        m_bFileOpen = false;
        releaseTransferLock();
    }
}

void CClientSession::endPhoto()
{
    // The file stays named as being written until its mover has had it, so that an image-folder
    // scan does not move it away first.
    if (m_file >= 0) {
        // "pic_ok" promises the photo survives a power cut: its bytes are on disk before the
        // mover names it in the save folder, and a file that cannot be flushed is not a photo.
        const bool flushed = ::fsync(m_file) == 0;
        const bool closed = ::close(m_file) == 0;
        m_file = -1;
        if (!flushed || !closed) {
            m_transfer.m_bTransferFailed = true;
            m_core.photoFailed(m_strPhotoName, PhotoFailure::WriteFailed, m_strAddress);
        }
    }
    if (m_bProgressShown)
        showProgressPosition(m_core.m_nProgress / 100, true);
    WriteOperationLog(QStringLiteral("保存新照片:") + m_strPhotoName);

    if (m_transfer.m_bTransferFailed) {
        WriteOperationLog(QStringLiteral("未能正常接收照片:") + m_strPhotoName);
        sendBetweenPauses(Reply::PicFail);
    } else {
        // The reply tells this photo's own outcome: it is "pic_ok" only once the mover has put
        // the photo into the save folder.
        bool saved = false;
        const QString folder = m_core.m_settings.m_strSourcePath.get();
        if (!m_strTempPath.isEmpty() && !folder.isEmpty()) {
            MoveTask task;
            task.source = m_strTempPath;
            task.name = m_strPhotoName;
            task.clientAddress = m_strAddress;
            task.target = folder + QLatin1Char('/') + m_strPhotoName;
            MoveOutcomeWaiter outcome = StartPhotoMover(m_core, std::move(task));
            vt::Pause(300);
            m_core.setMoveTarget(folder + QLatin1Char('/') + m_strPhotoName);
            m_core.m_bPhotoSaved = true;
            m_core.setPreviewPath(m_strTempPath);
            // The mover needs the transfer lock; it is released before waiting on it.
            releaseTransferLock();
            saved = outcome.wait();
        } else if (!m_strPhotoName.isEmpty()) {
            // No mover to tell the operator: no file was created, or there is no save folder.
            m_core.photoFailed(m_strPhotoName,
                m_strTempPath.isEmpty() ? PhotoFailure::WriteFailed : PhotoFailure::MoveFailed,
                m_strAddress);
        }
        if (saved) {
            WriteOperationLog(QStringLiteral("成功保存照片:") + m_strPhotoName);
            sendBetweenPauses(Reply::PicOk);
        } else {
            WriteOperationLog(QStringLiteral("未能移动照片:") + m_strPhotoName);
            sendBetweenPauses(Reply::PicFail);
        }
    }

    m_transfer.m_strPhotoBeingWritten.set(QString());
    m_core.m_bReceiving = false;
    m_transfer.m_bTransferActive = false;
    m_nSeconds = 0;
    hideProgress();
    m_transfer.m_bTransferFailed = false;
    m_transfer.m_bWatchTransfer = false;
    m_strPhotoName.clear();
    m_strTempPath.clear();
    m_bFileOpen = false;
    releaseTransferLock();
}

void CClientSession::endSession()
{
    // A photo still open goes with the connection, unless it had failed already.
    if (photoOpen() && !m_transfer.m_bTransferFailed)
        m_core.photoFailed(m_strPhotoName, PhotoFailure::ConnectionLost, m_strAddress);
    send(Reply::Di);
    m_transfer.m_bTransferFailed = false;
    m_transfer.m_bTransferActive = false;
    m_transfer.m_bWatchTransfer = false;
    m_pRecvBuf.clear();
    m_pRecvBuf.shrink_to_fit();
    WriteOperationLog(QStringLiteral("断开连接,线程结束"));
    // Nobody else may use the socket once it is retired; the close itself never lingers.
    vt::CloseSocket(m_server.m_connection.Retire());
    m_fd = -1;
    hideProgress();
    m_core.m_bReceiving = false;
    closePhotoFile();
    m_bFileOpen = false;
    releaseTransferLock();
    if (m_nRowKey != 0)
        m_core.clients().RemoveClient(m_nRowKey);
    m_server.m_bClientDropped = false;
    vt::Pause(300);
}

void CClientSession::showProgressRange(int upper)
{
    bool ok = true;
    if (upper != m_nShownUpper) {
        ok = m_core.views()->SetProgressRange(0, upper);
        m_nShownUpper = upper;
    }
    if (!m_bProgressShown) {
        ok = m_core.views()->ShowProgress(true) && ok;
        m_bProgressShown = true;
    }
    if (!ok)
        WriteOperationLog(QStringLiteral("显示进度条失败:") + m_strPhotoName);
}

void CClientSession::showProgressPosition(int position, bool exact)
{
    // The bar is for the eye: a window round trip per piece would cost more than the piece.
    // It moves at most once per 16 pieces and 20 times a second, and shows the exact position
    // when the photo is complete.
    ++m_nPiecesSinceShown;
    if (position == m_nShownPosition)
        return;
    qint64 now = 0;
    if (!exact) {
        if (m_nPiecesSinceShown < kPiecesPerProgressStep)
            return;
        now = vt::MonotonicMs();
        if (m_nLastShownMs != 0 && now - m_nLastShownMs < kProgressIntervalMs)
            return;
    }
    m_core.views()->SetProgressPosition(position);
    StationEvent event;
    event.kind = StationEventKind::Progress;
    event.name = m_strPhotoName;
    event.clientAddress = m_strAddress;
    event.done = m_nReceivedBytes;
    event.total = m_nExpectedBytes;
    m_core.publish(std::move(event));
    m_nShownPosition = position;
    m_nPiecesSinceShown = 0;
    m_nLastShownMs = exact ? vt::MonotonicMs() : now;
}

void CClientSession::hideProgress()
{
    const bool ok = m_core.views()->ShowProgress(false);
    m_bProgressShown = false;
    if (!ok)
        WriteOperationLog(QStringLiteral("隐藏进度条失败:") + m_strPhotoName);
}

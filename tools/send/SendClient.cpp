/*
 * Speaks the station's client protocol over one TCP connection and checks, before sending, what
 * the station could misread. Connect resolves an IPv4 address, connects within the time-out and
 * waits for the greeting. OpenSession, SendPhoto, SendPrint and CloseSession then send messages no
 * longer than the rate and read the replies through readToken, which parses tokens out of a byte
 * buffer kept between calls, and readUntilOk, which tallies them until the expected number of
 * "ok". The free functions estimate whether a photo finishes within the station's photo limit, and
 * build or check the file and print messages in GBK.
 */
#include "SendClient.h"

#include "platform/Protocol.h"
#include "platform/Socket.h"
#include "platform/TextRules.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct KnownReply {
    QByteArrayView bytes;
    ReplyToken token;
};

// The closing "ok" first: it ends nearly every exchange. No reply is the beginning of another,
// so the first one that matches is the one.
const KnownReply kReplies[] = {
    { Reply::Ok, ReplyToken::Ok },
    { Reply::PicByte, ReplyToken::PicByte },
    { Reply::Create, ReplyToken::Create },
    { Reply::PicOk, ReplyToken::PicOk },
    { Reply::PicFail, ReplyToken::PicFail },
    { Reply::ConnectOk, ReplyToken::ConnectOk },
    { Reply::AddPrintOk, ReplyToken::AddPrintOk },
    { Reply::Di, ReplyToken::Di },
    { Reply::Greeting, ReplyToken::Greeting },
    { Reply::SizeOk, ReplyToken::SizeOk },
    { Reply::SOk, ReplyToken::SOk },
};

// The station compares each received piece, up to its first zero byte, with these.
const char* const kCommandPrefixes[]
    = { Prefix::File, Prefix::AddPrint, Prefix::Size, Prefix::PicDataFinish, Prefix::PictureByte };
// Unlike the prefixes, these match only a whole piece.
const char* const kCommandWords[]
    = { Word::Disconnect, Word::Vantego, Word::OnLine, Word::KeepOnLine, Word::PicDataFail };

// The station's pauses inside the data phase: 50 ms after "create", 500 ms before and after
// "Pic_byte".
constexpr qint64 kDataPhasePausesMs = 1050;
// Pieces timed at the start of a photo before its estimate is made.
constexpr qint64 kProbePieces = 32;
// The largest rate EstimateTransfer will suggest: 1 MiB.
constexpr int kMaxRate = 1024 * 1024;

QString printable(QByteArrayView bytes)
{
    QString out;
    // At most 16 bytes, with non-printable ones shown as \xNN; a carriage return, for example,
    // shows as \x0d.
    for (char c : bytes.first(qMin<qsizetype>(bytes.size(), 16))) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7F) ? QString(QLatin1Char(c))
                                       : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

TransferEstimate EstimateTransfer(qint64 size, int rate, double roundTripMs)
{
    // Pieces are rounded up: 2 000 000 bytes at rate 1024 make 1954 pieces; a rate of 0 makes
    // none.
    const auto piecesAt = [size](qint64 r) { return r > 0 ? (size + r - 1) / r : 0; };
    const auto msFor
        = [&](qint64 pieces) { return qint64(double(pieces) * roundTripMs) + kDataPhasePausesMs; };
    TransferEstimate estimate;
    estimate.pieces = piecesAt(rate);
    estimate.roundTripMs = roundTripMs;
    estimate.totalMs = msFor(estimate.pieces);
    // The suggestion is the smallest power of two from 64 up to kMaxRate whose estimate fits in a
    // sixth of the station's limit; when none fits, suggestedRate keeps its default.
    for (qint64 r = 64; r <= kMaxRate; r *= 2) {
        if (msFor(piecesAt(r)) <= kStationPhotoLimitMs / 6) {
            estimate.suggestedRate = int(r);
            break;
        }
    }
    return estimate;
}

bool EstimateTooSlow(const TransferEstimate& estimate)
{
    // Too slow when the estimate exceeds the kPhotoLimitShare part of the station's photo limit.
    return double(estimate.totalMs) > double(kStationPhotoLimitMs) * kPhotoLimitShare;
}

QString DescribeSlowTransfer(
    const QString& name, qint64 size, int rate, const TransferEstimate& estimate)
{
    QString text = QStringLiteral("%1: %2 MB at rate %3 needs %4 round trips of %5 ms, about "
                                  "%6 s; the station gives a photo %7 s and then answers "
                                  "\"pic_fail\".")
                       .arg(name)
                       .arg(double(size) / 1e6, 0, 'f', 1)
                       .arg(rate)
                       .arg(estimate.pieces)
                       .arg(estimate.roundTripMs, 0, 'f', 3)
                       .arg(double(estimate.totalMs) / 1000.0, 0, 'f', 0)
                       .arg(kStationPhotoLimitMs / 1000);
    // A suggestion no larger than the rate in use would not help, so the text then advises smaller
    // photos.
    if (estimate.suggestedRate > rate)
        text += QStringLiteral(" Set \"速率\" in the station (\"byte\" in its "
                               "Config/SourcePath.ini, --rate of vantego-headless) to %1 or more, "
                               "and -r %1 here.")
                    .arg(estimate.suggestedRate);
    else
        text += QStringLiteral(" No rate brings it in time over this link; send smaller photos.");
    return text;
}

bool EncodeClientText(const QString& text, QByteArray* out)
{
    // out is cleared first, so it is empty on every failure.
    out->clear();
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    if (!encoder.isValid())
        return false;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    // The station decodes what it receives; only a text that comes back as it was is sent.
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    const QString back = decoder.decode(bytes);
    // A zero byte is refused because the station compares a piece only up to its first zero byte;
    // a text that decodes to something else is refused because the station would read other
    // characters.
    if (decoder.hasError() || back != text || bytes.contains('\0'))
        return false;
    *out = std::move(bytes);
    return true;
}

// The checks run in order: path characters, the dot, the extension's length, GBK, then the encoded
// length against the rate; message is written only when all of them pass.
NameProblem CheckPhotoName(const QString& name, int rate, QByteArray* message)
{
    if (vt::HasPathCharacter(name))
        return NameProblem::NotPlain;
    const QString text = QLatin1String(Prefix::File) + name;
    // The station keeps at most p characters after the prefix, p being the position of the
    // message's first dot: the name up to its first dot and four characters more.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return NameProblem::NoDot;
    // mid keeps dot characters from after the prefix: the name's characters before its first dot,
    // the dot and four more. With "a.jpeg" the dot in "file:a.jpeg" is at 6, mid returns "a.jpeg"
    // and the name passes; "a.jpegx" is cut to "a.jpeg" and fails.
    if (text.mid(5, dot) != name)
        return NameProblem::LongExtension;
    QByteArray bytes;
    if (!EncodeClientText(text, &bytes))
        return NameProblem::NotGbk;
    // Counted in encoded bytes: a Chinese character takes two bytes in GBK, so a name can pass by
    // its characters and still exceed the rate.
    if (bytes.size() > rate)
        return NameProblem::TooLong;
    if (message)
        *message = std::move(bytes);
    return NameProblem::None;
}

QString DescribeNameProblem(NameProblem problem, int rate)
{
    switch (problem) {
    case NameProblem::None:
        return {};
    case NameProblem::NoDot:
        return QStringLiteral(
            "the name has no dot; the station would store it under an empty name");
    case NameProblem::LongExtension:
        return QStringLiteral(
            "the name has more than four characters after its first dot; the station would cut it");
    case NameProblem::NotPlain:
        return QStringLiteral(
            "the name holds \"\\\", \"/\" or \":\"; the station refuses such names");
    case NameProblem::NotGbk:
        return QStringLiteral("the name holds characters that GBK cannot carry");
    case NameProblem::TooLong:
        return QStringLiteral("the message \"file:\" + name is longer than the rate of %1 bytes")
            .arg(rate);
    }
    return {};
}

// "|" separates the identifier from the text and ";" ends the text, so the identifier may hold
// neither and the text no ";". On refusal the result is empty and why holds the reason.
QByteArray MakePrintMessage(const QString& identifier, const QString& text, int rate, QString* why)
{
    if (identifier.contains(QLatin1Char('|')) || identifier.contains(QLatin1Char(';'))) {
        *why = QStringLiteral("the print identifier may not hold \"|\" or \";\"");
        return {};
    }
    if (text.contains(QLatin1Char(';'))) {
        *why = QStringLiteral("the print text may not hold \";\"; the station ends the text there");
        return {};
    }
    QByteArray bytes;
    if (!EncodeClientText(QLatin1String(Prefix::AddPrint) + identifier + QLatin1Char('|') + text
                + QLatin1Char(';'),
            &bytes)) {
        *why = QStringLiteral("the print request holds characters that GBK cannot carry");
        return {};
    }
    if (bytes.size() > rate) {
        *why = QStringLiteral("the print request is %1 bytes long, more than the rate of %2 bytes")
                   .arg(bytes.size())
                   .arg(rate);
        return {};
    }
    return bytes;
}

bool LooksLikeCommand(QByteArrayView piece)
{
    // Cut at the first zero byte as the station cuts it, so a command followed by a zero byte and
    // other data still counts as a command.
    if (const qsizetype zero = piece.indexOf('\0'); zero >= 0)
        piece = piece.first(zero);
    for (const char* prefix : kCommandPrefixes) {
        if (piece.startsWith(QByteArrayView(prefix)))
            return true;
    }
    for (const char* word : kCommandWords) {
        if (piece == QByteArrayView(word))
            return true;
    }
    return false;
}

qsizetype NextPieceLength(QByteArrayView rest, int rate)
{
    // At rate 1024 with 5000 bytes left the piece is 1024 bytes, unless those bytes would read as
    // a command; then one byte goes alone and the next piece starts one byte later.
    const qsizetype length = qMin<qsizetype>(rest.size(), rate);
    // No keyword is a single byte, so one byte alone is always plain data.
    return LooksLikeCommand(rest.first(length)) ? qMin<qsizetype>(length, 1) : length;
}

CSendClient::CSendClient(int rate, int timeoutSeconds)
    : m_nRate(rate)
    , m_nTimeoutSeconds(timeoutSeconds)
{
}

CSendClient::~CSendClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SendStatus CSendClient::fail(SendStatus status, const QString& text)
{
    m_error = text;
    return status;
}

SendStatus CSendClient::Connect(const QString& host, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_INET; // the station listens on IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int rc
        = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
        rc != 0)
        return fail(SendStatus::Dropped,
            QStringLiteral("cannot find host %1: %2")
                .arg(host, QString::fromLocal8Bit(::gai_strerror(rc))));

    SendStatus status = SendStatus::Dropped;
    QString reason;
    // Tries each address until one connects; status keeps the kind of the last failed connect and
    // stays Dropped when none was tried, and reason keeps the last error text.
    for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd
            = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            // The non-blocking connect goes on in the background; poll waits for it for at most
            // the time-out, and SO_ERROR then gives its result, 0 on success.
            if (err == EINPROGRESS) {
                pollfd p { fd, POLLOUT, 0 };
                int ready;
                do
                    ready = ::poll(&p, 1, m_nTimeoutSeconds * 1000);
                while (ready < 0 && errno == EINTR);
                if (ready == 0) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        if (err != 0) {
            status = err == ETIMEDOUT ? SendStatus::Timeout : SendStatus::Dropped;
            reason = QString::fromLocal8Bit(std::strerror(err));
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
    }
    ::freeaddrinfo(found);
    if (m_fd < 0)
        return fail(status,
            QStringLiteral("cannot connect to %1 port %2: %3").arg(host).arg(port).arg(reason));

    // Messages are small and each one waits for its replies: send them at once.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit {};
    limit.tv_sec = m_nTimeoutSeconds;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // The station greets a client only when the previous session has ended.
    ReplyToken token;
    if (const SendStatus s = readToken(&token); s != SendStatus::Ok)
        return s;
    if (token != ReplyToken::Greeting)
        return fail(SendStatus::ProtocolError,
            QStringLiteral("the station did not greet with \"vantego\""));
    return SendStatus::Ok;
}

SendStatus CSendClient::sendMessage(QByteArrayView message)
{
    // The station cuts its input by the receive size: a longer message would be misread.
    if (message.size() > m_nRate)
        return fail(SendStatus::BadInput,
            QStringLiteral("a message of %1 bytes does not fit the rate of %2 bytes")
                .arg(message.size())
                .arg(m_nRate));
    if (vt::SendAll(m_fd, message.data(), size_t(message.size())))
        return SendStatus::Ok;
    return failSocket(QStringLiteral("the station took no data for %1 s").arg(m_nTimeoutSeconds));
}

// Reads errno, so it must come right after the failing call, before anything that could change
// errno.
SendStatus CSendClient::failSocket(const QString& timeoutMessage)
{
    // The socket's time-out ends a blocked call with EAGAIN; anything else broke the connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return fail(SendStatus::Timeout, timeoutMessage);
    return fail(SendStatus::Dropped,
        QStringLiteral("the connection broke: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// Reads one reply token. The unread bytes are m_pending from m_nPendingPos on, and each known
// reply is compared with as many of them as it has. A full match is consumed and returned, leaving
// any following bytes for the next call. Bytes that are only the start of some reply mean more
// must arrive, and bytes that begin no reply end the exchange as a protocol error.
SendStatus CSendClient::readToken(ReplyToken* token)
{
    for (;;) {
        const QByteArrayView avail(
            m_pending.constData() + m_nPendingPos, m_pending.size() - m_nPendingPos);
        bool partial = false;
        if (!avail.isEmpty()) {
            for (const KnownReply& reply : kReplies) {
                const qsizetype n = qMin(avail.size(), reply.bytes.size());
                if (avail.first(n) != reply.bytes.first(n))
                    continue;
                if (n == reply.bytes.size()) {
                    m_nPendingPos += n;
                    *token = reply.token;
                    return SendStatus::Ok;
                }
                partial = true;
            }
            if (!partial)
                return fail(SendStatus::ProtocolError,
                    QStringLiteral("unexpected reply from the station: \"%1\"")
                        .arg(printable(avail)));
        }

        // The buffer is emptied only when it has been fully read; a partial reply stays, and the
        // new bytes are appended after it.
        if (m_nPendingPos == m_pending.size()) {
            m_pending.resize(0);
            m_nPendingPos = 0;
        }
        char buf[1024];
        ssize_t n;
        do
            n = ::recv(m_fd, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
        // recv returning 0 means the station closed the connection; CloseSession takes this
        // Dropped as the end of the session.
        if (n == 0)
            return fail(SendStatus::Dropped, QStringLiteral("the station closed the connection"));
        if (n < 0)
            return failSocket(
                QStringLiteral("no reply from the station within %1 s").arg(m_nTimeoutSeconds));
        m_pending.append(buf, n);
    }
}

// Reads until oks "ok" tokens have come, adding every other counted reply to replies; "Di" ends
// the reading at once, however many "ok" are still due.
SendStatus CSendClient::readUntilOk(Replies* replies, int oks)
{
    while (oks > 0) {
        ReplyToken token;
        if (const SendStatus s = readToken(&token); s != SendStatus::Ok)
            return s;
        switch (token) {
        case ReplyToken::Ok:
            --oks;
            break;
        case ReplyToken::Di:
            return fail(SendStatus::Dropped,
                QStringLiteral("the station ended the session (\"Di\"): this client was refused or "
                               "dropped by its operator"));
        default:
            // countedReply gives the Replies member to increment, or null for replies nobody
            // counts.
            if (int Replies::*counter = countedReply(token))
                ++(replies->*counter);
            break;
        }
    }
    return SendStatus::Ok;
}

int CSendClient::Replies::*CSendClient::countedReply(ReplyToken token)
{
    // The replies a caller looks at afterwards; the greeting, "size_ok" and "s_ok" only pass.
    static const std::pair<ReplyToken, int Replies::*> counted[]
        = { { ReplyToken::ConnectOk, &Replies::connectOk },
              { ReplyToken::Create, &Replies::create }, { ReplyToken::PicByte, &Replies::picByte },
              { ReplyToken::PicOk, &Replies::picOk }, { ReplyToken::PicFail, &Replies::picFail },
              { ReplyToken::AddPrintOk, &Replies::addPrintOk } };
    for (const auto& [known, counter] : counted)
        if (known == token)
            return counter;
    return nullptr;
}

// One message and its replies up to the given number of "ok".
SendStatus CSendClient::exchange(QByteArrayView message, Replies* replies, int oks)
{
    if (const SendStatus s = sendMessage(message); s != SendStatus::Ok)
        return s;
    return readUntilOk(replies, oks);
}

SendStatus CSendClient::OpenSession()
{
    // Neither opening exchange has a pause at the station: their round trips are the link's.
    Replies replies;
    QElapsedTimer clock;
    clock.start();
    if (const SendStatus s = exchange(Word::Vantego, &replies); s != SendStatus::Ok)
        return s;
    const qint64 first = clock.nsecsElapsed();
    if (replies.connectOk == 0)
        return fail(
            SendStatus::ProtocolError, QStringLiteral("the station did not answer \"connect_ok\""));
    clock.restart();
    // OnLine is answered with two "ok".
    if (const SendStatus s = exchange(Word::OnLine, &replies, 2); s != SendStatus::Ok)
        return s;
    // The smaller of the two exchange times is kept as the link's round trip: 3.2 ms and 1.8 ms
    // give 1.8. SendPhoto makes its early estimate only when this is above 0.
    m_leastRoundTripMs = double(qMin(first, clock.nsecsElapsed())) / 1e6;
    return SendStatus::Ok;
}

// A photo goes through these steps: the file message must bring "create", and the size message
// opens the data. Each piece then waits for an "ok", the last one until "Pic_byte", and the finish
// message waits for "pic_ok" or "pic_fail". The tallies opened, photo and end are kept apart, so a
// failure is told by its phase.
SendStatus CSendClient::SendPhoto(const QByteArray& fileMessage, const QByteArray& data,
    const Progress& progress, const SlowWarning& slow)
{
    Replies opened;
    if (const SendStatus s = exchange(fileMessage, &opened); s != SendStatus::Ok)
        return s;
    if (opened.create == 0) {
        // Nothing is open at the station: data sent now would be read as commands.
        return fail(SendStatus::PhotoFailed,
            QStringLiteral("the station did not open the photo (no \"create\"): its image folder "
                           "may be missing, or this client is not admitted"));
    }

    // From "create" on, any "pic_fail" means the photo failed, including the watchdog's, which
    // may come at any moment of a stalled transfer.
    Replies photo;
    if (const SendStatus s
        = exchange(Prefix::PictureByte + QByteArray::number(data.size()), &photo);
        s != SendStatus::Ok)
        return s;

    bool warned = false;
    // A first estimate from OpenSession's round trip, made before any data goes.
    if (slow && m_leastRoundTripMs > 0) {
        const TransferEstimate before = EstimateTransfer(data.size(), m_nRate, m_leastRoundTripMs);
        if (EstimateTooSlow(before)) {
            slow(before);
            warned = true;
        }
    }
    QElapsedTimer probe;
    probe.start();
    qint64 piecesSent = 0;

    const QByteArrayView all(data);
    qsizetype pos = 0;
    // Stops early once a "pic_fail" has been counted; the rest of the data is not sent.
    while (pos < all.size() && photo.picFail == 0) {
        // When the 33rd piece is about to go, the time of the first 32 gives a measured round
        // trip: 64 ms over 32 pieces is 2 ms each. The warning comes at most once per photo.
        if (++piecesSent == kProbePieces + 1 && slow && !warned) {
            const TransferEstimate measured = EstimateTransfer(
                data.size(), m_nRate, double(probe.nsecsElapsed()) / 1e6 / double(kProbePieces));
            if (EstimateTooSlow(measured)) {
                slow(measured);
                warned = true;
            }
        }
        const qsizetype length = NextPieceLength(all.sliced(pos), m_nRate);
        const bool last = pos + length == all.size();
        const int picBytesBefore = photo.picByte;
        if (const SendStatus s = sendMessage(all.sliced(pos, length)); s != SendStatus::Ok)
            return s;
        if (last) {
            // Only "Pic_byte" says that the station has every byte. A piece that reached it in
            // two receives got an "ok" for each, so earlier ones may still be on their way.
            while (photo.picByte == picBytesBefore && photo.picFail == 0) {
                if (const SendStatus s = readUntilOk(&photo, 1); s != SendStatus::Ok)
                    return s;
            }
        } else if (const SendStatus s = readUntilOk(&photo, 1); s != SendStatus::Ok) {
            return s;
        }
        pos += length;
        if (progress)
            progress(pos, all.size());
    }

    Replies end;
    // The finish message goes even after a "pic_fail", and the loop below reads on until the
    // station answers it with "pic_ok" or "pic_fail".
    if (const SendStatus s = sendMessage(Prefix::PicDataFinish); s != SendStatus::Ok)
        return s;
    while (end.picOk == 0 && end.picFail == 0) {
        if (const SendStatus s = readUntilOk(&end, 1); s != SendStatus::Ok)
            return s;
    }
    // A failure during the data is reported before a failure at the end.
    if (photo.picFail != 0)
        return fail(SendStatus::PhotoFailed,
            QStringLiteral("the station gave up on the transfer (\"pic_fail\")"));
    if (end.picFail != 0 || end.picOk == 0)
        return fail(SendStatus::PhotoFailed,
            QStringLiteral(
                "the station did not save the photo (\"pic_fail\"); is its save folder there?"));
    return SendStatus::Ok;
}

SendStatus CSendClient::SendPrint(const QByteArray& printMessage)
{
    Replies replies;
    if (const SendStatus s = exchange(printMessage, &replies); s != SendStatus::Ok)
        return s;
    if (replies.addPrintOk == 0)
        return fail(SendStatus::PhotoFailed,
            QStringLiteral("the station did not take the print request (no \"add_print_ok\")"));
    return SendStatus::Ok;
}

// Sends Disconnect and discards replies until "Di" or the close, and only then closes the socket.
// A time-out or a protocol error returns with the socket left open for the destructor.
SendStatus CSendClient::CloseSession()
{
    if (const SendStatus s = sendMessage(Word::Disconnect); s != SendStatus::Ok)
        return s;
    // Replies still on their way are of no interest any more; the session ends with "Di".
    for (;;) {
        ReplyToken token;
        const SendStatus s = readToken(&token);
        if (s == SendStatus::Dropped)
            break; // closed without "Di": the session is over all the same
        if (s != SendStatus::Ok)
            return s;
        if (token == ReplyToken::Di)
            break;
    }
    ::close(m_fd);
    m_fd = -1;
    return SendStatus::Ok;
}

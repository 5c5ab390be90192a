#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

// Outcome of a step of the sending client; the values are vantego-send's exit statuses.
enum class SendStatus {
    Ok = 0,
    PhotoFailed = 1, // the station answered "pic_fail" (or did not take a photo or print request)
    BadInput = 2, // usage, a name the station cannot take, an unreadable file
    Dropped = 3, // no connection, or the station ended the session ("Di" or closed)
    Timeout = 4, // no reply within the timeout
    ProtocolError = 5 // the station's bytes are none of its replies
};

// Why the station could not take a photo name.
enum class NameProblem { None, NoDot, LongExtension, NotPlain, NotGbk, TooLong };

// Client texts travel as GBK. Returns false (and leaves out empty) when text holds a character
// GBK cannot carry, or one that would not come back unchanged.
bool EncodeClientText(const QString& text, QByteArray* out);

// The "file:" message for name, checked against the station's rules: the message must fit into
// rate bytes, the name must survive the station's cut at four characters after its first dot,
// and it must be a plain file name.
NameProblem CheckPhotoName(const QString& name, int rate, QByteArray* message = nullptr);
QString DescribeNameProblem(NameProblem problem, int rate);

// The "add_print:ID|TEXT;" message; empty when the fields would be misread ("|" or ";" in the
// identifier, ";" in the text), cannot be encoded, or the message does not fit into rate bytes.
QByteArray MakePrintMessage(const QString& identifier, const QString& text, int rate, QString* why);

// True when the station would take these bytes as a command as well as photo data: while a
// photo is open it still tests every piece it receives against the command keywords.
bool LooksLikeCommand(QByteArrayView piece);

// Length of the next data piece of rest: rate bytes (or what is left), unless that piece would
// look like a command, in which case a single byte goes alone.
qsizetype NextPieceLength(QByteArrayView rest, int rate);

// How long a photo's data phase takes at the station, from "create" to its "Pic_byte": one
// round trip per piece, and the station's pause before "Pic_byte". The station gives up on a
// photo whose data phase passes kStationPhotoLimitMs (its transfer watchdog).
struct TransferEstimate {
    qint64 pieces = 0;
    double roundTripMs = 0; // per piece, as measured
    qint64 totalMs = 0; // the whole data phase
    int suggestedRate = 0; // a rate that keeps the photo well inside the limit; 0 when none does
};
constexpr qint64 kStationPhotoLimitMs = 90000;
// The share of the limit a photo may take before the sender warns: a busy link or station
// stretches the round trips measured at the start.
constexpr double kPhotoLimitShare = 0.9;

// The estimate for a photo of size bytes at rate bytes per piece, each piece costing
// roundTripMs. suggestedRate is the smallest power of two up to 1 MiB that brings the estimate
// under a sixth of the limit, when the round trip stays what it is: a piece of a larger rate
// takes somewhat longer on a slow link, and a larger rate costs the station nothing.
TransferEstimate EstimateTransfer(qint64 size, int rate, double roundTripMs);
// True when the estimate passes the share of the limit that the sender accepts.
bool EstimateTooSlow(const TransferEstimate& estimate);
// The warning for a photo that cannot reach the station in time, naming the settings to change.
QString DescribeSlowTransfer(
    const QString& name, qint64 size, int rate, const TransferEstimate& estimate);

// The station's replies, as the tokens it sends.
enum class ReplyToken {
    Greeting,
    ConnectOk,
    Ok,
    Create,
    PicByte,
    PicOk,
    PicFail,
    SizeOk,
    SOk,
    AddPrintOk,
    Di
};

// One connection to the station, strictly stop-and-wait: each message is sent in one piece of
// at most rate bytes, and all its replies are read before the next one goes out.
class CSendClient {
public:
    using Progress = std::function<void(qint64 sent, qint64 total)>;
    // Called at most once per photo, when the round trips measured so far say that the photo
    // cannot reach the station within its limit: before the first piece (from the session's
    // own round trips) or after the first pieces.
    using SlowWarning = std::function<void(const TransferEstimate& estimate)>;

    CSendClient(int rate, int timeoutSeconds);
    ~CSendClient();
    CSendClient(const CSendClient&) = delete;
    CSendClient& operator=(const CSendClient&) = delete;

    // Connects (IPv4) and reads the greeting.
    SendStatus Connect(const QString& host, quint16 port);
    // "vantego" and "on_line".
    SendStatus OpenSession();
    // One photo; PhotoFailed when the station did not report it saved. The session goes on.
    SendStatus SendPhoto(const QByteArray& fileMessage, const QByteArray& data,
        const Progress& progress = {}, const SlowWarning& slow = {});
    // One print request; PhotoFailed when the station did not answer "add_print_ok".
    SendStatus SendPrint(const QByteArray& printMessage);
    // "disconnect", then the station's "Di" and close.
    SendStatus CloseSession();

    // What went wrong in the last step that did not return Ok, as a sentence.
    QString ErrorText() const { return m_error; }
    // The socket while connected, -1 otherwise; a signal handler may shut it down to stop a
    // blocked exchange.
    int SocketFd() const { return m_fd; }
    // The least round trip of an exchange without any pause at the station, in ms; 0 before one.
    double LeastRoundTripMs() const { return m_leastRoundTripMs; }

private:
    struct Replies {
        int connectOk = 0;
        int create = 0;
        int picByte = 0;
        int picOk = 0;
        int picFail = 0;
        int addPrintOk = 0;
    };

    // The counter of Replies that a reply adds to; nullptr for replies that are not counted.
    static int Replies::*countedReply(ReplyToken token);
    SendStatus sendMessage(QByteArrayView message);
    // A failed socket call, by its errno: the time-out, or a broken connection.
    SendStatus failSocket(const QString& timeoutMessage);
    SendStatus readToken(ReplyToken* token);
    // Sends message and reads replies until the given number of "ok" has arrived.
    SendStatus exchange(QByteArrayView message, Replies* replies, int oks = 1);
    // Reads replies until the given number of "ok" has arrived.
    SendStatus readUntilOk(Replies* replies, int oks);
    SendStatus fail(SendStatus status, const QString& text);

    int m_fd = -1;
    int m_nRate;
    int m_nTimeoutSeconds;
    QByteArray m_pending; // bytes received but not yet taken as a reply
    qsizetype m_nPendingPos = 0;
    QString m_error;
    double m_leastRoundTripMs = 0;
};

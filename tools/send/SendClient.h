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

    CSendClient(int rate, int timeoutSeconds);
    ~CSendClient();
    CSendClient(const CSendClient&) = delete;
    CSendClient& operator=(const CSendClient&) = delete;

    // Connects (IPv4) and reads the greeting.
    SendStatus Connect(const QString& host, quint16 port);
    // "vantego" and "on_line".
    SendStatus OpenSession();
    // One photo; PhotoFailed when the station did not report it saved. The session goes on.
    SendStatus SendPhoto(
        const QByteArray& fileMessage, const QByteArray& data, const Progress& progress = {});
    // One print request; PhotoFailed when the station did not answer "add_print_ok".
    SendStatus SendPrint(const QByteArray& printMessage);
    // "disconnect", then the station's "Di" and close.
    SendStatus CloseSession();

    // What went wrong in the last step that did not return Ok, as a sentence.
    QString ErrorText() const { return m_error; }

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
};

// vantego-send: sends photos and print requests to a station over its TCP protocol, one
// session per run, and tells by its exit status whether every photo was saved.

#include "SendClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kMaxRate = 1024 * 1024; // the station never receives more at once

struct PhotoJob {
    QString path;
    QString name;
    QByteArray fileMessage;
};

struct PrintJob {
    QString identifier;
    QString text;
    QByteArray message;
};

void out(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void err(const QString& line)
{
    const QByteArray bytes = (QStringLiteral("vantego-send: ") + line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

// A progress bar redrawn in place on a terminal, only when its percentage changes.
class ProgressBar {
public:
    ProgressBar(const QString& name, bool terminal)
        : m_name(name)
        , m_bTerminal(terminal)
    {
    }

    void update(qint64 sent, qint64 total)
    {
        if (!m_bTerminal)
            return;
        const int percent = total > 0 ? int(sent * 100 / total) : 100;
        if (percent == m_nShown)
            return;
        m_nShown = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        const QString line = QStringLiteral("\r%1 [%2%3] %4%  %5/%6 MB")
                                 .arg(m_name, QString(filled, QLatin1Char('#')),
                                     QString(kWidth - filled, QLatin1Char('.')))
                                 .arg(percent, 3)
                                 .arg(megabytes(sent), megabytes(total));
        const QByteArray bytes = line.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }

    // Clears the bar's line so that the result line takes its place.
    void finish()
    {
        if (m_bTerminal && m_nShown >= 0) {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
        }
    }

private:
    QString m_name;
    bool m_bTerminal;
    int m_nShown = -1;
};

// Takes every "--print ID TEXT" out of args (QCommandLineParser knows only one value per
// option). Returns false when one lacks its values.
bool takePrintRequests(QStringList& args, QList<PrintJob>* prints)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--"))
            break;
        if (args.at(i) != QLatin1String("--print"))
            continue;
        if (i + 2 >= args.size())
            return false;
        prints->append({ args.at(i + 1), args.at(i + 2), {} });
        args.remove(i, 3);
        --i;
    }
    return true;
}

int readNumber(const QCommandLineParser& parser, const QString& option, int low, int high, bool* ok)
{
    const int value = parser.value(option).toInt(ok);
    *ok = *ok && value >= low && value <= high;
    if (!*ok)
        err(QStringLiteral("--%1 must be a whole number from %2 to %3")
                .arg(option)
                .arg(low)
                .arg(high));
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantego-send"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends photos (and print requests) to a Vantego station in one session.\n"
        "Exit status: 0 every photo saved, 1 a photo or print request not taken, 2 usage or a\n"
        "file or name the station cannot take (nothing sent), 3 no connection or the session\n"
        "ended by the station, 4 timeout, 5 the station's replies made no sense."));
    parser.addHelpOption();
    const QCommandLineOption portOption({ QStringLiteral("p"), QStringLiteral("port") },
        QStringLiteral("The station's port (default 6000)."), QStringLiteral("PORT"),
        QStringLiteral("6000"));
    const QCommandLineOption rateOption({ QStringLiteral("r"), QStringLiteral("rate") },
        QStringLiteral("Bytes per message; at most the station's rate setting (default 64)."),
        QStringLiteral("BYTES"), QStringLiteral("64"));
    const QCommandLineOption timeoutOption({ QStringLiteral("t"), QStringLiteral("timeout") },
        QStringLiteral("Longest wait for a connection or a reply (default 120)."),
        QStringLiteral("SECONDS"), QStringLiteral("120"));
    const QCommandLineOption printOption(QStringLiteral("print"),
        QStringLiteral("Also send the print request ID|TEXT (after the photos); may be repeated."),
        QStringLiteral("ID TEXT"));
    parser.addOptions({ portOption, rateOption, timeoutOption, printOption });
    parser.addPositionalArgument(
        QStringLiteral("HOST"), QStringLiteral("The station's address or host name."));
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Photos to send, by their base names."), QStringLiteral("FILE..."));

    QStringList args = QCoreApplication::arguments();
    QList<PrintJob> prints;
    if (!takePrintRequests(args, &prints)) {
        err(QStringLiteral("--print needs an ID and a TEXT"));
        return int(SendStatus::BadInput);
    }
    if (!parser.parse(args)) {
        err(parser.errorText());
        return int(SendStatus::BadInput);
    }
    if (parser.isSet(printOption)) {
        err(QStringLiteral("--print takes its ID and TEXT as two separate arguments"));
        return int(SendStatus::BadInput);
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        out(parser.helpText());
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() || (positional.size() < 2 && prints.isEmpty())) {
        err(QStringLiteral("usage: vantego-send [options] HOST FILE...  (--help for more)"));
        return int(SendStatus::BadInput);
    }

    bool ok = false;
    const int port = readNumber(parser, QStringLiteral("port"), 1, 65535, &ok);
    if (!ok)
        return int(SendStatus::BadInput);
    const int rate = readNumber(parser, QStringLiteral("rate"), 1, kMaxRate, &ok);
    if (!ok)
        return int(SendStatus::BadInput);
    const int timeout = readNumber(parser, QStringLiteral("timeout"), 1, 24 * 3600, &ok);
    if (!ok)
        return int(SendStatus::BadInput);

    // Everything is checked before anything is sent.
    bool inputOk = true;
    const qsizetype longestCommand
        = positional.size() > 1 ? qstrlen("PicDataFinish:") : qstrlen("disconnect");
    if (rate < longestCommand) {
        err(QStringLiteral("--rate %1 is too small for the protocol's commands (at least %2)")
                .arg(rate)
                .arg(longestCommand));
        return int(SendStatus::BadInput);
    }
    QList<PhotoJob> photos;
    for (const QString& path : positional.mid(1)) {
        const QFileInfo info(path);
        PhotoJob job { path, info.fileName(), {} };
        if (!info.isFile() || !info.isReadable()) {
            err(QStringLiteral("%1: not a readable file").arg(path));
            inputOk = false;
            continue;
        }
        const QByteArray sizeMessage = "PictureByte:" + QByteArray::number(info.size());
        if (info.size() > INT_MAX || sizeMessage.size() > rate) {
            err(QStringLiteral("%1: too large for the station (%2 bytes)")
                    .arg(path)
                    .arg(info.size()));
            inputOk = false;
            continue;
        }
        const NameProblem problem = CheckPhotoName(job.name, rate, &job.fileMessage);
        if (problem != NameProblem::None) {
            err(QStringLiteral("%1: %2").arg(path, DescribeNameProblem(problem, rate)));
            inputOk = false;
            continue;
        }
        photos.append(job);
    }
    for (PrintJob& print : prints) {
        QString why;
        print.message = MakePrintMessage(print.identifier, print.text, rate, &why);
        if (print.message.isEmpty()) {
            err(QStringLiteral("--print %1: %2").arg(print.identifier, why));
            inputOk = false;
        }
    }
    if (!inputOk)
        return int(SendStatus::BadInput);

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    QElapsedTimer clock;
    clock.start();
    int saved = 0;
    int printsTaken = 0;
    qint64 bytesSent = 0;
    SendStatus result = SendStatus::Ok;
    const auto summary = [&] {
        QString line = QStringLiteral("%1 of %2 photos saved").arg(saved).arg(photos.size());
        if (!prints.isEmpty())
            line += QStringLiteral(", %1 of %2 print requests taken")
                        .arg(printsTaken)
                        .arg(prints.size());
        out(line
            + QStringLiteral(", %1 MB in %2 s")
                  .arg(megabytes(bytesSent))
                  .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    };
    // A session that cannot go on ends the run with its own status.
    const auto abort = [&](SendStatus status, const QString& text) {
        err(text);
        summary();
        return int(status);
    };

    CSendClient client(rate, timeout);
    const QString host = positional.first();
    if (const SendStatus s = client.Connect(host, quint16(port)); s != SendStatus::Ok)
        return abort(s, client.ErrorText());
    if (const SendStatus s = client.OpenSession(); s != SendStatus::Ok)
        return abort(s, client.ErrorText());

    for (const PhotoJob& job : photos) {
        QFile file(job.path);
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        if (file.error() != QFileDevice::NoError || data.size() > INT_MAX) {
            err(QStringLiteral("%1: cannot be read: %2").arg(job.path, file.errorString()));
            result = SendStatus::BadInput;
            continue;
        }
        ProgressBar bar(job.name, terminal);
        QElapsedTimer photoClock;
        photoClock.start();
        const SendStatus s = client.SendPhoto(
            job.fileMessage, data, [&bar](qint64 sent, qint64 total) { bar.update(sent, total); });
        bar.finish();
        if (s == SendStatus::Ok) {
            ++saved;
            bytesSent += data.size();
            out(QStringLiteral("%1: saved (%2 bytes, %3 s)")
                    .arg(job.name)
                    .arg(data.size())
                    .arg(double(photoClock.elapsed()) / 1000.0, 0, 'f', 1));
        } else if (s == SendStatus::PhotoFailed) {
            out(QStringLiteral("%1: not saved: %2").arg(job.name, client.ErrorText()));
            if (result == SendStatus::Ok)
                result = s;
        } else {
            return abort(s, QStringLiteral("%1: %2").arg(job.name, client.ErrorText()));
        }
    }

    for (const PrintJob& print : prints) {
        const SendStatus s = client.SendPrint(print.message);
        if (s == SendStatus::Ok) {
            ++printsTaken;
            out(QStringLiteral("print request %1: taken").arg(print.identifier));
        } else if (s == SendStatus::PhotoFailed) {
            out(QStringLiteral("print request %1: not taken: %2")
                    .arg(print.identifier, client.ErrorText()));
            if (result == SendStatus::Ok)
                result = s;
        } else {
            return abort(s,
                QStringLiteral("print request %1: %2").arg(print.identifier, client.ErrorText()));
        }
    }

    if (const SendStatus s = client.CloseSession(); s != SendStatus::Ok)
        return abort(s, client.ErrorText());
    summary();
    return int(result);
}

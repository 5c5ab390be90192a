// vantego-send: sends photos and print requests to a station over its TCP protocol, one
// session per run, and tells by its exit status whether every photo was saved; or watches a
// folder and sends every photo that lands in it (--watch); or lists the stations that announce
// themselves on the network (--find).

#include "Console.h"
#include "SendClient.h"
#include "StationLookup.h"
#include "WatchMode.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int kMaxRate = 1024 * 1024; // the station never receives more at once

// One photo to send: path is the argument as given, name is its base name, and fileMessage stays
// empty until CheckPhotoName fills it for the chosen rate. Only jobs that pass every check reach
// the photos list.
struct PhotoJob {
    QString path;
    QString name;
    QByteArray fileMessage;
};

// One print request from --print. message is built later by MakePrintMessage for the final rate;
// an empty message means the request was rejected.
struct PrintJob {
    QString identifier;
    QString text;
    QByteArray message;
};

// Takes every "--print ID TEXT" out of args (QCommandLineParser knows only one value per
// option). Returns false when one lacks its values.
bool takePrintRequests(QStringList& args, QList<PrintJob>* prints)
{
    // Index 0 is the program name. Scanning stops at "--", so a file named "--print" given after
    // "--" stays a positional argument.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--"))
            break;
        if (args.at(i) != QLatin1String("--print"))
            continue;
        // Both values must follow. For example, with four arguments and --print at index 2, i + 2
        // is 4, which is not below the size, so the request is incomplete.
        if (i + 2 >= args.size())
            return false;
        // The two following arguments are taken verbatim even if they look like options, so in
        // "--print --watch x" the ID is "--watch".
        prints->append({ args.at(i + 1), args.at(i + 2), {} });
        // The option and its two values are removed so the parser never sees them. Stepping i back
        // makes the loop look again at the argument that moved into slot i.
        args.remove(i, 3);
        --i;
    }
    return true;
}

int readNumber(const QCommandLineParser& parser, const QString& option, int low, int high, bool* ok)
{
    // Every option read here has a default (port "6000", rate "64", timeout "120"), so a value
    // exists even when the option was not given. toInt clears ok on text that is not a number.
    const int value = parser.value(option).toInt(ok);
    *ok = *ok && value >= low && value <= high;
    if (!*ok)
        PrintError(QStringLiteral("--%1 must be a whole number from %2 to %3")
                       .arg(option)
                       .arg(low)
                       .arg(high));
    // The value is returned even when it is out of range or not a number, so callers must test ok
    // before using it.
    return value;
}

// Lists the stations that announce themselves: 0 when one or more were seen, 3 otherwise.
int findStations()
{
    QList<FoundService> found;
    QString error;
    // Failing to search and finding nothing both end with Dropped, which the help text gives as
    // exit status 3.
    if (!FindStations(5000, &found, &error)) {
        PrintError(QStringLiteral("cannot look for stations: %1 (DNS-SD needs a running "
                                  "avahi-daemon); give the station's address instead")
                       .arg(error));
        return int(SendStatus::Dropped);
    }
    if (found.isEmpty()) {
        PrintError(QStringLiteral("no station announces itself on this network"));
        return int(SendStatus::Dropped);
    }
    // Sorting by name, then address, then port makes the listing stable, and a station seen at
    // several addresses appears on adjacent rows.
    std::sort(found.begin(), found.end(), [](const FoundService& a, const FoundService& b) {
        return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
    });
    // The heading row counts when column widths are measured, so each column is at least as wide
    // as its heading.
    QList<QStringList> rows { { QStringLiteral("NAME"), QStringLiteral("ADDRESS"),
        QStringLiteral("PORT"), QStringLiteral("RATE"), QStringLiteral("VERSION"),
        QStringLiteral("HOST") } };
    for (const FoundService& station : found) {
        // A station without a readable rate announcement shows "?" in the RATE column.
        const std::optional<int> rate = AnnouncedRate(station);
        rows.append({ station.name, station.address, QString::number(station.port),
            rate ? QString::number(*rate) : QStringLiteral("?"),
            QString::fromUtf8(station.txtValue("version")), station.hostName });
    }
    // Each column is as wide as its longest cell. Every column except the last is padded to that
    // width plus two, and the last is left unpadded so lines have no trailing spaces. For example,
    // cells "NAME" and "kitchen" give a width of 7 and a 9-character column.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        PrintLine(line);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantego-send"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends photos (and print requests) to a Vantego station in one session; with --watch,\n"
        "every photo that lands in a folder, each until the station confirms it; with --find,\n"
        "lists the stations that announce themselves on the network.\n"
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
    const QCommandLineOption watchOption(QStringLiteral("watch"),
        QStringLiteral("Send every photo that lands in DIR, each once the station confirms it; "
                       "runs until stopped."),
        QStringLiteral("DIR"));
    const QCommandLineOption journalOption(QStringLiteral("journal"),
        QStringLiteral("With --watch: the journal of confirmed photos (default DIR/"
                       ".vantego-send.journal)."),
        QStringLiteral("FILE"));
    const QCommandLineOption moveSentOption(QStringLiteral("move-sent"),
        QStringLiteral("With --watch: move every confirmed photo into FOLDER."),
        QStringLiteral("FOLDER"));
    const QCommandLineOption untilEmptyOption(QStringLiteral("until-empty"),
        QStringLiteral("With --watch: end once nothing is left to send."));
    const QCommandLineOption findOption(QStringLiteral("find"),
        QStringLiteral("List the stations that announce themselves on the network (DNS-SD)."));
    parser.addOptions({ portOption, rateOption, timeoutOption, printOption, watchOption,
        journalOption, moveSentOption, untilEmptyOption, findOption });
    parser.addPositionalArgument(QStringLiteral("HOST"),
        QStringLiteral("The station's announced name (see --find), address or host name."));
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Photos to send, by their base names."), QStringLiteral("FILE..."));

    // The arguments are copied into a modifiable list because takePrintRequests removes entries
    // from it before parsing.
    QStringList args = QCoreApplication::arguments();
    QList<PrintJob> prints;
    if (!takePrintRequests(args, &prints)) {
        PrintError(QStringLiteral("--print needs an ID and a TEXT"));
        return int(SendStatus::BadInput);
    }
    // parse() is used instead of process(), so a bad option returns BadInput here instead of
    // making the parser exit on its own.
    if (!parser.parse(args)) {
        PrintError(parser.errorText());
        return int(SendStatus::BadInput);
    }
    // --print can still be set here only in a form the scan above does not match, such as
    // "--print=ID", which the parser accepts as a single value.
    if (parser.isSet(printOption)) {
        PrintError(QStringLiteral("--print takes its ID and TEXT as two separate arguments"));
        return int(SendStatus::BadInput);
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        PrintLine(parser.helpText());
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // --find excludes hosts, files, print requests and --watch.
    if (parser.isSet(findOption)) {
        if (!positional.isEmpty() || !prints.isEmpty() || parser.isSet(watchOption)) {
            PrintError(QStringLiteral("usage: vantego-send --find"));
            return int(SendStatus::BadInput);
        }
        return findStations();
    }
    const bool watching = parser.isSet(watchOption);
    if (!watching
        && (parser.isSet(journalOption) || parser.isSet(moveSentOption)
            || parser.isSet(untilEmptyOption))) {
        PrintError(QStringLiteral("--journal, --move-sent and --until-empty go with --watch"));
        return int(SendStatus::BadInput);
    }
    // Watch mode needs exactly one positional argument (the HOST) and no print requests. Otherwise
    // HOST must be followed by at least one file or one print request. "HOST" alone fails, while
    // "HOST --print 7 hi" passes.
    if (watching ? (positional.size() != 1 || !prints.isEmpty())
                 : (positional.isEmpty() || (positional.size() < 2 && prints.isEmpty()))) {
        PrintError(watching
                ? QStringLiteral(
                    "usage: vantego-send [options] --watch DIR HOST  (--help for more)")
                : QStringLiteral("usage: vantego-send [options] HOST FILE...  (--help for more)"));
        return int(SendStatus::BadInput);
    }

    bool ok = false;
    const int port = readNumber(parser, QStringLiteral("port"), 1, 65535, &ok);
    if (!ok)
        return int(SendStatus::BadInput);
    // rateGiven holds the default 64 when -r is absent; rateSet records whether it was actually
    // given.
    const int rateGiven = readNumber(parser, QStringLiteral("rate"), 1, kMaxRate, &ok);
    if (!ok)
        return int(SendStatus::BadInput);
    const int timeout = readNumber(parser, QStringLiteral("timeout"), 1, 24 * 3600, &ok);
    if (!ok)
        return int(SendStatus::BadInput);
    const bool rateSet = parser.isSet(rateOption);
    // In watch mode photos are always sent, so the rate must fit "PicDataFinish:". Without -r this
    // tests the default 64.
    if (watching && rateGiven < int(qstrlen("PicDataFinish:"))) {
        PrintError(
            QStringLiteral("--rate %1 is too small for the protocol's commands (at least %2)")
                .arg(rateGiven)
                .arg(qstrlen("PicDataFinish:")));
        return int(SendStatus::BadInput);
    }

    if (watching) {
        WatchOptions options;
        options.folder = parser.value(watchOption);
        options.journalPath = parser.value(journalOption);
        options.moveSentTo = parser.value(moveSentOption);
        options.untilEmpty = parser.isSet(untilEmptyOption);
        options.host = positional.first();
        options.port = quint16(port);
        options.portGiven = parser.isSet(portOption);
        // Without -r, rate stays empty so RunWatchMode can choose the announced rate or 64 itself.
        if (rateSet)
            options.rate = rateGiven;
        options.timeoutSeconds = timeout;
        return RunWatchMode(options);
    }

    // A station found by its announced name brings its address, port and rate.
    const StationAddress station
        = LookUpStation(positional.first(), quint16(port), parser.isSet(portOption));
    // An announced rate replaces the default only when -r was not given. A given -r above the
    // announced rate is kept and only produces a warning.
    int rate = rateGiven;
    if (station.announcedRate) {
        if (!rateSet)
            rate = *station.announcedRate;
        else if (rateGiven > *station.announcedRate)
            PrintError(QStringLiteral("--rate %1 is more than the rate %2 that %3 announces; it "
                                      "cuts longer messages apart")
                           .arg(rateGiven)
                           .arg(*station.announcedRate)
                           .arg(station.announcedName));
    }

    // Everything is checked before anything is sent.
    bool inputOk = true;
    // With at least one file, "PicDataFinish:" is the longest command the session needs; with only
    // print requests it is "disconnect". One message must hold the longest command.
    const qsizetype longestCommand
        = positional.size() > 1 ? qstrlen("PicDataFinish:") : qstrlen("disconnect");
    if (rate < longestCommand) {
        PrintError(
            QStringLiteral("--rate %1 is too small for the protocol's commands (at least %2)")
                .arg(rate)
                .arg(longestCommand));
        return int(SendStatus::BadInput);
    }
    // Every file is checked and every problem is reported before the run ends, instead of stopping
    // at the first bad file.
    QList<PhotoJob> photos;
    for (const QString& path : positional.mid(1)) {
        const QFileInfo info(path);
        PhotoJob job { path, info.fileName(), {} };
        if (!info.isFile() || !info.isReadable()) {
            PrintError(QStringLiteral("%1: not a readable file").arg(path));
            inputOk = false;
            continue;
        }
        // The size announcement must fit in one message. For example, at rate 16 the 12-character
        // prefix leaves 4 digits, so the largest file is 9999 bytes.
        const QByteArray sizeMessage = "PictureByte:" + QByteArray::number(info.size());
        if (info.size() > INT_MAX || sizeMessage.size() > rate) {
            PrintError(QStringLiteral("%1: too large for the station (%2 bytes)")
                           .arg(path)
                           .arg(info.size()));
            inputOk = false;
            continue;
        }
        const NameProblem problem = CheckPhotoName(job.name, rate, &job.fileMessage);
        if (problem != NameProblem::None) {
            PrintError(QStringLiteral("%1: %2").arg(path, DescribeNameProblem(problem, rate)));
            inputOk = false;
            continue;
        }
        photos.append(job);
    }
    // Print messages are built only now, because their length limits depend on the final rate.
    for (PrintJob& print : prints) {
        QString why;
        print.message = MakePrintMessage(print.identifier, print.text, rate, &why);
        if (print.message.isEmpty()) {
            PrintError(QStringLiteral("--print %1: %2").arg(print.identifier, why));
            inputOk = false;
        }
    }
    if (!inputOk)
        return int(SendStatus::BadInput);

    // The progress bar is told whether stdout is a terminal.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    QElapsedTimer clock;
    clock.start();
    int saved = 0;
    int printsTaken = 0;
    qint64 bytesSent = 0;
    SendStatus result = SendStatus::Ok;
    // The lambda captures by reference, so it reports the counts at the moment it is called. It
    // runs both on a normal end and from abort.
    const auto summary = [&] {
        QString line = QStringLiteral("%1 of %2 photos saved").arg(saved).arg(photos.size());
        if (!prints.isEmpty())
            line += QStringLiteral(", %1 of %2 print requests taken")
                        .arg(printsTaken)
                        .arg(prints.size());
        PrintLine(line
            + QStringLiteral(", %1 MB in %2 s")
                  .arg(Megabytes(bytesSent))
                  .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    };
    // A session that cannot go on ends the run with its own status.
    const auto abort = [&](SendStatus status, const QString& text) {
        PrintError(text);
        summary();
        return int(status);
    };

    CSendClient client(rate, timeout);
    // A failure to connect or to open the session ends the run before any photo is sent, with the
    // client's own status.
    if (const SendStatus s = client.Connect(station.host, station.port); s != SendStatus::Ok)
        return abort(s, client.ErrorText());
    if (const SendStatus s = client.OpenSession(); s != SendStatus::Ok)
        return abort(s, client.ErrorText());

    for (const PhotoJob& job : photos) {
        // Files are read again at send time. One that became unreadable after the checks sets
        // result to BadInput and is skipped, and the remaining photos still go out.
        QFile file(job.path);
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        if (file.error() != QFileDevice::NoError || data.size() > INT_MAX) {
            PrintError(QStringLiteral("%1: cannot be read: %2").arg(job.path, file.errorString()));
            result = SendStatus::BadInput;
            continue;
        }
        CProgressBar bar(job.name, terminal);
        QElapsedTimer photoClock;
        photoClock.start();
        // The slow-transfer callback closes the bar before its warning so the message does not
        // land on the progress line. The bar is finished again below because the callback may
        // never run.
        const SendStatus s = client.SendPhoto(
            job.fileMessage, data, [&bar](qint64 sent, qint64 total) { bar.update(sent, total); },
            [&](const TransferEstimate& estimate) {
                bar.finish();
                PrintError(DescribeSlowTransfer(job.name, data.size(), rate, estimate));
            });
        bar.finish();
        // A saved photo adds its bytes to the summary. PhotoFailed is reported but the session
        // continues.
        if (s == SendStatus::Ok) {
            ++saved;
            bytesSent += data.size();
            PrintLine(QStringLiteral("%1: saved (%2 bytes, %3 s)")
                          .arg(job.name)
                          .arg(data.size())
                          .arg(double(photoClock.elapsed()) / 1000.0, 0, 'f', 1));
        } else if (s == SendStatus::PhotoFailed) {
            PrintLine(QStringLiteral("%1: not saved: %2").arg(job.name, client.ErrorText()));
            // Only the first problem sets result, so a read failure (BadInput) set earlier is
            // never replaced by PhotoFailed.
            if (result == SendStatus::Ok)
                result = s;
        } else {
            // Any other status means the session cannot continue, so no later photo or print
            // request is sent.
            return abort(s, QStringLiteral("%1: %2").arg(job.name, client.ErrorText()));
        }
    }

    // Print requests go after all photos on the same session and follow the same rules: not taken
    // continues, anything else aborts.
    for (const PrintJob& print : prints) {
        const SendStatus s = client.SendPrint(print.message);
        if (s == SendStatus::Ok) {
            ++printsTaken;
            PrintLine(QStringLiteral("print request %1: taken").arg(print.identifier));
        } else if (s == SendStatus::PhotoFailed) {
            PrintLine(QStringLiteral("print request %1: not taken: %2")
                          .arg(print.identifier, client.ErrorText()));
            if (result == SendStatus::Ok)
                result = s;
        } else {
            return abort(s,
                QStringLiteral("print request %1: %2").arg(print.identifier, client.ErrorText()));
        }
    }

    // A failed close ends the run with its own status even when every photo was saved.
    if (const SendStatus s = client.CloseSession(); s != SendStatus::Ok)
        return abort(s, client.ErrorText());
    summary();
    // The result is Ok, PhotoFailed, or BadInput from a file that could not be read at send time.
    return int(result);
}

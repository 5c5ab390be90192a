/*
 * Turns the headless tool's arguments into checked options without touching any file, then
 * prepares a start from them. PrepareHeadlessStart parses, prints help or the version, checks the
 * folders, enters the station's folder, creates its subfolders and writes each given setting
 * before reading it back. Only then does it print the console key or answer Run.
 * HeadlessExitStatus maps each outcome to the process status. Every check that can reject the
 * options runs before the first folder or setting is written, so a usage error leaves nothing
 * stored.
 */
#include "HeadlessOptions.h"

#include "console/ConsoleKey.h"
#include "console/ConsoleSettings.h"
#include "core/Settings.h"
#include "platform/FileOps.h"
#include "platform/ProfileFile.h"
#include "store/SaveFolderChoice.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#ifndef VT_VERSION
#error "VT_VERSION is the station's version"
#endif

namespace {

// The largest TCP port number. It bounds both --port and --http-port.
constexpr int kMaxPort = 65535;
constexpr int kMaxRate = 1024 * 1024; // the server never receives more at once
// The settings reader keeps no more of a value; a longer folder would come back cut short.
constexpr qsizetype kMaxSaveFolderLength = 99;

// Plain decimal digits within [1, high]: the texts that the window's boxes would store and
// read back as exactly that number.
bool isNumberInRange(const QString& text, int high)
{
    // Seven digits are enough for kMaxRate (1048576), so every text that passes fits in an int and
    // toInt cannot overflow. Empty text fails here.
    if (text.isEmpty() || text.size() > 7)
        return false;
    for (const QChar c : text) {
        // Only ASCII digits pass, so a sign or a space is refused. Leading zeros pass: "080" reads
        // as 80 and is kept as given.
        if (c < u'0' || c > u'9')
            return false;
    }
    // "0" passes the digit loop but fails the lower bound. "70000" with high 65535 fails the upper
    // bound.
    const int value = text.toInt();
    return value >= 1 && value <= high;
}

bool hasControlCharacter(const QString& text)
{
    // Other_Control is the Unicode Cc category, which includes tab, line feed and carriage return.
    // The loop stops at the first one found.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

void printTo(std::FILE* stream, const QString& text)
{
    // Converts to the locale's 8-bit encoding and writes the raw bytes, so no printf formatting
    // applies to the text.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Adds a line feed only when the text lacks one, so the help text, which already ends in one,
    // gets no blank line after it.
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    // Flushes at once, so the message is out before the process returns its exit status.
    std::fflush(stream);
}

void printError(const QString& text)
{
    printTo(stderr, QStringLiteral("vantego-headless: ") + text);
}

} // namespace

HeadlessParse ParseHeadlessOptions(const QStringList& arguments, const QString& currentDir)
{
    HeadlessParse result;
    QCommandLineParser parser;
    // The empty descriptions are never shown, since the help text is built by HeadlessHelpText
    // instead.
    const QCommandLineOption helpOption({ QStringLiteral("h"), QStringLiteral("help") }, {});
    const QCommandLineOption versionOption(QStringLiteral("version"), {});
    const QCommandLineOption dirOption(QStringLiteral("dir"), {}, QStringLiteral("DIR"));
    const QCommandLineOption saveOption(QStringLiteral("save-folder"), {}, QStringLiteral("PATH"));
    const QCommandLineOption portOption(QStringLiteral("port"), {}, QStringLiteral("N"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), {}, QStringLiteral("N"));
    const QCommandLineOption sameNameOption(
        QStringLiteral("same-name"), {}, QStringLiteral("MODE"));
    const QCommandLineOption onEventOption(QStringLiteral("on-event"), {}, QStringLiteral("CMD"));
    const QCommandLineOption httpPortOption(QStringLiteral("http-port"), {}, QStringLiteral("N"));
    const QCommandLineOption noConsoleOption(QStringLiteral("no-console"), {});
    const QCommandLineOption showKeyOption(QStringLiteral("show-key"), {});
    parser.addOptions({ helpOption, versionOption, dirOption, saveOption, portOption, rateOption,
        sameNameOption, onEventOption, httpPortOption, noConsoleOption, showKeyOption });

    // Fails on an unknown option or an option missing its value. The parser's text gets a hint
    // appended.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText() + QStringLiteral(" (--help for the options)");
        return result;
    }
    // Help is checked before version, and both return before any value is checked. So "--help
    // --port abc" still yields Help.
    if (parser.isSet(helpOption)) {
        result.options.action = HeadlessOptions::Action::Help;
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.options.action = HeadlessOptions::Action::Version;
        return result;
    }
    // Unlike help and version, this does not return. The other options are still checked and later
    // stored before the key is printed.
    if (parser.isSet(showKeyOption))
        result.options.action = HeadlessOptions::Action::ShowKey;
    // The parser skips the program name, so any word left over, even a single one, is an error.
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument \"%1\" (--help for the options)")
                           .arg(parser.positionalArguments().constFirst());
        return result;
    }

    // Relative --dir and --save-folder values are resolved against currentDir, not the process's
    // working directory.
    const QDir base(currentDir);
    if (parser.isSet(dirOption)) {
        const QString dir = parser.value(dirOption);
        // "--dir=" sets the option with an empty value, which would otherwise mean the current
        // folder.
        if (dir.isEmpty()) {
            result.error = QStringLiteral("--dir needs a folder");
            return result;
        }
        // cleanPath drops "." and ".." and doubled separators. For example, "a/../b" given from
        // /home/x becomes /home/x/b.
        result.options.dir = QDir::cleanPath(base.absoluteFilePath(dir));
    }
    // The port and the rate: plain whole numbers from 1 up, stored as given.
    const struct {
        const QCommandLineOption& option;
        const char* name;
        int max;
        std::optional<QString>& text;
    } numbers[] = { { portOption, "--port", kMaxPort, result.options.portText },
        { rateOption, "--rate", kMaxRate, result.options.rateText } };
    // Each entry's text member is a reference into result.options, so assigning number.text below
    // fills portText or rateText directly.
    for (const auto& number : numbers) {
        if (!parser.isSet(number.option))
            continue;
        const QString text = parser.value(number.option);
        // For example, "--port 70000" gives: --port must be a whole number from 1 to 65535, not
        // "70000".
        if (!isNumberInRange(text, number.max)) {
            result.error = QStringLiteral("%1 must be a whole number from 1 to %2, not \"%3\"")
                               .arg(QLatin1String(number.name))
                               .arg(number.max)
                               .arg(text);
            return result;
        }
        // The checked text itself is stored, not the parsed number, so leading zeros stay.
        number.text = text;
    }
    if (parser.isSet(saveOption)) {
        const QString given = parser.value(saveOption);
        if (given.isEmpty()) {
            result.error = QStringLiteral("--save-folder needs a folder");
            return result;
        }
        // The check runs on the text as given, before it is made absolute.
        if (hasControlCharacter(given)) {
            result.error = QStringLiteral("--save-folder: a folder name with control characters "
                                          "cannot be stored");
            return result;
        }
        const QString folder = QDir::cleanPath(base.absoluteFilePath(given));
        // A folder is refused when IsInternalFolderPath accepts its cleaned absolute path.
        if (IsInternalFolderPath(folder)) {
            result.error = QStringLiteral("--save-folder %1: the station's internal folders "
                                          "(Config, Pic_P, Pic_B, Pic_R, Pic_S, Pic_T) cannot be "
                                          "the save folder (不能选择软件内部目录，请重新选择。)")
                               .arg(folder);
            return result;
        }
        // The length is measured after resolving, so a short relative name can still exceed 99
        // characters when currentDir is long.
        if (folder.size() > kMaxSaveFolderLength) {
            result.error = QStringLiteral("--save-folder %1: at most %2 characters can be stored")
                               .arg(folder)
                               .arg(kMaxSaveFolderLength);
            return result;
        }
        result.options.saveFolder = folder;
    }
    if (parser.isSet(sameNameOption)) {
        const QString mode = parser.value(sameNameOption);
        // The match is exact and case-sensitive, so "Keep" or "replace " is refused.
        if (mode != QLatin1String("replace") && mode != QLatin1String("keep")) {
            result.error = QStringLiteral("--same-name must be \"replace\" or \"keep\", not \"%1\"")
                               .arg(mode);
            return result;
        }
        result.options.sameNameText = mode;
    }
    if (parser.isSet(onEventOption)) {
        const QString command = parser.value(onEventOption);
        // The command is refused whenever vt::IsProfileValue rejects it.
        if (!vt::IsProfileValue(command)) {
            result.error = QStringLiteral("--on-event: a command with a line break cannot be "
                                          "stored (write it into a script and give its path)");
            return result;
        }
        // Trimming here makes the stored value equal to what reading it back gives, which the
        // check in PrepareHeadlessStart compares against. An empty command stays empty and is
        // still stored.
        result.options.eventCommand = command.trimmed(); // as it reads back
    }
    // The pair is refused even when it agrees, as with "--http-port 0 --no-console".
    if (parser.isSet(httpPortOption) && parser.isSet(noConsoleOption)) {
        result.error = QStringLiteral("--http-port and --no-console cannot be given together");
        return result;
    }
    if (parser.isSet(httpPortOption)) {
        const QString text = parser.value(httpPortOption);
        // "0" is let through separately because isNumberInRange starts at 1. "00" is still
        // refused.
        if (text != QLatin1String("0") && !isNumberInRange(text, kMaxPort)) {
            result.error = QStringLiteral("--http-port must be a whole number from 0 (no console) "
                                          "to %1, not \"%2\"")
                               .arg(kMaxPort)
                               .arg(text);
            return result;
        }
        // The text has already passed the check, so its value is at most 65535 and fits quint16.
        result.options.httpPort = quint16(text.toInt());
    }
    // --no-console gives the same stored value as --http-port 0.
    if (parser.isSet(noConsoleOption))
        result.options.httpPort = 0;
    return result;
}

// The exit statuses listed at the end of the text match HeadlessExitStatus.
QString HeadlessHelpText()
{
    return QStringLiteral(
        "Usage: vantego-headless [--dir DIR] [--save-folder PATH] [--port N] [--rate N]\n"
        "                        [--same-name replace|keep] [--on-event CMD]\n"
        "                        [--http-port N | --no-console] [--show-key]\n"
        "Runs the photo-receiving station without a window until SIGINT or SIGTERM, with\n"
        "connections switched on, and prints every operation-log entry as a line.\n"
        "\n"
        "Options:\n"
        "  --dir DIR           The station's folder (default: the current one). \"image\",\n"
        "                      \"addprint\" and \"Config\" are created there when missing.\n"
        "  --save-folder PATH  Store PATH (an existing folder) as the save folder; in force\n"
        "                      from this start on.\n"
        "  --port N            Store N (1-65535) as the listening port.\n"
        "  --rate N            Store N (1-1048576) as the receive size in bytes.\n"
        "  --same-name MODE    What a photo does to an older, different one of its name in\n"
        "                      the save folder: \"replace\" (the default) takes the name and\n"
        "                      keeps the older photo in DIR/replaced; \"keep\" saves the newer\n"
        "                      one as NAME_2.JPG, NAME_3.JPG, ... The same photo sent again is\n"
        "                      never saved twice.\n"
        "  --on-event CMD      Store CMD as the event command, run with /bin/sh -c for\n"
        "                      each alert: a failed photo, a transfer time-out, a stuck\n"
        "                      print request, a save folder low on space, a listener that\n"
        "                      cannot open its port. The facts come in VANTEGO_EVENT\n"
        "                      (photo_failed, transfer_timeout, print_stuck, disk_low,\n"
        "                      listener_failed), VANTEGO_PHOTO, VANTEGO_CLIENT and\n"
        "                      VANTEGO_DETAIL; use them as \"$VANTEGO_PHOTO\", quoted.\n"
        "                      --on-event \"\" runs none.\n"
        "  --http-port N       Store N (1-65535) as the web console's port (default 6080);\n"
        "                      0 switches the console off.\n"
        "  --no-console        Store that the web console is off (as --http-port 0).\n"
        "  --show-key          Print the web console's access key (made when missing) and\n"
        "                      exit. Anyone with the key can steer the station.\n"
        "  -h, --help          Show the options.\n"
        "  --version           Show the version.\n"
        "\n"
        "Settings are kept in DIR/Config/SourcePath.ini, shared with the window\n"
        "(VantegoTransmission); options that are left out keep their stored values.\n"
        "Exit status: 0 ended by a signal, 1 the station could not start, 2 bad options\n"
        "(nothing stored).\n");
}

HeadlessStart PrepareHeadlessStart(const QStringList& arguments)
{
    // Relative paths are resolved against the folder the process was started in, before --dir
    // changes it.
    const HeadlessParse parse = ParseHeadlessOptions(arguments, QDir::currentPath());
    // A non-empty error means the options are incomplete and must not be used.
    if (!parse.error.isEmpty()) {
        printError(parse.error);
        return HeadlessStart::ExitUsage;
    }
    const HeadlessOptions& options = parse.options;
    if (options.action == HeadlessOptions::Action::Help) {
        printTo(stdout, HeadlessHelpText());
        return HeadlessStart::ExitOk;
    }
    if (options.action == HeadlessOptions::Action::Version) {
        // The literal is joined at compile time, so VT_VERSION must be a string literal. The
        // #error above stops the build when it is missing.
        printTo(stdout, QStringLiteral("vantego-headless " VT_VERSION));
        return HeadlessStart::ExitOk;
    }

    // Every check comes before the first folder or setting is written.
    if (!options.dir.isEmpty() && !QFileInfo(options.dir).isDir()) {
        // A --dir that does not exist or is a file counts as bad usage (status 2), not as a
        // failure.
        printError(QStringLiteral("--dir %1: not a folder").arg(options.dir));
        return HeadlessStart::ExitUsage;
    }
    if (options.saveFolder && !QFileInfo(*options.saveFolder).isDir()) {
        printError(QStringLiteral("--save-folder %1: not a folder").arg(*options.saveFolder));
        return HeadlessStart::ExitUsage;
    }
    // SaveFolderWriteProblem returns an empty text when the folder can take files. Otherwise its
    // reason is shown after the folder's path.
    if (options.saveFolder) {
        // Every photo would fail in a folder that takes no files.
        const QString problem = SaveFolderWriteProblem(*options.saveFolder);
        if (!problem.isEmpty()) {
            printError(QStringLiteral("--save-folder %1: photos cannot be saved there: %2")
                           .arg(*options.saveFolder, problem));
            return HeadlessStart::ExitUsage;
        }
    }
    // The working directory changes only after every check has passed. From here on, "Config/",
    // "image" and "addprint" and the settings file resolve inside DIR. The save folder is already
    // absolute, so the change does not affect it.
    if (!options.dir.isEmpty() && !QDir::setCurrent(options.dir)) {
        printError(QStringLiteral("--dir %1: cannot be entered").arg(options.dir));
        return HeadlessStart::ExitUsage;
    }

    // From here on a failure is ExitFailed (status 1), because folders may already have been
    // created.
    for (const char* folder : { "Config/", "image", "addprint" }) {
        if (!vt::CreateFolder(QString::fromLatin1(folder))) {
            printError(QStringLiteral("cannot create the folder \"%1\" in %2")
                           .arg(QString::fromLatin1(folder), QDir::currentPath()));
            return HeadlessStart::ExitFailed;
        }
    }

    const QString socketSection = QStringLiteral("Socket");
    const QString pathSection = QStringLiteral("SourcePath");
    struct Stored {
        QString section;
        QString key;
        QString value;
    };
    // Holds each written section, key and value, so that every one can be read back and compared
    // after all the writes.
    QList<Stored> stored;
    if (options.portText) {
        // WriteSettingsValue reports nothing, so success is only known from the read-back loop
        // below.
        WriteSettingsValue(socketSection, QStringLiteral("port"), *options.portText);
        stored.append({ socketSection, QStringLiteral("port"), *options.portText });
    }
    if (options.rateText) {
        WriteSettingsValue(socketSection, QStringLiteral("byte"), *options.rateText);
        stored.append({ socketSection, QStringLiteral("byte"), *options.rateText });
    }
    if (options.saveFolder) {
        WriteSettingsValue(pathSection, QStringLiteral("Path"), *options.saveFolder);
        stored.append({ pathSection, QStringLiteral("Path"), *options.saveFolder });
    }
    if (options.sameNameText) {
        WriteSettingsValue(pathSection, QStringLiteral("SameName"), *options.sameNameText);
        stored.append({ pathSection, QStringLiteral("SameName"), *options.sameNameText });
    }
    if (options.eventCommand) {
        // Read back whole (not cut like the station's own keys): a command can be long.
        const QString file = QStringLiteral("Config/SourcePath.ini");
        const QString section = QStringLiteral("Alerts");
        const QString key = QStringLiteral("EventCommand");
        // The read-back runs only when the write reported success. Any difference between the
        // stored and given text ends the start at once.
        if (!vt::WriteProfileString(file, section, key, *options.eventCommand)
            || vt::ReadProfileString(file, section, key, QString()) != *options.eventCommand) {
            printError(QStringLiteral("cannot store %1 in %2/Config/SourcePath.ini")
                           .arg(key, QDir::currentPath()));
            return HeadlessStart::ExitFailed;
        }
    }
    // An httpPort of 0 is stored too, since the optional is set for --http-port 0 and for
    // --no-console.
    if (options.httpPort) {
        StoreConsolePort(*options.httpPort);
        // The expected value is the decimal text, for example "6080", to compare with what
        // ReadSettingsValue returns.
        stored.append({ QStringLiteral("Console"), QStringLiteral("Port"),
            QString::number(*options.httpPort) });
    }
    // The settings writers report nothing; the start-up reads the file again, so a value that
    // did not reach it would quietly give the old setting.
    for (const Stored& s : stored) {
        // The first value that does not read back equal ends the start. Values written before it
        // stay in the file.
        if (ReadSettingsValue(s.section, s.key) != s.value) {
            printError(QStringLiteral("cannot store %1 in %2/Config/SourcePath.ini")
                           .arg(s.key, QDir::currentPath()));
            return HeadlessStart::ExitFailed;
        }
    }
    // The key is printed only after any other given options have been stored, so --show-key with
    // --port also stores the port.
    if (options.action == HeadlessOptions::Action::ShowKey) {
        const QByteArray key = LoadOrCreateConsoleKey();
        // An empty key means LoadOrCreateConsoleKey failed. The message names the key file in the
        // station's folder.
        if (key.isEmpty()) {
            printError(QStringLiteral("cannot store the web console's key in %1/%2")
                           .arg(QDir::currentPath(), ConsoleKeyFileName()));
            return HeadlessStart::ExitFailed;
        }
        printTo(stdout, QString::fromLatin1(key));
        return HeadlessStart::ExitOk;
    }
    return HeadlessStart::Run;
}

// Run and ExitOk give 0 and ExitUsage gives 2. ExitFailed leaves the switch and, like any other
// value, ends up at 1.
int HeadlessExitStatus(HeadlessStart start)
{
    switch (start) {
    case HeadlessStart::Run:
    case HeadlessStart::ExitOk:
        return 0;
    case HeadlessStart::ExitUsage:
        return 2;
    case HeadlessStart::ExitFailed:
        break;
    }
    return 1;
}

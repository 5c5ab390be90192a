#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The command line of vantego-headless: the station's folder, the settings that the window's
// port box, rate box and save-folder chooser store, and what becomes of a photo whose name is
// taken in the save folder.
struct HeadlessOptions {
    enum class Action { Run, Help, Version, ShowKey };
    Action action = Action::Run;
    QString dir; // the station's folder; empty for the current one
    std::optional<QString> portText; // as given: digits only, 1 to 65535
    std::optional<QString> rateText; // as given: digits only, 1 to 1048576
    std::optional<QString> saveFolder; // absolute and clean, as the folder chooser gives it
    std::optional<QString> sameNameText; // "replace" or "keep", stored as key "SameName"
    std::optional<QString> eventCommand; // stored as key "EventCommand" of "Alerts"; "" for none
    // The web console's port, 0 for no console (--http-port, --no-console); stored.
    std::optional<quint16> httpPort;
};

// Either the options or the reason they cannot be taken (a message for standard error).
struct HeadlessParse {
    HeadlessOptions options;
    QString error;
};

// Parses the arguments (the program's name first). A relative --dir or --save-folder is taken
// from currentDir, the folder the program was started in. Touches no file.
HeadlessParse ParseHeadlessOptions(const QStringList& arguments, const QString& currentDir);

QString HeadlessHelpText();

// The outcome of preparing a start: go on with the station, or end with this status.
enum class HeadlessStart {
    Run,
    ExitOk, // --help or --version printed
    ExitUsage, // bad arguments or folders; nothing stored
    ExitFailed, // a folder could not be created or a setting not stored
};

// Parses the arguments and prepares the station: help, version, the console's key
// (--show-key: made when missing, then printed) and errors go to standard output or standard
// error. For a run it checks the folders, makes --dir the working directory,
// creates "Config/", "image" and "addprint" there when missing and stores the settings given
// in "Config/SourcePath.ini", read back to make sure they hold. Runs on the main thread before
// anything else of the station starts.
HeadlessStart PrepareHeadlessStart(const QStringList& arguments);

// The exit status of a start that ends early: 0, 2 for bad options, 1 for a failure.
int HeadlessExitStatus(HeadlessStart start);

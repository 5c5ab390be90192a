#pragma once

#include <QString>

class IStationViews;

// Digits of text, and everything from its first "." after position 0 on; a text without any
// digit gets the local time stamp yyyyMMddHHmm in front. Safe from any thread.
QString MakeNumericName(const QString& text);

struct AddPrintFields {
    QString identifierSource; // from position 9 up to the first "|"
    QString requestText; // after the first "|" up to the first ";"
};
AddPrintFields SplitAddPrint(const QString& message);

// True when name can only be a file directly inside "addprint/": no "/", "\", ":" or NUL.
bool IsPlainPrintName(const QString& name);

// Writes "addprint/" + name + ".vantego": text and a line feed, UTF-16LE, no byte-order mark.
// Returns 0 on success, else the file-error cause code of the step that failed. A link at that
// name is not followed: the write is refused with cause 5.
int WriteAddPrintFile(const QString& name, const QString& text);

// The whole "add_print:" message as received. Writes the request file; a failed write is shown
// through the views' write-failure box (which waits for the operator), when views are given.
// Runs on the server thread.
// Returns the request file written ("addprint/NAME.vantego"), or "" when none was.
QString HandleAddPrint(const QString& message, IStationViews* views);

// Deletes every "*.vantego" file in "addprint/" (100 ms pause after each), the logic behind the
// clear-data command once the operator has said Yes. Returns the number deleted.
int ClearDataFiles();

// Cause code for a failed file operation's errno: missing folder 3, access 5, too many files 4,
// disk full 13, I/O 10, anything else (0 included) 1.
int FileErrorCause(int errnoValue);

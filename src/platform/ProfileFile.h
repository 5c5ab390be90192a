#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

namespace vt {

// Profile files: "[section]" lines open sections, "key=value" lines set keys; names match
// without regard to case, the first match counts, white space around keys and values is not
// part of them. Files are read as UTF-16LE with a byte-order mark, UTF-8 with or without one,
// or GBK; a write keeps the file's encoding (new files are UTF-8 without a byte-order mark)
// and replaces the file atomically. It never creates a folder.
//
// Lines are separated by LF; a CR before the LF belongs to the line break. Lines whose first
// character is ";" are comments. Lines without "=" outside a section header set no key.

// Value of key in section, or def when the file, section or key is missing. Safe from any
// thread: writes replace files whole, so a read sees the file before or after a write.
QString ReadProfileString(
    const QString& file, const QString& section, const QString& key, const QString& def);

// Replaces the key's value where it stands, adds a missing key at the end of its section and a
// missing section at the end of the file; creates a missing file. False when it failed.
// A section or key name that is empty, holds a line break, or a key holding "=" or beginning
// with "[" or ";", and a value holding a line break are refused (false, nothing written): they
// would read back as other sections or keys. Takes ProfileWriteMutex(). Safe from any thread.
bool WriteProfileString(
    const QString& file, const QString& section, const QString& key, const QString& value);

// The one lock every profile write of the process holds.
std::mutex& ProfileWriteMutex();

enum class ProfileEncoding {
    Utf8, // no byte-order mark; also what new files get
    Utf8Bom,
    Utf16LeBom,
    Gbk, // code page 936, as written on Chinese Windows installations
};

// The shape of a file as a write left it, for callers that append to it on their own.
struct ProfileLayout {
    ProfileEncoding encoding = ProfileEncoding::Utf8;
    QString lineBreak = QStringLiteral("\n");
    QStringList sections; // section names in file order, as written in the file
    bool endsWithLineBreak = true; // also true for an empty file
};

// WriteProfileString for a caller that already holds ProfileWriteMutex(). On success fills
// layout (when given) with the file as written.
bool WriteProfileStringHoldingLock(const QString& file, const QString& section, const QString& key,
    const QString& value, ProfileLayout* layout = nullptr);

// The shape of an existing file as it stands, for callers that append to it on their own.
// False when the file is missing or cannot be read. Safe from any thread.
bool ReadProfileLayout(const QString& file, ProfileLayout* layout);

// True when value can be a profile value (no line break).
bool IsProfileValue(const QString& value);

// Text in a file's encoding, without a byte-order mark. False when the text has characters the
// encoding cannot hold (only GBK can lack some).
bool EncodeProfileText(const QString& text, ProfileEncoding encoding, QByteArray* out);

} // namespace vt

#pragma once

#include <QString>
#include <mutex>

namespace vt {

// Profile files: "[section]" lines open sections, "key=value" lines set keys; names match
// without regard to case, the first match counts, white space around keys and values is not
// part of them. Files are read as UTF-16LE with a byte-order mark, UTF-8 with or without one,
// or GBK; a write keeps the file's encoding (new files are UTF-8 without a byte-order mark)
// and replaces the file atomically. It never creates a folder.

// Value of key in section, or def when the file, section or key is missing.
QString ReadProfileString(const QString& file, const QString& section, const QString& key,
                          const QString& def);

// Replaces the key's value where it stands, adds a missing key at the end of its section and a
// missing section at the end of the file; creates a missing file. False when it failed.
bool WriteProfileString(const QString& file, const QString& section, const QString& key,
                        const QString& value);

// The one lock every profile write of the process holds.
std::mutex& ProfileWriteMutex();

} // namespace vt

#pragma once

#include <QString>
#include <cstddef>

namespace vt {

enum class MoveOutcome {
    Moved,
    TargetExists, // nothing was replaced
    Failed,
};

// Moves a file without replacing an existing target (renameat2 RENAME_NOREPLACE). Across file
// systems, or where the file system cannot rename without replacing, copies into a newly created
// target, flushes it and removes the source; a failed copy leaves the source alone and no target.
// A path holding a NUL names no file (Failed, EINVAL). errnoOut, when given, receives the cause
// (0 when moved).
MoveOutcome MoveFileNoReplace(
    const QString& source, const QString& target, int* errnoOut = nullptr);

// True when anything (file, folder, link) exists at path; links are not followed.
bool PathExists(const QString& path);

// Where a copy from another file system is written before it takes the name target: beside
// target, hidden, and never a name a photo can have.
QString IncomingPathFor(const QString& target);

// True when path is a regular file; links are not followed.
bool IsRegularFile(const QString& path);

// Copies source into a newly created target (never an existing one) and flushes the file and
// its folder; the source stays. A failed copy leaves no target. Returns 0 or the cause (errno;
// EEXIST when the target exists).
int CopyFileNoReplace(const QString& source, const QString& target);

// Gives the file at source a second name, target, without replacing anything there: a hard
// link, or a flushed copy where the two names cannot share the file (another file system, or
// one without links). The target's folder is flushed; a copy that cannot be flushed is removed
// again. Returns 0 or the cause (errno).
int KeepCopyNoReplace(const QString& source, const QString& target);

// Renames source to target in one step, replacing a file at target, then flushes the target's
// folder: at every moment target names either the old file or the new one. Both must be on one
// file system (EXDEV otherwise). Returns 0 once renamed, or the cause (errno).
int RenameReplacing(const QString& source, const QString& target);

enum class Sameness {
    Same,
    Different,
    Unreadable, // either file could not be read to its end
};

// Compares two files byte for byte, reading in pieces (never a whole photo at once).
Sameness CompareFileBytes(const QString& first, const QString& second, int* errnoOut = nullptr);

// The system's text for a cause (errno), as a log line names it.
QString ErrorText(int cause);

// Deletes a file or a link (not a folder). False when it failed.
bool DeleteFileAt(const QString& path);

// Creates one folder when path is not a folder yet; never its parents. False when it failed.
bool CreateFolder(const QString& path);

// Flushes the folder that holds path, so that an entry just made in it survives a power cut.
// False when the folder cannot be opened or flushed.
bool SyncFolderOf(const QString& path);

// Writes all bytes to a file descriptor, retrying partial and interrupted writes.
bool WriteAll(int fd, const char* data, size_t size);

} // namespace vt

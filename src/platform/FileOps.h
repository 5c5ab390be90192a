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

// Placeholder; replaced by the real file operations.
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vt {
MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, int*)
{
    if (QFileInfo::exists(target))
        return MoveOutcome::TargetExists;
    return QFile::rename(source, target) ? MoveOutcome::Moved : MoveOutcome::Failed;
}
bool PathExists(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }
bool DeleteFileAt(const QString& path) { return QFile::remove(path); }
bool CreateFolder(const QString& path) { return QFileInfo(path).isDir() || QDir().mkdir(path); }
} // namespace vt

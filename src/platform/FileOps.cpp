#include "platform/FileOps.h"

#include "platform/WholeWrite.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vt {
namespace {

    // The path as the system calls take it. A NUL inside would silently cut the path short there,
    // so such a path names no file at all.
    bool nativePath(const QString& path, QByteArray& out)
    {
        out = QFile::encodeName(path);
        if (out.contains('\0')) {
            errno = EINVAL;
            return false;
        }
        return true;
    }

    int renameNoReplace(const char* source, const char* target)
    {
        return int(::syscall(SYS_renameat2, AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE));
    }

    int closeKeepingErrno(int fd)
    {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }

    // Copies source into a target that this call creates (never an existing one), flushes it to
    // disk, then removes the source. On any failure the partial target is removed and errno holds
    // the cause. Returns 0, or -1 with errno set.
    int copyThenRemove(const char* source, const char* target, const QString& targetPath)
    {
        const int in = ::open(source, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return -1;
        struct stat info;
        if (::fstat(in, &info) != 0)
            return closeKeepingErrno(in);
        if (!S_ISREG(info.st_mode)) {
            ::close(in);
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
        const int out
            = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
        if (out < 0)
            return closeKeepingErrno(in);

        auto fail = [&](bool outOpen) {
            const int saved = errno;
            if (outOpen)
                ::close(out);
            ::close(in);
            ::unlink(target);
            errno = saved;
            return -1;
        };

        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return fail(true);
            }
            if (got == 0)
                break;
            if (!WriteAll(out, buffer.data(), size_t(got)))
                return fail(true);
        }
        if (::fsync(out) != 0)
            return fail(true);
        if (::close(out) != 0)
            return fail(false);
        ::close(in);

        // The new name must be on disk too before the only other copy goes away.
        SyncFolderOf(targetPath);

        if (::unlink(source) != 0) {
            // Keep one copy only: the source stays, the target goes.
            const int saved = errno;
            ::unlink(target);
            errno = saved;
            return -1;
        }
        return 0;
    }

} // namespace

MoveOutcome MoveFileNoReplace(const QString& source, const QString& target, int* errnoOut)
{
    QByteArray from;
    QByteArray to;
    int result = -1;
    if (nativePath(source, from) && nativePath(target, to)) {
        result = renameNoReplace(from.constData(), to.constData());
        // EXDEV: another file system. EINVAL/ENOSYS: the file system or kernel cannot rename
        // without replacing; the exclusive copy keeps the same guarantee.
        if (result != 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS))
            result = copyThenRemove(from.constData(), to.constData(), target);
    }
    const int cause = result == 0 ? 0 : errno;
    if (errnoOut)
        *errnoOut = cause;
    if (result == 0)
        return MoveOutcome::Moved;
    return cause == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
}

bool PathExists(const QString& path)
{
    QByteArray name;
    struct stat info;
    return nativePath(path, name) && ::lstat(name.constData(), &info) == 0;
}

bool DeleteFileAt(const QString& path)
{
    QByteArray name;
    return nativePath(path, name) && ::unlink(name.constData()) == 0;
}

bool CreateFolder(const QString& path)
{
    QByteArray name;
    if (!nativePath(path, name))
        return false;
    if (::mkdir(name.constData(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat info;
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SyncFolderOf(const QString& path)
{
    QByteArray folder;
    if (!nativePath(QFileInfo(path).path(), folder))
        return false;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool flushed = ::fsync(dir) == 0;
    return ::close(dir) == 0 && flushed;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    return WriteWhole(data, size, [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

} // namespace vt

#include "platform/FileOps.h"

#include "platform/WholeWrite.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

    // Copies source into target, a file this call creates (never an existing one), and flushes
    // it. A failed copy removes the partial target. Returns 0, or -1 with errno set.
    int copyInto(const char* source, const char* target)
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
        return 0;
    }

    // Gives the complete file temp the name target without replacing anything there; temp's
    // name is gone afterwards when this succeeds. Returns 0, or -1 with errno set.
    int publishNoReplace(const char* temp, const char* target)
    {
        if (renameNoReplace(temp, target) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        // The file system cannot rename without replacing: a link fails on an existing name too.
        if (::link(temp, target) == 0) {
            ::unlink(temp);
            return 0;
        }
        if (errno == EEXIST)
            return -1;
        // Nor link: copy straight into the target, created exclusively.
        if (copyInto(temp, target) != 0)
            return -1;
        ::unlink(temp);
        return 0;
    }

    // Copies source into a new target on another file system, flushes it, then removes the
    // source. The copy is made under a hidden name and takes the target's name only when it is
    // whole, so a station killed mid-copy leaves the photo in its source and no part of it under
    // the target's name. Returns 0, or -1 with errno set; on failure no target is left.
    int copyThenRemove(const char* source, const char* target, const QString& targetPath)
    {
        QByteArray temp;
        if (!nativePath(IncomingPathFor(targetPath), temp))
            return -1;
        // A copy left behind by a station that was killed during it.
        ::unlink(temp.constData());
        if (copyInto(source, temp.constData()) != 0)
            return -1;
        if (publishNoReplace(temp.constData(), target) != 0) {
            const int saved = errno;
            ::unlink(temp.constData());
            errno = saved;
            return -1;
        }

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

// A photo's extension is at most four characters, so this is never a photo's name, and a
// half-written copy never shows under the photo's name.
QString IncomingPathFor(const QString& target)
{
    const QFileInfo info(target);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".vt-incoming");
}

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

bool IsRegularFile(const QString& path)
{
    QByteArray name;
    struct stat info;
    return nativePath(path, name) && ::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

int CopyFileNoReplace(const QString& source, const QString& target)
{
    QByteArray from;
    QByteArray to;
    if (!nativePath(source, from) || !nativePath(target, to))
        return errno;
    if (copyInto(from.constData(), to.constData()) != 0)
        return errno;
    SyncFolderOf(target);
    return 0;
}

int KeepCopyNoReplace(const QString& source, const QString& target)
{
    QByteArray from;
    QByteArray to;
    if (!nativePath(source, from) || !nativePath(target, to))
        return errno;
    if (::link(from.constData(), to.constData()) != 0) {
        if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return errno;
        if (copyInto(from.constData(), to.constData()) != 0)
            return errno;
    }
    if (!SyncFolderOf(target)) {
        const int cause = errno;
        ::unlink(to.constData());
        return cause;
    }
    return 0;
}

int RenameReplacing(const QString& source, const QString& target)
{
    QByteArray from;
    QByteArray to;
    if (!nativePath(source, from) || !nativePath(target, to))
        return errno;
    if (::rename(from.constData(), to.constData()) != 0)
        return errno;
    // Done once renamed: the old name is gone and cannot be brought back, so a folder that
    // cannot be flushed is not reported as a failed rename.
    SyncFolderOf(target);
    return 0;
}

Sameness CompareFileBytes(const QString& first, const QString& second, int* errnoOut)
{
    auto unreadable = [errnoOut](int cause) {
        if (errnoOut)
            *errnoOut = cause;
        return Sameness::Unreadable;
    };
    if (errnoOut)
        *errnoOut = 0;
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return unreadable(errno ? errno : EIO);
    if (a.size() != b.size())
        return Sameness::Different;
    constexpr qint64 kPiece = 256 * 1024;
    for (;;) {
        const QByteArray x = a.read(kPiece);
        const QByteArray y = b.read(kPiece);
        if (x.size() != y.size()
            || (x.isEmpty() && (a.error() != QFile::NoError || b.error() != QFile::NoError)))
            return unreadable(EIO);
        if (x != y)
            return Sameness::Different;
        if (x.isEmpty())
            return Sameness::Same;
    }
}

QString ErrorText(int cause)
{
    char buffer[256];
    // The GNU strerror_r: returns the text, which may or may not be in the buffer.
    return QString::fromLocal8Bit(::strerror_r(cause, buffer, sizeof buffer));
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

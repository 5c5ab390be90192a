/*
 * Finds and reads the JPEG photos of one folder. Open records the folder's absolute path and, when
 * it can, an inotify watch. List stats the folder's photo names and sorts them oldest first. Read
 * returns a listed photo's bytes and SHA-256 only when no writer held it and its stat did not
 * change while it was read. Wait sleeps until an inotify event or the time-out; the destructor
 * closes the inotify descriptor.
 */
#include "FolderWatcher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fails for anything but a regular file; stat follows a symbolic link, so a link to a regular file
// passes here.
bool statPath(const QString& path, struct stat* st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0 && S_ISREG(st->st_mode);
}

qint64 mtimeNs(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A file rewritten in place changes its size or time, and one replaced by a rename changes its
// inode, so either makes two stats differ.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size
        && mtimeNs(a) == mtimeNs(b);
}

} // namespace

bool IsWatchedPhotoName(const QString& name)
{
    if (name.startsWith(QLatin1Char('.')))
        return false; // hidden: the temporary files of copying tools and our journal
    return name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)
        || name.endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive);
}

CFolderWatcher::~CFolderWatcher()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

bool CFolderWatcher::Open(const QString& folder, QString* error)
{
    m_folder = QDir(folder).absolutePath();
    const QDir dir(m_folder);
    if (!dir.exists() || !dir.isReadable()) {
        *error = QStringLiteral("%1: not a readable folder").arg(folder);
        return false;
    }
    // Non-blocking, so that Wait can drain every queued event with read until nothing is left.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0
        && ::inotify_add_watch(m_inotify, QFile::encodeName(m_folder).constData(),
               IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF)
            < 0) {
        // Without inotify the listing once a second still finds every photo.
        ::close(m_inotify);
        m_inotify = -1;
    }
    return true;
}

QList<FolderPhoto> CFolderWatcher::List() const
{
    QList<FolderPhoto> photos;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!IsWatchedPhotoName(name))
            continue;
        const QString path = m_folder + QLatin1Char('/') + name;
        struct stat st { };
        if (!statPath(path, &st))
            continue;
        photos.append({ path, { name, qint64(st.st_size), mtimeNs(st), {} } });
    }
    std::sort(photos.begin(), photos.end(), [](const FolderPhoto& a, const FolderPhoto& b) {
        if (a.identity.mtimeNs != b.identity.mtimeNs)
            return a.identity.mtimeNs < b.identity.mtimeNs;
        return a.identity.name < b.identity.name;
    });
    return photos;
}

ReadOutcome CFolderWatcher::Read(const FolderPhoto& photo, ReadPhoto* out) const
{
    const QByteArray native = QFile::encodeName(photo.path);
    // O_NOFOLLOW makes a symbolic link fail to open; that failure is not ENOENT, so it ends as
    // Failed.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome::Gone : ReadOutcome::Failed;
    struct stat before { };
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    // The kernel grants a read lease only while no one has the file open for writing; a writer
    // that opens it while we read waits until we let go (we hold it for the read alone).
    const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (!leased) {
        const int cause = errno;
        // EAGAIN: the file is open for writing somewhere, so it is not complete yet.
        if (cause == EAGAIN) {
            ::close(fd);
            return ReadOutcome::BeingWritten;
        }
        // No lease to be had here: the photo must have rested for a while.
        const qint64 age = QDateTime::currentMSecsSinceEpoch() * 1000000 - mtimeNs(before);
        if (age < qint64(kQuietMs) * 1000000) {
            ::close(fd);
            return ReadOutcome::BeingWritten;
        }
    }
    QByteArray data;
    // Sized by the stat taken at open; a file that shrank ends the read early with got below the
    // size, and one that grew leaves a byte for the probe below.
    data.resize(qsizetype(before.st_size));
    qsizetype got = 0;
    bool readOk = true;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            readOk = n == 0;
            break;
        }
        got += n;
    }
    char extra = 0;
    const bool grew = readOk && ::read(fd, &extra, 1) > 0;
    struct stat after { };
    const bool statOk = ::fstat(fd, &after) == 0;
    if (leased)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    if (!readOk || !statOk)
        return ReadOutcome::Failed;
    // A new stat by path catches a file replaced under the same name after the open: its other
    // inode fails sameFile.
    struct stat now { };
    if (!statPath(photo.path, &now))
        return ReadOutcome::Gone;
    if (grew || got != data.size() || !sameFile(before, after) || !sameFile(before, now))
        return ReadOutcome::BeingWritten;
    // An empty or short file fails the size test before the prefix is looked at.
    if (data.size() < 3 || !data.startsWith("\xFF\xD8\xFF"))
        return ReadOutcome::NotJpeg;

    out->identity = { photo.identity.name, qint64(before.st_size), mtimeNs(before),
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() };
    out->data = std::move(data);
    return ReadOutcome::Read;
}

void CFolderWatcher::Wait(int timeoutMs)
{
    if (m_inotify < 0) {
        pollfd none {};
        ::poll(&none, 0, timeoutMs);
        return;
    }
    pollfd p { m_inotify, POLLIN, 0 };
    // Any event ends the wait; the reads only empty the queue so that the next poll blocks again.
    if (::poll(&p, 1, timeoutMs) > 0) {
        // The events only wake us; the listing tells what is there.
        char buf[4096];
        while (::read(m_inotify, buf, sizeof buf) > 0) { }
    }
}

/*
 * Keeps the record of the photos the station has confirmed for one folder. Open opens or creates
 * the journal file, holds an exclusive flock on it until the destructor closes the descriptor, and
 * loads each complete "saved" line into two sets of keys. KnownByStat and KnownByHash look a photo
 * up in those sets, and RecordSaved appends a line, syncs it to the disk and only then adds its
 * keys.
 */
#include "PhotoJournal.h"

#include "platform/FileOps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CPhotoJournal::~CPhotoJournal()
{
    if (m_fd >= 0)
        ::close(m_fd); // also drops the lock
}

QString CPhotoJournal::statKey(const PhotoIdentity& photo)
{
    // For example, 2048 bytes, mtime 5 and "a.jpg" give "2048/5/a.jpg".
    return QStringLiteral("%1/%2/%3").arg(photo.size).arg(photo.mtimeNs).arg(photo.name);
}

QString CPhotoJournal::hashKey(const PhotoIdentity& photo)
{
    // The name is part of the key, so the same bytes under another name are a different photo.
    return QString::fromLatin1(photo.sha256) + QLatin1Char('/') + photo.name;
}

void CPhotoJournal::remember(const PhotoIdentity& photo)
{
    m_byStat.insert(statKey(photo));
    if (!photo.sha256.isEmpty())
        m_byHash.insert(hashKey(photo));
}

bool CPhotoJournal::Open(const QString& path, QString* error)
{
    m_path = path;
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *error = QStringLiteral("cannot open the journal %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // LOCK_NB fails at once with EWOULDBLOCK when another process holds the lock, instead of
    // waiting for it; on either failure the descriptor stays open until the destructor.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK
            ? QStringLiteral("another vantego-send uses the journal %1 (it watches the same "
                             "folder)")
                  .arg(path)
            : QStringLiteral("cannot lock the journal %1: %2")
                  .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A new journal's folder entry must outlive a power cut as well as its lines.
    vt::SyncFolderOf(path);

    QFile file;
    // DontCloseHandle keeps m_fd, and with it the lock, open when this QFile goes.
    if (!file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *error = QStringLiteral("cannot read the journal %1").arg(path);
        return false;
    }
    const QByteArray all = file.readAll();
    m_bEndsInNewline = all.isEmpty() || all.endsWith('\n');
    const QList<QByteArray> lines = all.split('\n');
    // The last element is what follows the last newline: empty, or a torn line.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split('\t');
        if (fields.size() != 5 || fields.at(0) != "saved")
            continue;
        bool sizeOk = false;
        bool timeOk = false;
        PhotoIdentity photo { QString::fromUtf8(fields.at(4)), fields.at(2).toLongLong(&sizeOk),
            fields.at(3).toLongLong(&timeOk), fields.at(1) };
        if (sizeOk && timeOk && !photo.name.isEmpty())
            remember(photo);
    }
    return true;
}

bool CPhotoJournal::KnownByStat(const PhotoIdentity& photo) const
{
    return m_byStat.contains(statKey(photo));
}

bool CPhotoJournal::KnownByHash(const PhotoIdentity& photo) const
{
    return !photo.sha256.isEmpty() && m_byHash.contains(hashKey(photo));
}

bool CPhotoJournal::RecordSaved(const PhotoIdentity& photo)
{
    QByteArray line;
    if (!m_bEndsInNewline)
        line += '\n'; // end the torn line, which reading then ignores
    line += "saved\t" + photo.sha256 + '\t' + QByteArray::number(photo.size) + '\t'
        + QByteArray::number(photo.mtimeNs) + '\t' + photo.name.toUtf8() + '\n';
    // Keys are added only after the line is synced, so a failed write leaves the photo unknown.
    if (!vt::WriteAll(m_fd, line.constData(), size_t(line.size())) || ::fdatasync(m_fd) != 0)
        return false;
    m_bEndsInNewline = true;
    remember(photo);
    return true;
}

QString DefaultJournalPath(const QString& folder)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (::access(QFile::encodeName(absolute).constData(), W_OK) == 0)
        return absolute + QStringLiteral("/.vantego-send.journal");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString base = QFileInfo(absolute).fileName();
    const QByteArray hash
        = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return state + QStringLiteral("/vantego-send/")
        + (base.isEmpty() ? QStringLiteral("root") : base) + QLatin1Char('-')
        + QString::fromLatin1(hash) + QStringLiteral(".journal");
}

#include "core/OperationLog.h"

#include "platform/FileOps.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCodeKey = QStringLiteral("Code");

// What makes a file the one last written: a replacement gets a new inode, an edit a new size
// or modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const struct stat& st)
{
    return { st.st_dev, st.st_ino, st.st_size, st.st_mtim };
}

// The day file the log wrote last, as it was left. Lets a new entry be appended instead of
// reading and replacing a file of thousands of entries. Guarded by vt::ProfileWriteMutex().
struct DayFileCache {
    bool valid = false;
    QString file; // absolute path
    FileStamp stamp;
    vt::ProfileLayout layout;
    QSet<QString> sections; // case-folded
};

DayFileCache& dayFileCache()
{
    static DayFileCache* cache = new DayFileCache; // never destroyed: detached threads log at exit
    return *cache;
}

std::mutex& echoMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::function<void(const QString&)>& echoFunction()
{
    static auto* echo = new std::function<void(const QString&)>;
    return *echo;
}

// Appends a section that the cached day file lacks. False, with the file as it was, when the
// file changed since it was cached or the append failed; the caller then does a full write.
bool appendNewSectionHoldingLock(DayFileCache& cache, const QString& section, const QString& value)
{
    const vt::ProfileLayout& layout = cache.layout;
    QString text;
    if (!layout.endsWithLineBreak)
        text += layout.lineBreak;
    text += QLatin1Char('[') + section + QLatin1Char(']') + layout.lineBreak + kCodeKey
        + QLatin1Char('=') + value + layout.lineBreak;
    QByteArray bytes;
    if (!vt::EncodeProfileText(text, layout.encoding, &bytes))
        return false;

    // No O_CREAT: a file removed since it was cached is recreated by the full write.
    const int fd
        = ::open(QFile::encodeName(cache.file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool appended = false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && stampOf(st) == cache.stamp) {
        appended
            = vt::WriteAll(fd, bytes.constData(), size_t(bytes.size())) && ::fstat(fd, &st) == 0;
        if (appended) {
            cache.stamp = stampOf(st);
            cache.layout.endsWithLineBreak = true;
            cache.sections.insert(section.toCaseFolded());
        } else {
            // Leave no half entry behind (disk full): the file keeps its old end.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, cache.stamp.size);
        }
    }
    ::close(fd);
    return appended;
}

void writeEntryHoldingLock(const QString& file, const QString& section, const QString& value)
{
    DayFileCache& cache = dayFileCache();
    const QString absolute = QDir::current().absoluteFilePath(file);
    if (cache.valid && cache.file == absolute && !cache.sections.contains(section.toCaseFolded())
        && appendNewSectionHoldingLock(cache, section, value))
        return;

    cache.valid = false;
    vt::ProfileLayout layout;
    if (!vt::WriteProfileStringHoldingLock(file, section, kCodeKey, value, &layout))
        return; // a lost entry is not reported
    struct stat st;
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0)
        return;
    cache.file = absolute;
    cache.stamp = stampOf(st);
    cache.layout = layout;
    cache.sections.clear();
    for (const QString& name : layout.sections)
        cache.sections.insert(name.toCaseFolded());
    cache.valid = true;
}

// An entry is one line: a line break in a message would start a new key or section.
QString oneLine(const QString& message)
{
    QString line = message;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

} // namespace

QString OperationLogFileName(const vt::LocalDateTime& time)
{
    return QStringLiteral("Config/LOG/%1%2%3.ini")
        .arg(time.year, 4, 10, QLatin1Char('0'))
        .arg(time.month, 2, 10, QLatin1Char('0'))
        .arg(time.day, 2, 10, QLatin1Char('0'));
}

QString OperationLogSectionName(const vt::LocalDateTime& time)
{
    return QString::number(time.hour) + QString::number(time.minute) + QString::number(time.second)
        + QString::number(time.millisecond);
}

// Safe from any thread.
void WriteOperationLog(const QString& message)
{
    const vt::LocalDateTime now = vt::CurrentLocalTime();
    const QString file = OperationLogFileName(now);
    const QString section = OperationLogSectionName(now);
    const QString value = oneLine(message);
    {
        std::lock_guard lock(vt::ProfileWriteMutex());
        writeEntryHoldingLock(file, section, value);
    }

    std::function<void(const QString&)> echo;
    {
        std::lock_guard lock(echoMutex());
        echo = echoFunction();
    }
    if (echo)
        echo(value);
}

void SetOperationLogEcho(std::function<void(const QString&)> echo)
{
    std::lock_guard lock(echoMutex());
    echoFunction() = std::move(echo);
}

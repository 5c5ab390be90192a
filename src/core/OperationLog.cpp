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

constexpr int kMsPerDay = 24 * 60 * 60 * 1000;

// A section name made of 1 to 15 digits as a number, with the count of its digits above them so
// that "0010" and "00010" differ; -1 for any other name, which no entry of the log can have. A
// day of tens of thousands of entries keeps a small number per entry, not a string.
qint64 sectionKey(QStringView name)
{
    if (name.isEmpty() || name.size() > 15)
        return -1;
    qint64 value = 0;
    for (const QChar c : name) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return (qint64(name.size()) << 56) | value;
}

// The day file the log wrote last, as it was left, with its section names. Lets a new entry
// find a free section name and be appended instead of reading and replacing a file of
// thousands of entries. Guarded by vt::ProfileWriteMutex().
struct DayFileCache {
    bool valid = false;
    QString file; // absolute path
    FileStamp stamp;
    vt::ProfileLayout layout;
    QSet<qint64> sections; // sectionKey() of every section name made of digits
    // Every millisecond of the day from takenFrom to takenTo names a section the file holds
    // (none when takenFrom < 0). Entries in one millisecond then skip the names their
    // predecessors took in one step instead of trying each of them again. Sections are only
    // added while the cache is valid, so the run stays true until the file is read again.
    int takenFrom = -1;
    int takenTo = -1;
};

DayFileCache& dayFileCache()
{
    static DayFileCache cache;
    return cache;
}

std::mutex& echoMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& echoFunction()
{
    static std::function<void(const QString&)> echo;
    return echo;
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
            cache.sections.insert(sectionKey(section));
        } else {
            // Leave no half entry behind (disk full): the file keeps its old end.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, cache.stamp.size);
        }
    }
    ::close(fd);
    return appended;
}

void fillCacheHoldingLock(DayFileCache& cache, const QString& absolute, const struct stat& st,
    const vt::ProfileLayout& layout)
{
    cache.file = absolute;
    cache.stamp = stampOf(st);
    cache.layout = layout;
    cache.layout.sections.clear(); // the set below holds them
    cache.sections.clear();
    for (const QString& name : layout.sections) {
        if (const qint64 key = sectionKey(name); key >= 0)
            cache.sections.insert(key);
    }
    cache.takenFrom = cache.takenTo = -1;
    cache.valid = true;
}

// True when the cache holds the day file's sections as the file stands now; reads them when
// the file changed behind the log's back. False when the file is missing or unreadable.
bool refreshCacheHoldingLock(DayFileCache& cache, const QString& absolute)
{
    struct stat st;
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0) {
        cache.valid = false;
        return false;
    }
    if (cache.valid && cache.file == absolute && cache.stamp == stampOf(st))
        return true;
    // Stamped before reading: a change in between only makes the next entry read it again.
    cache.valid = false;
    vt::ProfileLayout layout;
    if (!vt::ReadProfileLayout(absolute, &layout))
        return false;
    fillCacheHoldingLock(cache, absolute, st, layout);
    return true;
}

int millisecondOfDay(const vt::LocalDateTime& time)
{
    return ((time.hour * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
}

vt::LocalDateTime atMillisecondOfDay(vt::LocalDateTime time, int ms)
{
    time.hour = ms / 3600000;
    time.minute = ms / 60000 % 60;
    time.second = ms / 1000 % 60;
    time.millisecond = ms % 1000;
    return time;
}

// The section name of the first millisecond from the reading on (past midnight the time of
// day starts again at 0:00:00.000, in the same day file) whose name the cached file lacks.
QString freeSectionNameHoldingLock(DayFileCache& cache, const vt::LocalDateTime& reading)
{
    const QString readingName = OperationLogSectionName(reading);
    const int start = millisecondOfDay(reading);
    if (start < 0 || start >= kMsPerDay)
        return readingName; // not a time of day: only this name is tried
    // A reading right after the taken run extends it: clock readings that follow each other.
    const bool skip
        = cache.takenFrom >= 0 && start >= cache.takenFrom && start <= cache.takenTo + 1;
    const int from = skip ? cache.takenFrom : start;
    int ms = skip ? cache.takenTo + 1 : start;
    for (int tried = 0; tried < kMsPerDay; ++tried, ++ms) {
        const QString name = ms == start
            ? readingName
            : OperationLogSectionName(atMillisecondOfDay(reading, ms % kMsPerDay));
        if (cache.sections.contains(sectionKey(name)))
            continue;
        if (ms < kMsPerDay) {
            cache.takenFrom = from;
            cache.takenTo = ms; // taken once this entry is written
        } else {
            cache.takenFrom = cache.takenTo = -1;
        }
        return name;
    }
    return readingName; // every name of the day is taken: the entry replaces its own
}

void writeEntryHoldingLock(
    const QString& file, const vt::LocalDateTime& reading, const QString& value)
{
    DayFileCache& cache = dayFileCache();
    const QString absolute = QDir::current().absoluteFilePath(file);
    if (refreshCacheHoldingLock(cache, absolute)
        && appendNewSectionHoldingLock(cache, freeSectionNameHoldingLock(cache, reading), value))
        return;

    // A new day file, or one that could not be appended to (changed since it was read, or in
    // an encoding that cannot hold the message): read it again and write it whole. Only a
    // section that someone else adds in between has its value replaced.
    cache.valid = false;
    const QString section = refreshCacheHoldingLock(cache, absolute)
        ? freeSectionNameHoldingLock(cache, reading)
        : OperationLogSectionName(reading);
    cache.valid = false;
    vt::ProfileLayout layout;
    if (!vt::WriteProfileStringHoldingLock(file, section, kCodeKey, value, &layout))
        return; // a lost entry is not reported
    struct stat st;
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0)
        return;
    fillCacheHoldingLock(cache, absolute, st, layout);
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
    const QString value = oneLine(message);
    {
        std::lock_guard lock(vt::ProfileWriteMutex());
        writeEntryHoldingLock(file, now, value);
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

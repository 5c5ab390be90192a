/*
 * Turns a message into a request file in the relative folder "addprint". HandleAddPrint runs the
 * steps in order: SplitAddPrint cuts out the identifier and the request text, MakeNumericName
 * makes the identifier a file name, IsPlainPrintName refuses a name that could leave the folder,
 * and WriteAddPrintFile writes the text. A write failure reaches the views as a FileErrorCause
 * number. ClearDataFiles removes the request files again.
 */
#include "store/PrintRequests.h"

#include "core/IStationViews.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/TextRules.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrintFolder = QStringLiteral("addprint");
const QString kPrintExtension = QStringLiteral(".vantego");

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// Substring of at most n characters from position p; negative p and n count as 0, the range is
// cut at the end of s.
QString sub(const QString& s, qsizetype p, qsizetype n)
{
    p = qMax<qsizetype>(p, 0);
    n = qMax<qsizetype>(n, 0);
    if (p >= s.size())
        return {};
    return s.mid(p, qMin(n, s.size() - p));
}

} // namespace

// Keeps each ASCII digit, and everything from the first '.' after position 0 on: "ab12.c3x" gives
// "12.c3x". With no digit anywhere, the local year, month, day, hour and minute go in front, so
// the result is never empty.
QString MakeNumericName(const QString& text)
{
    QString result;
    bool tail = false;
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A '.' at position 0 starts no tail, so ".5" gives "5".
        if (c == QLatin1Char('.') && i > 0)
            tail = true;
        if (isAsciiDigit(c) || tail)
            result.append(c);
        if (isAsciiDigit(c))
            ++digits;
    }
    if (digits == 0) {
        const vt::LocalDateTime now = vt::CurrentLocalTime();
        const QString stamp = QString::number(now.year) + twoDigits(now.month) + twoDigits(now.day)
            + twoDigits(now.hour) + twoDigits(now.minute);
        result.prepend(stamp);
    }
    return result;
}

AddPrintFields SplitAddPrint(const QString& message)
{
    const qsizetype bar = message.indexOf(QLatin1Char('|'));
    const qsizetype semi = message.indexOf(QLatin1Char(';'));
    // "abcdefghi12|hello;" gives "12" and "hello". With no '|' the identifier is empty and the
    // text runs from the start; with no ';', or one before '|', the text is empty.
    return { sub(message, 9, bar - 9), sub(message, bar + 1, semi - bar - 1) };
}

bool IsPlainPrintName(const QString& name)
{
    // A NUL would cut the path short at the system call, so it is refused like a separator.
    return !vt::HasPathCharacter(name) && !name.contains(QChar(0));
}

int WriteAddPrintFile(const QString& name, const QString& text)
{
    const QByteArray path
        = QFile::encodeName(kPrintFolder + QLatin1Char('/') + name + kPrintExtension);
    // A NUL would end the path early at the system call; it is refused as EINVAL, which gives 1.
    if (path.contains('\0'))
        return FileErrorCause(EINVAL);

    QByteArray bytes;
    const QString content = text + QLatin1Char('\n');
    bytes.reserve(content.size() * 2);
    // Each UTF-16 unit goes low byte first, with no byte-order mark: "A" is written as 41 00 0A
    // 00.
    for (const QChar c : content) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }

    // O_NOFOLLOW: a link planted at the request's name must not redirect the write elsewhere.
    const int fd
        = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == ELOOP ? FileErrorCause(EACCES) : FileErrorCause(errno);
    if (!vt::WriteAll(fd, bytes.constData(), size_t(bytes.size()))) {
        const int cause = FileErrorCause(errno);
        ::close(fd);
        return cause;
    }
    if (::close(fd) != 0)
        return FileErrorCause(errno);
    return 0;
}

QString HandleAddPrint(const QString& message, IStationViews* views)
{
    const AddPrintFields fields = SplitAddPrint(message);
    const QString name = MakeNumericName(fields.identifierSource);
    if (!IsPlainPrintName(name))
        return {};
    const int cause = WriteAddPrintFile(name, fields.requestText);
    // Success gives the relative path; a refused name or a failed write gives an empty string, and
    // only a failed write reaches the views.
    if (cause == 0)
        return kPrintFolder + QLatin1Char('/') + name + kPrintExtension;
    if (views)
        views->ShowWriteFailure(cause);
    return {};
}

int ClearDataFiles()
{
    const QDir folder(kPrintFolder);
    const QStringList names = folder.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    int deleted = 0;
    for (const QString& entry : names) {
        if (!entry.endsWith(kPrintExtension, Qt::CaseInsensitive))
            continue;
        const QByteArray path = QFile::encodeName(kPrintFolder + QLatin1Char('/') + entry);
        struct stat info;
        // lstat does not follow links, so a link named like a request is removed as itself;
        // folders and entries that cannot be examined are passed over.
        if (::lstat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        // A link is removed itself; whatever it points to stays.
        if (::unlink(path.constData()) == 0)
            ++deleted;
        vt::Pause(100);
    }
    return deleted;
}

int FileErrorCause(int errnoValue)
{
    // The listed errno values map to 3, 4, 5, 10 or 13; any other, such as EINVAL, gives 1.
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case EIO:
        return 10;
    case ENOSPC:
    case EDQUOT:
        return 13;
    default:
        return 1;
    }
}

#include "OutputLines.h"

#include "platform/WholeWrite.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_csOutput;
std::atomic<bool> g_bOutputGone { false };
std::atomic<bool> g_bJournalPriorities { false };

} // namespace

void PrepareStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is fd itself.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

bool JournalStreamNames(const QByteArray& journalStream, quint64 device, quint64 inode)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    for (const QByteArray& part : parts) {
        if (part.isEmpty()
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 streamDevice = parts.at(0).toULongLong(&deviceOk);
    const quint64 streamInode = parts.at(1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && streamDevice == device && streamInode == inode;
}

void UseJournalPrioritiesWhenOutputIsTheJournal()
{
    // The variable is inherited by whatever the service starts, so the descriptor must match:
    // output that the service sent elsewhere (a pipe, a file) gets no prefixes.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat status { };
    g_bJournalPriorities = !stream.isEmpty() && ::fstat(STDOUT_FILENO, &status) == 0
        && JournalStreamNames(stream, quint64(status.st_dev), quint64(status.st_ino));
}

void PrintOutputLine(const QString& line, LinePriority priority)
{
    if (g_bOutputGone)
        return;
    QByteArray bytes;
    if (g_bJournalPriorities) {
        // Every line gets its priority, so that no text (a client's photo name) can begin a
        // line with one of its own; a line break would begin a new entry without it.
        bytes = '<' + QByteArray::number(int(priority)) + '>';
        bytes += line.toUtf8().replace('\n', ' ').replace('\r', ' ');
    } else {
        bytes = line.toUtf8();
    }
    bytes.append('\n');
    std::lock_guard lock(g_csOutput);
    const bool written = vt::WriteWhole(bytes.constData(), size_t(bytes.size()),
        [](const char* data, size_t size) { return ::write(STDOUT_FILENO, data, size); });
    if (!written)
        g_bOutputGone = true;
}

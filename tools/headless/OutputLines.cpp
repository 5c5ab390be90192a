#include "OutputLines.h"

#include "platform/WholeWrite.h"

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_csOutput;
std::atomic<bool> g_bOutputGone { false };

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

void PrintOutputLine(const QString& line)
{
    if (g_bOutputGone)
        return;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::lock_guard lock(g_csOutput);
    const bool written = vt::WriteWhole(bytes.constData(), size_t(bytes.size()),
        [](const char* data, size_t size) { return ::write(STDOUT_FILENO, data, size); });
    if (!written)
        g_bOutputGone = true;
}

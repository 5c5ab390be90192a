/*
 * Writes the send tool's output: result lines go to standard output and are flushed at once, error
 * lines go to standard error behind the program's name, and a progress bar is drawn only on a
 * terminal, redrawn in place after a carriage return and erased by finish before the next line.
 */
#include "Console.h"

#include <cstdio>

void PrintLine(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const QString& line)
{
    const QByteArray bytes = (QStringLiteral("vantego-send: ") + line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

QString Megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

CProgressBar::CProgressBar(const QString& name, bool terminal)
    : m_name(name)
    , m_bTerminal(terminal)
{
}

void CProgressBar::update(qint64 sent, qint64 total)
{
    if (!m_bTerminal)
        return;
    // An empty photo (total 0) shows as 100%; m_nShown starts at -1, so the first update always
    // draws.
    const int percent = total > 0 ? int(sent * 100 / total) : 100;
    if (percent == m_nShown)
        return;
    m_nShown = percent;
    constexpr int kWidth = 30;
    // At 50% the bar holds 15 '#' and 15 '.'.
    const int filled = percent * kWidth / 100;
    const QString line = QStringLiteral("\r%1 [%2%3] %4%  %5/%6 MB")
                             .arg(m_name, QString(filled, QLatin1Char('#')),
                                 QString(kWidth - filled, QLatin1Char('.')))
                             .arg(percent, 3)
                             .arg(Megabytes(sent), Megabytes(total));
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void CProgressBar::finish()
{
    if (m_bTerminal && m_nShown >= 0) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        m_nShown = -1;
    }
}

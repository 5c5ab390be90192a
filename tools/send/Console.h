#pragma once

#include <QString>

// vantego-send's output: results on standard output, errors and warnings on standard error
// with the program's name in front.
void PrintLine(const QString& line);
void PrintError(const QString& line);
QString Megabytes(qint64 bytes);

// A progress bar redrawn in place on a terminal, only when its percentage changes.
class CProgressBar {
public:
    CProgressBar(const QString& name, bool terminal);

    void update(qint64 sent, qint64 total);
    // Clears the bar's line so that a result or warning line takes its place.
    void finish();

private:
    QString m_name;
    bool m_bTerminal;
    int m_nShown = -1;
};

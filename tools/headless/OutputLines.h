#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The station's own lines on standard output (the journal, when it runs as a service). A reader
// that goes away, or an output that was never open, must not end the station nor stop its
// receiving: the lines are then dropped and everything else carries on.

// Runs first in main, before any file or socket is opened: ignores SIGPIPE, so that a write to
// a pipe whose reader has gone fails with EPIPE instead of ending the process, and puts
// /dev/null on standard input, output and error where they are closed, so that no photo file,
// log file or socket ever gets their numbers and receives the lines meant for them.
void PrepareStandardStreams();

// The journal's priorities (syslog levels) of the station's lines.
enum class LinePriority {
    Error = 3, // an alert of a failure: a photo lost, the listener down
    Warning = 4, // an alert that needs attention soon: a time-out, a stuck print, a full disk
    Info = 6, // the start line and the operation log
};

// True when the value of JOURNAL_STREAM ("DEVICE:INODE", decimal, as systemd sets it for a
// service whose output goes to the journal) names this device and inode. Safe from any thread.
bool JournalStreamNames(const QByteArray& journalStream, quint64 device, quint64 inode);

// Standard output is the journal's stream: JOURNAL_STREAM names the file that descriptor 1 is
// open on. Lines then begin with their priority ("<3>"), which the journal takes off and keeps;
// on a terminal, in a file or a pipe they stay as they are. Runs once in main, before the first
// line.
void UseJournalPrioritiesWhenOutputIsTheJournal();

// Writes line and a line feed to standard output at once. After a write has failed (EPIPE,
// EBADF, a full disk behind a redirection), later lines are not tried any more. Safe from any
// thread.
void PrintOutputLine(const QString& line, LinePriority priority = LinePriority::Info);

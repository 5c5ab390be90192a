#pragma once

#include <QString>

// The station's own lines on standard output (the journal, when it runs as a service). A reader
// that goes away, or an output that was never open, must not end the station nor stop its
// receiving: the lines are then dropped and everything else carries on.

// Runs first in main, before any file or socket is opened: ignores SIGPIPE, so that a write to
// a pipe whose reader has gone fails with EPIPE instead of ending the process, and puts
// /dev/null on standard input, output and error where they are closed, so that no photo file,
// log file or socket ever gets their numbers and receives the lines meant for them.
void PrepareStandardStreams();

// Writes line and a line feed to standard output at once. After a write has failed (EPIPE,
// EBADF, a full disk behind a redirection), later lines are not tried any more. Safe from any
// thread.
void PrintOutputLine(const QString& line);

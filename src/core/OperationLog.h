#pragma once

#include "platform/Clock.h"

#include <QString>
#include <functional>

// Writes one entry into today's "Config/LOG/yyyymmdd.ini": a section named after the time of
// day, key "Code", value message, each CR or LF of it turned into a space so that the entry
// stays one line. When the file already holds the section of the clock reading, the entry takes
// the next millisecond whose section the file lacks, so that no entry replaces another.
// Failures are dropped. Safe from any thread.
void WriteOperationLog(const QString& message);

// "Config/LOG/20250305.ini" for 5 March 2025.
QString OperationLogFileName(const vt::LocalDateTime& time);
// Hour, minute, second and millisecond without leading zeros: 09:05:03.007 gives "9537".
QString OperationLogSectionName(const vt::LocalDateTime& time);

// Called after every entry, outside the log's lock, with its message as written (the
// window-less station echoes them).
// Install before worker threads start.
void SetOperationLogEcho(std::function<void(const QString&)> echo);

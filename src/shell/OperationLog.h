#pragma once

#include "platform/Clock.h"

#include <QString>
#include <functional>

// Writes one entry into today's "Config/LOG/yyyymmdd.ini": a section named after the time of
// day, key "Code", value message. Failures are dropped. Safe from any thread.
void WriteOperationLog(const QString& message);

// "Config/LOG/20250305.ini" for 5 March 2025.
QString OperationLogFileName(const vt::LocalDateTime& time);
// Hour, minute, second and millisecond without leading zeros: 09:05:03.007 gives "9537".
QString OperationLogSectionName(const vt::LocalDateTime& time);

// Called after every entry with its message (the window-less station echoes them).
// Install before worker threads start.
void SetOperationLogEcho(std::function<void(const QString&)> echo);

#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The print requests waiting in "addprint/" for the print program, which takes each one away
// when it prints it. A request still there after a set number of minutes is stuck: the print
// program has stopped, or cannot print it.

// One waiting request.
struct PrintQueueEntry {
    QString name; // the file's name without ".vantego"
    qint64 modifiedMs = 0; // the file's last change, milliseconds since the epoch
    qint64 ageSeconds = 0; // since then; 0 for a file changed "in the future"
    bool stuck = false; // waiting for the set minutes or longer
};

struct PrintQueue {
    static constexpr int kMaxListed = 200;

    int count = 0; // every waiting request, also those beyond the listed ones
    int stuckCount = 0;
    qint64 oldestAgeSeconds = 0; // 0 when none waits
    QList<PrintQueueEntry> requests; // the oldest kMaxListed, oldest first
};

// Minutes after which a waiting request is stuck: key "PrintStuckMinutes" of section "Console"
// in "Config/SourcePath.ini" (the web console flags the same requests), a whole number from 1
// to 1440; 5 when missing or not such a number.
// Safe from any thread.
int PrintStuckMinutesSetting();

// Lists "addprint/" (relative to the working directory): the regular files whose name ends in
// ".vantego" (without regard to case); links and folders are not requests. A missing folder is
// an empty queue. Reads only the folder's entries, never a request's content.
// Safe from any thread.
PrintQueue ReadPrintQueue(int stuckMinutes, qint64 nowMs);
// The same with the setting and the present time.
PrintQueue ReadPrintQueue();

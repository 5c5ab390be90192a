#pragma once

#include <QString>
#include <optional>

// vantego-send --watch: sends every photo that lands in a folder, oldest first, each until the
// station confirms it ("pic_ok"), and records each confirmed photo in the folder's journal.
struct WatchOptions {
    QString folder;
    QString journalPath; // empty: DefaultJournalPath(folder)
    QString moveSentTo; // empty: sent photos stay in the folder
    bool untilEmpty = false; // end once nothing is left to send
    QString host;
    quint16 port = 6000;
    bool portGiven = false;
    std::optional<int> rate; // -r; otherwise the announced rate, otherwise 64
    int timeoutSeconds = 120;
};

// Back-off before the next try, in ms: 1 s after the first failure, doubling up to capMs.
int BackoffMs(int failures, int capMs);

// Runs until SIGINT or SIGTERM (or, with untilEmpty, until nothing is left to send). Returns
// the exit status: 0, or 2 when the folder, the journal or the folder for sent photos cannot
// be used, or 1 when a confirmed photo could not be recorded in the journal.
int RunWatchMode(const WatchOptions& options);

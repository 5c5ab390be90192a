#pragma once

#include "PhotoJournal.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A JPEG found in the watched folder.
struct FolderPhoto {
    QString path;
    PhotoIdentity identity;
};

// A photo read whole, while no one had it open for writing.
struct ReadPhoto {
    QByteArray data;
    PhotoIdentity identity; // with its sha256
};

enum class ReadOutcome {
    Read,
    BeingWritten, // a writer still holds it open, or it changed while it was read
    Gone, // removed or renamed away meanwhile
    NotJpeg, // empty (and closed), or does not begin as a JPEG does
    Failed, // cannot be opened or read
};

// Watches one folder for photos: its JPEG files (".jpg" or ".jpeg" in any case, not hidden),
// oldest first. inotify wakes the watcher when a file is closed after writing or moved in; a
// full listing of the folder at every wake and at least once a second also finds what inotify
// missed or could not watch.
//
// A photo counts as complete only when no process holds it open for writing: the watcher
// takes a read lease on it (which the kernel grants only then) for as long as it reads it, and
// checks that its size and time did not change meanwhile. Where a lease cannot be taken (a file
// of another user, a file system without leases), a photo must have stayed unchanged for
// kQuietMs instead.
class CFolderWatcher {
public:
    static constexpr int kQuietMs = 3000;

    CFolderWatcher() = default;
    ~CFolderWatcher();
    CFolderWatcher(const CFolderWatcher&) = delete;
    CFolderWatcher& operator=(const CFolderWatcher&) = delete;

    // False with a sentence in error when the folder cannot be listed.
    bool Open(const QString& folder, QString* error);
    QString Folder() const { return m_folder; }

    // The folder's JPEG files now, oldest (by modification time, then name) first.
    QList<FolderPhoto> List() const;

    // Reads a photo found by List() when it is complete.
    ReadOutcome Read(const FolderPhoto& photo, ReadPhoto* out) const;

    // Waits until the folder may have changed, at most timeoutMs; returns early when a signal
    // interrupts the wait.
    void Wait(int timeoutMs);

private:
    QString m_folder;
    int m_inotify = -1;
};

// True for a name the watcher takes as a photo.
bool IsWatchedPhotoName(const QString& name);

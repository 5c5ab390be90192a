#pragma once

#include "platform/GuardedValue.h"

#include <QString>
#include <atomic>
#include <mutex>

// Process-wide state of the photo under way, shared by the session (server), the movers and the
// scanners (store) and the watchdog.

extern std::atomic<bool> g_bTransferFailed;
extern std::atomic<bool> g_bTransferActive;
extern std::atomic<bool> g_bWatchTransfer;

// Transfer lock: held by the session from a photo's "file:" to its end. A mover takes
// g_csMover first, then g_csTransfer.
extern std::mutex g_csTransfer;
extern std::mutex g_csMover;

// The temporary file the session is writing right now, as an absolute path ("" when none).
// The image-folder scanner leaves that file alone. Safe from any thread.
extern CGuardedValue<QString> g_strPhotoBeingWritten;
inline QString PhotoFileBeingWritten()
{
    return g_strPhotoBeingWritten.get();
}
inline void SetPhotoFileBeingWritten(const QString& path)
{
    g_strPhotoBeingWritten.set(path);
}

// Held by the session while it names and creates its temporary file, and by a scanner while it
// checks a file against that name and moves it, so that a scan never moves a file that has just
// been created for a photo.
std::mutex& PhotoFileLock();

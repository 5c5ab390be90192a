#pragma once

#include "platform/GuardedValue.h"

#include <QString>
#include <atomic>
#include <mutex>

// The state of the photo under way, part of the station: shared by the session (server), the
// movers and the scanners (store) and the watchdog. Safe from any thread.
struct CTransferState {
    std::atomic<bool> m_bTransferFailed { false };
    std::atomic<bool> m_bTransferActive { false };
    std::atomic<bool> m_bWatchTransfer { false };

    // Transfer lock: held by the session from a photo's "file:" to its end. A mover takes
    // m_csMover first, then m_csTransfer.
    std::mutex m_csTransfer;
    std::mutex m_csMover;

    // Held by the session while it names and creates its temporary file, and by a scanner
    // while it checks a file against that name and moves it, so that a scan never moves a file
    // that has just been created for a photo.
    std::mutex m_csPhotoFile;

    // The temporary file the session is writing right now, as an absolute path ("" when
    // none). The image-folder scanner leaves that file alone.
    CGuardedValue<QString> m_strPhotoBeingWritten;
};

#include "core/TransferState.h"

std::atomic<bool> g_bTransferFailed { false };
std::atomic<bool> g_bTransferActive { false };
std::atomic<bool> g_bWatchTransfer { false };

std::mutex g_csTransfer;
std::mutex g_csMover;

CGuardedValue<QString> g_strPhotoBeingWritten;

std::mutex& PhotoFileLock()
{
    static std::mutex* lock = new std::mutex; // never destroyed: detached threads use it at exit
    return *lock;
}

#pragma once

// Qt hands a posted call to the window's thread under its own locks, which a thread checker
// cannot see unless Qt itself was built for it. Marking the post and the start of the call
// tells the checker what Qt guarantees: everything the poster did before posting happens before
// the call runs. Without the checker these marks cost nothing.

namespace vt {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline char g_queuedCallMark;
// Safe from any thread: right before posting a call to another thread's event queue.
inline void MarkPosted() { __tsan_release(&g_queuedCallMark); }
// On the receiving thread: the first thing a posted call does, before it reads its captures.
inline void MarkReceived() { __tsan_acquire(&g_queuedCallMark); }
#else
inline void MarkPosted() { }
inline void MarkReceived() { }
#endif

} // namespace vt

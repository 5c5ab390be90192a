#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <utility>

// Qt hands a posted call to the receiver's thread under its own locks, which a thread checker
// cannot see unless Qt itself was built for it. Each posted call is marked at its post and at
// its start, on an address of its own, to tell the checker what Qt guarantees: everything the
// poster did before posting that call happens before that call runs, and nothing more (a mark
// shared by all calls would also order unrelated calls and hide real races). Without the
// checker the marks cost nothing.

namespace vt {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void MarkPosted(void* call)
{
    __tsan_release(call);
}
inline void MarkReceived(void* call)
{
    __tsan_acquire(call);
}
#else
inline void MarkPosted(void*) { }
inline void MarkReceived(void*) { }
#endif

// Queues call to run on receiver's thread and returns at once. Safe from any thread.
template <typename Fn> void PostCall(QObject* receiver, Fn call)
{
    auto posted = std::make_shared<Fn>(std::move(call));
    MarkPosted(posted.get());
    QMetaObject::invokeMethod(
        receiver,
        [posted] {
            MarkReceived(posted.get());
            (*posted)();
        },
        Qt::QueuedConnection);
}

} // namespace vt

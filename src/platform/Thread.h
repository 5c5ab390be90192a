#pragma once

#include <functional>

namespace vt {

// Runs work on a detached thread of its own. False, with work not run, when the system cannot
// make a thread now (resource limits): the caller reports it and goes on. Safe from any thread.
bool StartDetachedThread(std::function<void()> work);

} // namespace vt

#pragma once

namespace vt {

// Hands the heap's free pages back to the system (glibc's malloc_trim). A large decode frees
// its buffers into the heap of the thread that ran it, where they would stay counted against
// the station for the rest of the run. Safe from any thread; costs a walk over the heaps.
void ReturnFreeMemory();

} // namespace vt

#pragma once

namespace kw::platform {

// Sets the process's memory allocator up for a long-running windowed program with a pool of
// worker threads and large short-lived images, so that memory freed after a burst of work goes
// back to the system instead of staying held at each thread's high-water mark. Call once, first
// thing in main(), before any other thread exists.
void tuneAllocatorForLongRun();

// Hands the pages the allocator keeps free (what a burst of work left behind it) back to the
// system. It walks the whole heap holding each arena's lock in turn, so that a thread allocating
// meanwhile waits: call it on a worker, once the work has settled, never on the GUI thread.
void releaseFreeMemory();

} // namespace kw::platform

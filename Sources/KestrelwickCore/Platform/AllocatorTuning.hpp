#pragma once

namespace kw::platform {

// Sets the process's memory allocator up for a long-running windowed program with a pool of
// worker threads and large short-lived images, so that memory freed after a burst of work goes
// back to the system instead of staying held at each thread's high-water mark. Call once, first
// thing in main(), before any other thread exists.
void tuneAllocatorForLongRun();

} // namespace kw::platform

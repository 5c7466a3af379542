#include "Platform/AllocatorTuning.hpp"

#include <malloc.h>

namespace kw::platform {

void tuneAllocatorForLongRun() {
    // glibc gives every thread that allocates an arena of its own (up to eight per core) and
    // keeps what each one freed; the worker pool's library reads left one per worker holding its
    // peak. Two arenas: the GUI thread's and one the workers share.
    ::mallopt(M_ARENA_MAX, 2);
    // A fixed threshold also switches off glibc's raising of it each time a large block is freed:
    // after the window's first full-size frames, later images would otherwise come from the heap
    // and be kept there once freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void releaseFreeMemory() {
    // glibc gives back on its own only the free top of each arena, and only past a threshold;
    // a free block beneath a live one stays resident. Trimming also returns the whole pages
    // inside free blocks anywhere in the arenas.
    ::malloc_trim(0);
}

} // namespace kw::platform

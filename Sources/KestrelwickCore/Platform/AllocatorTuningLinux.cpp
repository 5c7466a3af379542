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

} // namespace kw::platform

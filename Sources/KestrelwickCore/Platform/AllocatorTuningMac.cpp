#include "Platform/AllocatorTuning.hpp"

namespace kw::platform {

// The system allocator hands freed pages back on its own; nothing to set.
void tuneAllocatorForLongRun() {}

// The system allocator gives the pages of freed blocks back by itself.
void releaseFreeMemory() {}

} // namespace kw::platform

#include "Platform/AllocatorTuning.hpp"

namespace kw::platform {

// The system allocator hands freed pages back on its own; nothing to set.
void tuneAllocatorForLongRun() {}

} // namespace kw::platform

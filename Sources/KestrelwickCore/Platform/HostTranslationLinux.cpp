#include "Platform/HostTranslation.hpp"

namespace kw::platform {

// Linux hosts have no translation layer: x86-64 code runs only where the processor is x86-64.
bool x86_64CodeRuns() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

bool processorIsSupported(bool isAppleSilicon, bool x86_64CodeRunsNow) { return isAppleSilicon || x86_64CodeRunsNow; }

} // namespace kw::platform

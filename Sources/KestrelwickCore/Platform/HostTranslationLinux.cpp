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

// The version measured is the kernel's; x86-64 code runs natively or not at all.
const SystemCheckNames& systemCheckNames() {
    static const SystemCheckNames names{"Linux kernel", "Processor", "x86-64 translation", "Not needed",
                                        "Not available"};
    return names;
}

} // namespace kw::platform

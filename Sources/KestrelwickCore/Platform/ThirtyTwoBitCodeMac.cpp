#include "Platform/ThirtyTwoBitCode.hpp"

namespace kw::platform {

// macOS has run no 32-bit process since 10.15, and Apple silicon never did.
bool thirtyTwoBitCodeRuns() {
    if (const auto answer = overriddenThirtyTwoBitCodeAnswer()) return *answer;
    return false;
}

bool runThirtyTwoBitProbe() { return false; }

std::string_view thirtyTwoBitProbeProgram() { return {}; }

} // namespace kw::platform

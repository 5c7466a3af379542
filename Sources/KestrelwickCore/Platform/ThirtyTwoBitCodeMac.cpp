#include "Platform/ThirtyTwoBitCode.hpp"

namespace kw::platform {

// macOS has run no 32-bit process since 10.15, and Apple silicon never did; the engine's WoW64
// runs 32-bit Windows code inside its 64-bit processes instead, so nothing of the system's is
// missing for it.
bool thirtyTwoBitCodeRuns() {
    if (const auto answer = overriddenThirtyTwoBitCodeAnswer()) return *answer;
    return true;
}

bool thirtyTwoBitWindowsProgramsNeedThirtyTwoBitProcesses() { return false; }

std::vector<std::filesystem::path> thirtyTwoBitWineSystemFiles() { return {}; }

// Never said: nothing of the system's is needed.
std::string missingThirtyTwoBitWineSystemAdvice() { return "files of the system that the engine needs are missing."; }

bool runThirtyTwoBitProbe() { return false; }

std::string_view thirtyTwoBitProbeProgram() { return {}; }

} // namespace kw::platform

#include "Support/ThirtyTwoBit.hpp"

#include "Platform/ThirtyTwoBitCode.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kw::test {

bool thirtyTwoBitEmulated() {
    const char* emulated = std::getenv("KW_THIRTY_TWO_BIT_EMULATED");
    return emulated && std::string_view(emulated) == "1";
}

std::optional<std::string> thirtyTwoBitUnavailableReason() {
    // The probe itself, not thirtyTwoBitCodeRuns(): a test may have told the product otherwise.
    static const bool kernelRunsThirtyTwoBitCode = platform::runThirtyTwoBitProbe();
    if (!kernelRunsThirtyTwoBitCode) return "this machine runs no 32-bit code";
    // The real files, not those a test may have put in their place.
    if (!platform::missingThirtyTwoBitWineSystemFiles("/").empty())
        return "Debian's wine32 is not installed (scripts/bootstrap installs it where the kernel runs 32-bit code)";
    return std::nullopt;
}

ThirtyTwoBitCodeAnswer::ThirtyTwoBitCodeAnswer(bool runs, bool systemWine) {
    if (systemWine)
        for (const std::filesystem::path& file : platform::thirtyTwoBitWineSystemFiles())
            systemRoot_.write(file.relative_path(), "stand-in of " + file.string());
    platform::setThirtyTwoBitCodeRunsForTesting(runs);
    platform::setThirtyTwoBitWineSystemRootForTesting(systemRoot_.path());
}

ThirtyTwoBitCodeAnswer::~ThirtyTwoBitCodeAnswer() {
    platform::setThirtyTwoBitCodeRunsForTesting(std::nullopt);
    platform::setThirtyTwoBitWineSystemRootForTesting(std::nullopt);
}

} // namespace kw::test

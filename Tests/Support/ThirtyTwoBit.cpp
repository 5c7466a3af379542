#include "Support/ThirtyTwoBit.hpp"

#include "Platform/ThirtyTwoBitCode.hpp"

#include <filesystem>

namespace kw::test {

std::optional<std::string> thirtyTwoBitUnavailableReason() {
    // The probe itself, not thirtyTwoBitCodeRuns(): a test may have told the product otherwise.
    static const bool kernelRunsThirtyTwoBitCode = platform::runThirtyTwoBitProbe();
    if (!kernelRunsThirtyTwoBitCode) return "this machine runs no 32-bit code";
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path modules = debianWineI386Modules;
    if (!fs::is_regular_file(debianWine32Loader, error) || !fs::is_regular_file(modules / "i386-unix/ntdll.so", error) ||
        !fs::is_regular_file(modules / "i386-windows/kernel32.dll", error))
        return "Debian's wine32 is not installed (scripts/bootstrap installs it where the kernel runs 32-bit code)";
    return std::nullopt;
}

ThirtyTwoBitCodeAnswer::ThirtyTwoBitCodeAnswer(bool runs) { platform::setThirtyTwoBitCodeRunsForTesting(runs); }

ThirtyTwoBitCodeAnswer::~ThirtyTwoBitCodeAnswer() { platform::setThirtyTwoBitCodeRunsForTesting(std::nullopt); }

} // namespace kw::test

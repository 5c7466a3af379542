/*
 * Fills one value with facts about the host, asking the kernel, the platform helpers and the file
 * system in turn. A failed uname, an absent brew or an unknown home folder leaves its field empty
 * or zero, and the remaining probes still run.
 */
#include "Foundation/SystemInfo.hpp"

#include "Platform/HostTranslation.hpp"
#include "Platform/DiskSpace.hpp"
#include "Platform/OperatingSystemVersion.hpp"
#include "Platform/UserFolders.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace kw {

const std::vector<fs::path>& SystemInfo::brewCandidates() {
    static const std::vector<fs::path> candidates{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"};
    return candidates;
}

std::optional<std::string> SystemInfo::findBrew(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // Directories usually carry the execute bit, so access alone would accept one. The
        // error_code overloads turn an unreadable candidate into a skipped one instead of an
        // exception.
        if (fs::is_directory(candidate, ec) || !fs::exists(candidate, ec)) continue;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

int64_t SystemInfo::wholeGiB(std::optional<uint64_t> bytes) {
    if (!bytes) return 0;
    // 1,610,612,736 bytes (1.5 GiB) gives 1. The largest quotient is below 2^34, so the cast
    // cannot overflow.
    return static_cast<int64_t>(*bytes / 1'073'741'824ULL);
}

SystemInfo SystemInfo::current() {
    SystemInfo info;
    utsname name{};
    if (::uname(&name) == 0) info.architecture = name.machine;
    auto version = platform::operatingSystemVersion();
    info.macOSVersion = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
                        std::to_string(version.patchVersion);
    info.rosettaInstalled = platform::x86_64CodeRuns();
    info.brewPath = findBrew(brewCandidates());
    auto home = platform::homeDirectory();
    info.freeDiskGB = home ? wholeGiB(platform::freeDiskSpaceBytes(*home)) : 0;
    // Needs the uname result above; an empty architecture gives false.
    info.isAppleSilicon = info.architecture == "arm64";
    return info;
}

} // namespace kw

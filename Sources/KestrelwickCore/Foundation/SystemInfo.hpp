#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// A snapshot of the host. current() takes a fresh one on every call and never fails.
struct SystemInfo {
    std::string architecture;            // uname's machine field, e.g. "arm64"
    bool isAppleSilicon = false;         // architecture == "arm64"
    std::string macOSVersion;            // "major.minor.patch", patch included even when 0
    bool rosettaInstalled = false;       // x86-64 programs can run now
    std::optional<std::string> brewPath; // the first executable Homebrew found
    int64_t freeDiskGB = 0;              // free space of the home folder's volume, whole GiB

    bool operator==(const SystemInfo&) const = default;

    // Blocks while the Rosetta probe runs; call it off the user-interface thread.
    static SystemInfo current();

    // Where Homebrew's brew is looked for, in order.
    static const std::vector<std::filesystem::path>& brewCandidates();
    // The first candidate that is an executable file, or none.
    static std::optional<std::string> findBrew(const std::vector<std::filesystem::path>& candidates);
    // Whole GiB of a byte count, the remainder dropped; 0 for none.
    static int64_t wholeGiB(std::optional<uint64_t> bytes);
};

} // namespace kw

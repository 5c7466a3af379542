/*
 * Keeps two process-wide test overrides, the answer and the root folder, and filters the
 * platform's list of Wine files down to those absent beneath the chosen root.
 */
#include "Platform/ThirtyTwoBitCode.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

namespace kw::platform {

namespace fs = std::filesystem;

namespace {
// -1: no override; 0 or 1: the answer tests asked for.
std::atomic<int> overridden{-1};

// Guards overriddenSystemRoot, as a path cannot be swapped atomically like the int above.
std::mutex systemRootLock;
std::optional<fs::path> overriddenSystemRoot;
} // namespace

void setThirtyTwoBitCodeRunsForTesting(std::optional<bool> answer) { overridden = answer ? int(*answer) : -1; }

std::optional<bool> overriddenThirtyTwoBitCodeAnswer() {
    const int value = overridden.load();
    if (value < 0) return std::nullopt;
    return value == 1;
}

std::vector<fs::path> missingThirtyTwoBitWineSystemFiles(const fs::path& root) {
    std::vector<fs::path> missing;
    for (const fs::path& file : thirtyTwoBitWineSystemFiles()) {
        std::error_code error;
        // Joining an absolute path would discard `root`; relative_path() makes /usr/lib/wine/wine
        // under /t into /t/usr/lib/wine/wine. A failed lookup counts as missing instead of
        // throwing.
        if (!fs::is_regular_file(root / file.relative_path(), error)) missing.push_back(file);
    }
    return missing;
}

std::vector<fs::path> missingThirtyTwoBitWineSystemFiles() {
    fs::path root = "/";
    {
        // Held only while the path is copied, so the disk checks run unlocked.
        const std::lock_guard<std::mutex> lock(systemRootLock);
        if (overriddenSystemRoot) root = *overriddenSystemRoot;
    }
    return missingThirtyTwoBitWineSystemFiles(root);
}

void setThirtyTwoBitWineSystemRootForTesting(std::optional<fs::path> root) {
    const std::lock_guard<std::mutex> lock(systemRootLock);
    overriddenSystemRoot = std::move(root);
}

} // namespace kw::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// One installed or downloading game seen in a launcher's library.
struct LibraryInstallObservation {
    std::string sourceID; // "steam:<app id>" or "epic:<AppName>"
    std::string title;
    std::filesystem::path location; // the game's install folder
    bool installed = false;
    bool downloading = false;
    std::optional<int64_t> downloadedBytes; // Steam only
    std::optional<int64_t> totalBytes;      // Steam only
    std::optional<std::string> executable;  // drive_c-relative, "/"-separated (Epic only)
    std::optional<std::string> launcherID;  // the owning launcher environment's UUID, set by callers

    // downloadedBytes / totalBytes clamped to 0...1, only while downloading with both counts
    // known and a total above 0.
    std::optional<double> fraction() const;

    bool operator==(const LibraryInstallObservation&) const = default;
};

// What one library scan found: every readable record, and one sentence per folder or file
// that could not be read.
struct LibraryInstallScan {
    std::vector<LibraryInstallObservation> observations;
    std::vector<std::string> issues;

    bool isComplete() const { return issues.empty(); }
    bool operator==(const LibraryInstallScan&) const = default;
};

} // namespace kw

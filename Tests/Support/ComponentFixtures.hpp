#pragma once

#include "GraphicsComponents/GraphicsComponentManifest.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::test {

// Replaces the pinned component table for the guard's lifetime (fixture archives carry their
// own digests) and points the Zstandard decoder lookup at the system's zstd.
class ScopedComponentTable {
public:
    ScopedComponentTable();
    ~ScopedComponentTable();
    ScopedComponentTable(const ScopedComponentTable&) = delete;
    ScopedComponentTable& operator=(const ScopedComponentTable&) = delete;

    // Pins `id` to an archive: its digest, size, format, address and required files. Other
    // rows keep their pinned values.
    void pin(GraphicsComponentID id, const std::string& archive, GraphicsComponentArchiveFormat format,
             const std::string& releaseAssetURL, std::vector<std::string> requiredFiles);

private:
    std::vector<GraphicsComponentManifest> table_;
};

// Every entry beneath `root` (links not followed): relative path -> "d", "f:<content>",
// "l:<target>" or "?". An empty map when the folder is missing.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root);

// Names in `folder` that begin with `prefix`.
std::vector<std::string> entriesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

} // namespace kw::test

#pragma once

// The snapshot of an engine folder that the clone builders compare before and after a copy: every
// entry's type, permission bits (set-id and sticky included), size and link text, optionally each
// file's digest. Only folders, regular files and relative links to a regular file inside the
// folder are allowed; anything else calls `unsafe`, which must throw.

#include "Foundation/CancellationError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kw::LauncherEngines {

struct EngineTreeEntry {
    unsigned kind = 0; // lstat file-type bits
    unsigned mode = 0; // lstat & 07777
    std::int64_t bytes = 0;                // regular files only
    std::optional<std::string> hashOrLink; // a file's digest when asked for, a link's text

    bool operator==(const EngineTreeEntry&) const = default;
};
using EngineTree = std::map<std::string, EngineTreeEntry>;

// `root` must be a real folder (already checked by the caller). Walk errors throw FileError after
// the walk; cancellation throws CancellationError before each entry.
EngineTree engineTree(const std::filesystem::path& root, const CancellationCheck& isCancelled, bool hashFiles,
                      const std::function<void()>& unsafe);

// The path checks both clone builders share. `unsafe` must throw.
// An absolute path without NUL, already standardized, with no symbolic link along it.
void safePath(const std::filesystem::path& path, const std::function<void()>& unsafe);
// safePath, then a folder (a failure to read the type other than its absence is a FileError).
void directory(const std::filesystem::path& path, const std::function<void()>& unsafe);
// The two paths, standardized, are equal or one lies inside the other.
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b);
// Anything at the path, the last link not followed.
bool anythingAt(const std::filesystem::path& path);

// Puts a finished staging folder in place under `destination`, where nothing may be: its files
// and folders are synced first (the copy that made them wrote without syncing), then the rename,
// then the folder that holds the new name. A power cut at any instant leaves the whole engine
// under its name, or no such name; once this returned, the engine. Throws FileError.
void publishDurably(const std::filesystem::path& staging, const std::filesystem::path& destination);

// A staging folder removed on every way out (a published one was renamed away first).
class StagingFolder {
public:
    explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kw::LauncherEngines

#pragma once

// The digests taken during one locked step of this folder, so that a file read once is not read
// again for the next check of the same step. Private to the folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::GraphicsStackActivator::detail {

// What a file is at one moment, as far as its attributes tell: device, inode, size and
// modification time. Any write through the file changes the time, a replacement the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of `file` (links followed), none when it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file);

// Lives for one locked step on the thread that holds the lock; while one lives, fileSHA256 and
// fileSHA256s answer from it for a file whose identity is still the one it had when it was read,
// and hash everything else. What the step's callers run in between (idle tests, binding checks,
// hooks) can change any file: such a change shows in the identity and the file is read again.
// A file written in the same clock tick as its reading began is never kept: a later write within
// that tick could leave its time unchanged.
class StepDigests {
public:
    StepDigests();
    ~StepDigests();
    StepDigests(const StepDigests&) = delete;
    StepDigests& operator=(const StepDigests&) = delete;

    // The one living on this thread, if any.
    static StepDigests* current();

    // The moment, on the clock file times come from, before a file is inspected for reading.
    static int64_t readingStarts();
    // Keeps `digest` for `file`, whose identity was `identity` just before it was read from
    // `startedAt` (readingStarts()).
    void remember(const std::filesystem::path& file, const std::optional<FileIdentity>& identity, int64_t startedAt,
                  const std::string& digest);
    // The kept digest of `file` while its identity is unchanged.
    std::optional<std::string> known(const std::filesystem::path& file) const;
    // The file was renamed (its identity goes with it).
    void moved(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    struct Entry {
        FileIdentity identity;
        std::string digest;
    };
    std::map<std::filesystem::path, Entry> entries_;
    StepDigests* outer_ = nullptr;
};

} // namespace kw::GraphicsStackActivator::detail

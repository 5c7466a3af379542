#pragma once

#include "Launchers/LibraryInstallObservation.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {

// What one appmanifest_<id>.acf says, apart from where it lies: a game with its fields, a tool
// Steam installs beside the games (no game, no fault), or a record that cannot be used.
struct SteamManifestFacts {
    enum class Kind { game, tool, unusable };

    Kind kind = Kind::unusable;
    int64_t appID = 0;
    std::string installDir;
    int64_t stateFlags = 0;
    std::optional<int64_t> totalBytes;
    std::optional<int64_t> downloadedBytes;
    std::string title;

    bool operator==(const SteamManifestFacts&) const = default;
};

// The facts of the manifests a library scan read, kept while each file stays as it was, so that
// a status poll reads and parses only the records Steam changed since the last one. A file is
// known by its device, inode, size and modification and change times (links not followed):
// every write changes the change time, a replacement the inode. A file changed in the clock tick
// its inspection began is not kept, since a later write in that same tick could leave all of
// them as they were (see settled). The listings of a library's folders are kept the same way,
// each while its folder's identity stays as it was: a name added, removed or renamed there
// changes the folder's times, while a file rewritten in place changes only its own, which the
// manifests' identities still tell. Safe to share between threads; scans of one folder at once
// are fine.
class SteamManifestMemo {
public:
    // What is kept of one manifest, shared with every scan that finds it unchanged: its facts
    // alone. A game's observation is made from them on each scan (its title and folder name are
    // already here, and a memo keeps one record for every game of the library while the program
    // runs), as is whether its folder is there.
    struct Record {
        SteamManifestFacts facts;
    };

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        int64_t changedNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

    // The identity of a regular file at `file` (a link is none); none when it cannot be told.
    static std::optional<Identity> identity(const std::filesystem::path& file);
    // The same for the entry `name` of the open folder `folder`: the folder's path is not walked
    // again for each of its files.
    static std::optional<Identity> identity(int folder, const std::string& name);
    // The identity of the open folder `folder`, and of the folder `name` in it (a link followed,
    // as a listing by its path follows it); none unless it is a folder.
    static std::optional<Identity> folderIdentity(int folder);
    static std::optional<Identity> folderIdentity(int folder, const std::string& name);
    // The moment, on the clock file times come from, before a file is inspected.
    static int64_t inspectionStarts();
    // Whether what was read after seeing `identity` from an inspection begun at `startedAt` can
    // be kept: its times lie before that tick. Where the file system keeps coarse times (a whole
    // second on HFS+, two on FAT, ten milliseconds on exFAT), seen in a change time that a
    // kernel clock would hardly round so, a later write may round down onto the times seen,
    // so they must be older than the coarsest of those steps.
    static bool settled(const Identity& identity, int64_t startedAt);

    // The kept record of `file` in `folder` while its identity is still `now`; null otherwise.
    std::shared_ptr<const Record> known(const std::filesystem::path& folder, const std::string& name,
                                        const Identity& now) const;
    // Keeps what the bytes read after inspecting `file` (identity `before`, from `startedAt`) say.
    void remember(const std::filesystem::path& folder, const std::string& name, const Identity& before,
                  int64_t startedAt, std::shared_ptr<const Record> record);
    // Forgets the folder's records that a scan of it no longer listed.
    // `names` sorted.
    void keepOnly(const std::filesystem::path& folder, const std::vector<std::string>& names);

    // A folder's entry names as a scan listed them (sorted), shared with every scan that finds
    // the folder unchanged.
    using Listing = std::vector<std::string>;
    // The kept listing of `folder` while its identity is still `now`; null otherwise.
    std::shared_ptr<const Listing> knownListing(const std::filesystem::path& folder, const Identity& now) const;
    // Keeps the listing made after seeing the folder as `before`, from `startedAt`.
    void rememberListing(const std::filesystem::path& folder, const Identity& before, int64_t startedAt,
                         std::shared_ptr<const Listing> names);

private:
    struct Entry {
        Identity identity;
        std::shared_ptr<const Record> record;
    };
    struct ListingEntry {
        Identity identity;
        std::shared_ptr<const Listing> names;
    };
    mutable std::mutex mutex_;
    // Keyed by each folder's path as its text: a path compared as a path is taken apart into its
    // pieces on every comparison, and a scan looks its folder up once for every manifest.
    std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> folders_;
    std::map<std::string, ListingEntry, std::less<>> listings_;
};

} // namespace kw

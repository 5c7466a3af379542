#pragma once

#include "Launchers/LibraryInstallObservation.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    static std::optional<Identity> identity(int folder, const char* name);
    // The identity of the open folder `folder`, and of the folder `name` in it (a link followed,
    // as a listing by its path follows it); none unless it is a folder.
    static std::optional<Identity> folderIdentity(int folder);
    static std::optional<Identity> folderIdentity(int folder, const char* name);
    // The moment, on the clock file times come from, before a file is inspected.
    static int64_t inspectionStarts();
    // Whether what was read after seeing `identity` from an inspection begun at `startedAt` can
    // be kept: its times lie before that tick. Where the file system keeps coarse times (a whole
    // second on HFS+, two on FAT, ten milliseconds on exFAT), seen in a change time that a
    // kernel clock would hardly round so, a later write may round down onto the times seen,
    // so they must be older than the coarsest of those steps.
    static bool settled(const Identity& identity, int64_t startedAt);

    // The kept facts of the manifest `name` in `folder` while its identity is still `now`; none
    // otherwise. A copy: a scan makes its observation from them and keeps nothing else.
    std::optional<SteamManifestFacts> known(const std::filesystem::path& folder, std::string_view name,
                                            const Identity& now) const;
    // What a scan read of one manifest of a folder: its facts, read after inspecting the file
    // `name` as `before` from `startedAt`. The name is the scan's own and need only last until
    // `remember` returns.
    struct Reading {
        std::string_view name;
        Identity before;
        int64_t startedAt = 0;
        SteamManifestFacts facts;
    };
    // Keeps what a scan of `folder` read anew, once the folder is done: each record in place of
    // what was kept of its file, or dropped where the file may have changed since (settled).
    void remember(const std::filesystem::path& folder, std::vector<Reading> readings);
    // A folder's entry names as a scan listed them (sorted), shared with every scan that finds
    // the folder unchanged.
    using Listing = LibraryMetadataReader::Listing;
    // Forgets the folder's records that a scan of it no longer listed.
    void keepOnly(const std::filesystem::path& folder, const Listing& names);

    // The kept listing of `folder` while its identity is still `now`; null otherwise.
    std::shared_ptr<const Listing> knownListing(const std::filesystem::path& folder, const Identity& now) const;
    // Keeps the listing made after seeing the folder as `before`, from `startedAt`.
    void rememberListing(const std::filesystem::path& folder, const Identity& before, int64_t startedAt,
                         std::shared_ptr<const Listing> names);

private:
    struct Kept {
        Identity identity;
        SteamManifestFacts facts;
    };
    struct Numbered {
        int64_t appID = 0;
        Kept kept;
    };
    // What is kept of one folder's manifests. A library holds thousands, nearly all named
    // "appmanifest_<id>.acf" in the one spelling of their ID: those are kept by that ID in one
    // array sorted by it, with no name and no block of their own; any other name in a map.
    struct Folder {
        std::vector<Numbered> byID;
        std::map<std::string, Kept, std::less<>> byName;
        const Kept* find(std::string_view name) const;
    };
    mutable std::mutex mutex_;
    // Keyed by each folder's path as its text: a path compared as a path is taken apart into its
    // pieces on every comparison, and a scan looks its folder up once for every manifest.
    std::map<std::string, Folder, std::less<>> folders_;
    struct ListingEntry {
        Identity identity;
        std::shared_ptr<const Listing> names;
    };
    std::map<std::string, ListingEntry, std::less<>> listings_;
};

} // namespace kw

#pragma once

#include "Compatibility/CompatProfileList.hpp"
#include "Values/Bottle.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kw::app {

class LaunchServices;

// Automatic profiles of installed games without a curated one. A game's files are scanned once
// per install folder, title and toolkit state for the life of the process; entries are never
// removed, so a moved or renamed game or a toolkit import simply gets a new key. Thread-safe; find and store never
// wait for a scan (two callers of their own may scan one game at once; the later store wins). A
// stored profile is shared with the libraries that list it, never copied.
class DiscoveredProfileCache {
public:
    struct Key {
        int64_t appID = 0;
        std::optional<std::string> installRootPath;
        bool gptkImported = false;
        std::string title;  // the profile carries it: a game Steam renames is made anew
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    // The stored profile, or null.
    CompatProfileList::Entry find(const Key& key) const;
    CompatProfileList::Entry store(const Key& key, CompatProfile profile);
    size_t size() const;

private:
    friend struct LibraryProfiles;
    mutable std::mutex lock_;
    // The library being made, if any (under lock_). One is made at a time: the start's poll and
    // runtime refresh ask together, and the second waits for the first, holding no lock, then
    // answers with its snapshot instead of scanning and holding another. Only workers wait on it.
    std::shared_future<void> building_;
    class BuildingTurn;
    std::unordered_map<Key, CompatProfileList::Entry, KeyHash> storage_;
    // The library last answered and what it was made from: a poll that finds the same games, the
    // same catalogue and the same toolkit state answers with it, neither looking up nor sorting.
    struct Answer;
    std::shared_ptr<const Answer> lastAnswer_;
};

// The main window's library: every catalog profile plus an automatic one for each installed game
// without one, and the installed app IDs (tools left out). One immutable snapshot, shared by every
// reader and handed between threads as it is.
struct LibraryProfiles {
    CompatProfileList profiles;  // by title, case-insensitive, in the user's locale; ties by app ID
    std::set<int64_t> installedIDs;

    // Blocking; any thread. A library unchanged since the last call is that call's snapshot again.
    static std::shared_ptr<const LibraryProfiles> forBottle(const Bottle& bottle, LaunchServices& services,
                                                            DiscoveredProfileCache& cache);
};

}  // namespace kw::app

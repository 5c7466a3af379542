#pragma once

#include "Compatibility/CompatProfileList.hpp"
#include "Foundation/SharedText.hpp"
#include "State/AppIDSet.hpp"
#include "Values/Bottle.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
        std::optional<SharedText> installRootPath;  // the installed library's own text, shared
        bool gptkImported = false;
        std::string title;  // the profile carries it: a game Steam renames is made anew
        bool operator==(const Key&) const = default;
    };

    // The stored profile, or null.
    CompatProfileList::Entry find(const Key& key) const;
    CompatProfileList::Entry store(const Key& key, CompatProfile profile);
    size_t size() const;

private:
    friend struct LibraryProfiles;
    // What is kept of a key beside its profile: the folder's text is the one the key brought (the
    // installed library's), and the title is the profile's own unless the key named another.
    struct Stored {
        int64_t appID = 0;
        CompatProfileList::Entry profile;
        std::unique_ptr<const std::string> otherTitle;
        SharedText installRootPath;  // read only with hasInstallRoot: a game may have none
        bool hasInstallRoot = false;
        bool gptkImported = false;
        const std::string& title() const { return otherTitle ? *otherTitle : profile->title; }
        bool matches(const Key& key) const;
        // Takes the key's folder text and state, and the profile with the title the key names.
        void keep(const Key& key, CompatProfileList::Entry entry);
    };
    // By app ID, one game's entries in the order they were stored: a sorted array holds a few
    // dozen bytes a game, where a hashed node each and its buckets held half as much again.
    using Storage = std::vector<Stored>;
    Stored* storedAt(const Key& key);  // under lock_
    // find, for a caller whose key holds the installed library's folder text: the entry takes
    // that text over, so that a library made again does not leave the earlier copy held.
    CompatProfileList::Entry findSharing(const Key& key);
    // store for each of the profiles a library made, under one lock and with one sort of the
    // array for all of them (one at a time, each insertion would move the entries after it).
    void storeAll(std::vector<std::pair<Key, CompatProfileList::Entry>> made);
    mutable std::mutex lock_;
    // The library being made, if any (under lock_). One is made at a time: the start's poll and
    // runtime refresh ask together, and the second waits for the first, holding no lock, then
    // answers with its snapshot instead of scanning and holding another. Only workers wait on it.
    std::shared_future<void> building_;
    class BuildingTurn;
    Storage storage_;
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
    AppIDSet installedIDs;

    // Blocking; any thread. A library unchanged since the last call is that call's snapshot again.
    static std::shared_ptr<const LibraryProfiles> forBottle(const Bottle& bottle, LaunchServices& services,
                                                            DiscoveredProfileCache& cache);
};

}  // namespace kw::app

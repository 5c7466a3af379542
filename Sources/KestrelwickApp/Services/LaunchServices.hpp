#pragma once

#include "Bottles/RuntimeSelector.hpp"
#include "Compatibility/CompatProfileList.hpp"
#include "Foundation/SharedText.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Steam/SteamLibrary.hpp"
#include "Steam/SteamManifestMemo.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kw::app {

// What the application itself still asks of the core around Steam: the status poll, the library
// profiles, the runtimes the refreshes and the Epic road show and bind, the stop, the install
// hand-off and the quit. The game launch and the client start are one core call each
// (SteamOperations/SteamLaunchOperation.hpp) over their own services. Every call blocks and may
// run on any thread; errors are the core's, thrown unchanged. The real form (CoreLaunchServices)
// calls the core; tests hand in a recording fake so every path runs without Wine.
class LaunchServices {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using Environment = std::map<std::string, std::string>;

    virtual ~LaunchServices() = default;

    // --- Runtimes and the bottle store --------------------------------------------------------
    virtual std::optional<WineRuntime> locateRuntime() = 0;
    virtual std::vector<WineRuntime> runtimeCandidates() = 0;
    // Through a BottleManager made on `managerRuntime`.
    virtual std::optional<WineRuntime> recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) = 0;
    virtual WineRuntime resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) = 0;
    virtual void bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime, const Bottle& bottle) = 0;
    virtual WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                                      const std::vector<WineRuntime>& candidates) = 0;
    // The same choice with the selector's refusal given back instead of thrown
    // (RuntimeSelector::select): the runtime facts ask for every preference, most of them refused.
    virtual RuntimeSelector::Selection runtimeSelection(RuntimePreference preference,
                                                        const std::optional<WineRuntime>& bottleRuntime,
                                                        const std::vector<WineRuntime>& candidates) = 0;
    virtual std::string runtimeVersion(const WineRuntime& runtime) = 0;
    // The complete environment of a plain Wine process (automatic synchronisation) of the bottle.
    virtual Environment automaticWineEnvironment(const WineRuntime& runtime, const Bottle& bottle) = 0;

    // --- Steam's files and processes ---------------------------------------------------------
    virtual bool isSteamInstalled(const Bottle& bottle) = 0;
    virtual bool isSteamBootstrapped(const Bottle& bottle) = 0;
    virtual bool isSteamLoggedIn(const Bottle& bottle) = 0;
    virtual bool isClientRunning(const Bottle& bottle) = 0;
    virtual bool bottleHasWineActivity(const Bottle& bottle) = 0;
    // The same questions answered from a look at the process table that the caller shares
    // between them (one poll: one scan). A stand-in that keeps no process table answers them as
    // the plain forms do.
    virtual bool isClientRunningIn(const Bottle& bottle, ProcessFacts& facts) {
        (void)facts;
        return isClientRunning(bottle);
    }
    virtual bool bottleHasWineActivityIn(const Bottle& bottle, ProcessFacts& facts) {
        (void)facts;
        return bottleHasWineActivity(bottle);
    }
    virtual std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle& bottle) = 0;
    // The install folder of every installed game, from one scan of the libraries (a library of
    // n games must not cost n scans).
    virtual std::map<int64_t, std::filesystem::path> gameRoots(const Bottle& bottle) = 0;
    // Both of the above; the real services take them from one scan of the libraries, and answer
    // an unchanged library with the same one again.
    struct InstalledLibrary {
        // Each installed game's folder by app ID, looked up as a map is, held in one array sorted
        // by ID: a tree would hold a node of its own for each of thousands of games at rest.
        class Roots {
        public:
            using value_type = std::pair<int64_t, SharedText>;
            using const_iterator = std::vector<value_type>::const_iterator;

            Roots() = default;
            // `entries` sorted by app ID, each ID once.
            explicit Roots(std::vector<value_type> entries) : entries_(std::move(entries)) {}

            const_iterator begin() const { return entries_.begin(); }
            const_iterator end() const { return entries_.end(); }
            std::size_t size() const { return entries_.size(); }
            bool empty() const { return entries_.empty(); }
            const_iterator find(int64_t appID) const {
                const auto at = std::lower_bound(entries_.begin(), entries_.end(), appID,
                                                 [](const value_type& entry, int64_t id) { return entry.first < id; });
                return at != entries_.end() && at->first == appID ? at : entries_.end();
            }
            bool contains(int64_t appID) const { return find(appID) != end(); }
            // Throws std::out_of_range for an ID it does not hold, as a map's does.
            const SharedText& at(int64_t appID) const {
                const auto found = find(appID);
                if (found == end()) throw std::out_of_range("no installed folder for this app ID");
                return found->second;
            }
            bool operator==(const Roots&) const = default;

        private:
            std::vector<value_type> entries_;
        };

        std::vector<SteamLibrary::InstalledGame> games;
        // Each folder as its text: a std::filesystem::path keeps every part of itself apart as
        // well, several times the bytes, and this is held for thousands of games at rest. The
        // text is shared: the profile cache's keys hold the same one.
        Roots roots;
        bool operator==(const InstalledLibrary&) const = default;
    };
    virtual std::shared_ptr<const InstalledLibrary> installedLibrary(const Bottle& bottle) {
        const auto found = gameRoots(bottle);
        std::vector<InstalledLibrary::Roots::value_type> roots;
        roots.reserve(found.size());
        for (const auto& [appID, root] : found) roots.emplace_back(appID, root.native());
        return std::make_shared<const InstalledLibrary>(
            InstalledLibrary{installedGames(bottle), InstalledLibrary::Roots(std::move(roots))});
    }

    // --- Profiles --------------------------------------------------------------------------
    // The catalogue and the user's profiles (CompatProfile::all), shared: the real services keep
    // one list while the folders are unchanged.
    virtual CompatProfileList allProfiles() = 0;
    virtual bool gptkImported() = 0;
    // UniversalCompat's automatic profile with the rules found in the install folder (none: no scan).
    virtual CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                           const std::optional<std::filesystem::path>& installRoot,
                                           bool gptkImported) = 0;

    // --- Client control ----------------------------------------------------------------------
    // The user's stop and the quit: the client is asked to exit first, then the whole bottle goes,
    // games and other programs of it included.
    virtual bool shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                               double respawnWatch, const LineHandler& onLine) = 0;
    virtual void hardKillBottle(const Bottle& bottle, const LineHandler& onLine) = 0;
    // "steam://install/<id>"; throws LauncherWorkspaceError for an id below 1.
    virtual std::string steamInstallAddress(int64_t appID) = 0;
    // Starts steam.exe with the address in the bottle (no wait; log "steam-install-request").
    virtual void spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle, const std::string& address) = 0;
};

// The real services: the core, on the support root KWPaths::appSupport().
class CoreLaunchServices : public LaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override;
    std::vector<WineRuntime> runtimeCandidates() override;
    std::optional<WineRuntime> recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) override;
    WineRuntime resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) override;
    void bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime, const Bottle& bottle) override;
    WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                              const std::vector<WineRuntime>& candidates) override;
    RuntimeSelector::Selection runtimeSelection(RuntimePreference preference,
                                                const std::optional<WineRuntime>& bottleRuntime,
                                                const std::vector<WineRuntime>& candidates) override;
    std::string runtimeVersion(const WineRuntime& runtime) override;
    Environment automaticWineEnvironment(const WineRuntime& runtime, const Bottle& bottle) override;
    bool isSteamInstalled(const Bottle& bottle) override;
    bool isSteamBootstrapped(const Bottle& bottle) override;
    bool isSteamLoggedIn(const Bottle& bottle) override;
    bool isClientRunning(const Bottle& bottle) override;
    bool bottleHasWineActivity(const Bottle& bottle) override;
    bool isClientRunningIn(const Bottle& bottle, ProcessFacts& facts) override;
    bool bottleHasWineActivityIn(const Bottle& bottle, ProcessFacts& facts) override;
    std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle& bottle) override;
    std::map<int64_t, std::filesystem::path> gameRoots(const Bottle& bottle) override;
    std::shared_ptr<const InstalledLibrary> installedLibrary(const Bottle& bottle) override;
    CompatProfileList allProfiles() override;
    bool gptkImported() override;
    CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                   const std::optional<std::filesystem::path>& installRoot, bool gptkImported) override;
    bool shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout, double respawnWatch,
                       const LineHandler& onLine) override;
    void hardKillBottle(const Bottle& bottle, const LineHandler& onLine) override;
    std::string steamInstallAddress(int64_t appID) override;
    void spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle, const std::string& address) override;

private:
    // The library's manifests as the last scan read them: a poll reads again only what Steam
    // changed since.
    SteamManifestMemo manifests_;
    // The library last made: a scan that would make the same one again is answered with it,
    // neither sorted nor collected again. Whether it would is read from the library itself, so
    // nothing else is kept of the scan.
    std::mutex libraryLock_;
    std::shared_ptr<const InstalledLibrary> library_;
    // The catalogue as last read, with what its folders held then (name, file, size, times):
    // read again only when that changes.
    struct CatalogueFile {
        std::string name;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        int64_t changedNanoseconds = 0;
        bool operator==(const CatalogueFile&) const = default;
    };
    struct CatalogueStamp {
        std::vector<std::filesystem::path> folders;
        std::vector<std::vector<CatalogueFile>> files;  // each folder's, sorted; none when it could not be listed
        bool operator==(const CatalogueStamp&) const = default;
    };
    static CatalogueStamp catalogueStamp(const std::vector<std::filesystem::path>& folders);
    std::mutex catalogueLock_;
    std::optional<CatalogueStamp> catalogueStamp_;
    CompatProfileList catalogue_;
};

}  // namespace kw::app

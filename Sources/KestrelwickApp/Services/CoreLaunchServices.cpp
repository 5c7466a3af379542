/*
 * Gives the application its view of runtimes, bottles, Steam and compatibility profiles, mostly by
 * forwarding to the core. Two answers are remembered between calls: the installed library and the
 * profile catalogue. Both look at the disk again on each call and return the remembered value only
 * when what they find still matches it. Each has its own lock, held just to read or replace the
 * remembered value and never during the disk work, so a slow scan in one thread does not block
 * another that only needs the lock.
 */
#include "Services/LaunchServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/RuntimeSelector.hpp"
#include "Compatibility/UniversalCompat.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "Steam/GameInstallRoute.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamText.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kw::app {

std::optional<WineRuntime> CoreLaunchServices::locateRuntime() { return WineRuntime::locate(); }

std::vector<WineRuntime> CoreLaunchServices::runtimeCandidates() { return WineRuntime::allCandidates(); }

std::optional<WineRuntime> CoreLaunchServices::recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) {
    return BottleManager(managerRuntime).recordedRuntime(bottle);
}

WineRuntime CoreLaunchServices::resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) {
    return BottleManager(managerRuntime).resolvedRuntime(bottle);
}

// Both runtimes have the same type, so swapping them compiles: the first only builds the manager,
// the second is the one that gets bound to the bottle.
void CoreLaunchServices::bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime,
                                     const Bottle& bottle) {
    BottleManager(managerRuntime).bindRuntime(runtime, bottle);
}

WineRuntime CoreLaunchServices::selectRuntime(RuntimePreference preference,
                                              const std::optional<WineRuntime>& bottleRuntime,
                                              const std::vector<WineRuntime>& candidates) {
    return RuntimeSelector::resolve(preference, bottleRuntime, candidates);
}

RuntimeSelector::Selection CoreLaunchServices::runtimeSelection(RuntimePreference preference,
                                                                const std::optional<WineRuntime>& bottleRuntime,
                                                                const std::vector<WineRuntime>& candidates) {
    return RuntimeSelector::select(preference, bottleRuntime, candidates);
}

std::string CoreLaunchServices::runtimeVersion(const WineRuntime& runtime) { return runtime.version(); }

LaunchServices::Environment CoreLaunchServices::automaticWineEnvironment(const WineRuntime& runtime,
                                                                         const Bottle& bottle) {
    // Builds a process object just to ask for its environment; nothing is started.
    // spawnInstallRequest constructs its process with the same arguments, so keep the two in step.
    return WineProcess(runtime, bottle, {}, {}, {}, SyncMode::automatic).environment();
}

bool CoreLaunchServices::isSteamInstalled(const Bottle& bottle) { return SteamInstaller::isInstalled(bottle); }
bool CoreLaunchServices::isSteamBootstrapped(const Bottle& bottle) { return SteamInstaller::isBootstrapped(bottle); }
bool CoreLaunchServices::isSteamLoggedIn(const Bottle& bottle) { return SteamInstaller::isLoggedIn(bottle); }
bool CoreLaunchServices::isClientRunning(const Bottle& bottle) { return SteamLauncher::isClientRunning(bottle); }
bool CoreLaunchServices::isClientRunningIn(const Bottle& bottle, ProcessFacts& facts) {
    return SteamLauncher::isClientRunning(bottle, facts);
}
bool CoreLaunchServices::bottleHasWineActivityIn(const Bottle& bottle, ProcessFacts& facts) {
    return SteamLauncher::bottleHasWineActivity(bottle, facts);
}
bool CoreLaunchServices::bottleHasWineActivity(const Bottle& bottle) {
    return SteamLauncher::bottleHasWineActivity(bottle);
}

std::vector<SteamLibrary::InstalledGame> CoreLaunchServices::installedGames(const Bottle& bottle) {
    return SteamLibrary::installedGames(bottle, &manifests_);
}

namespace {
// As gameRoot answers: the first installed observation of an app wins. Each app's folder as the
// observation's text, sorted by app ID.
std::vector<std::pair<int64_t, std::string_view>> installedRoots(const std::vector<LibraryInstallObservation>& observations) {
    // The texts are views into the observations' own paths, so the result must not outlive the
    // vector passed in. Callers copy each text before their scan goes away.
    std::vector<std::pair<int64_t, std::string_view>> roots;
    for (const auto& observation : observations) {
        if (!observation.installed || observation.sourceID.rfind("steam:", 0) != 0) continue;
        // An ID whose remainder is not an integer is skipped; the other observations still count.
        if (auto appID = SteamText::integer(std::string_view(observation.sourceID).substr(6)))
            roots.emplace_back(*appID, observation.location.native());
    }
    const auto byID = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The sort has to be stable, since unique keeps the first of equal neighbours. With apps 20,
    // 10 (folder A), 10 (folder B) the order becomes 10 A, 10 B, 20, and B is dropped; an unstable
    // sort could put B first and keep the wrong folder.
    std::stable_sort(roots.begin(), roots.end(), byID);
    roots.erase(std::unique(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                roots.end());
    return roots;
}
}  // namespace

std::map<int64_t, std::filesystem::path> CoreLaunchServices::gameRoots(const Bottle& bottle) {
    const auto scan = GameLibrarySnapshot::steamScan(bottle, {}, {}, &manifests_);
    std::map<int64_t, std::filesystem::path> roots;
    // The roots arrive in ascending order without duplicates, so the end is the right hint for
    // each insertion and the map is built without a search.
    for (const auto& [appID, root] : installedRoots(scan.observations)) roots.emplace_hint(roots.end(), appID, root);
    return roots;
}

namespace {
// Whether the observations make `library` again (SteamLibrary::installedGames and installedRoots:
// each game's title is its last installed observation's, its folder the first's), told without
// making it: no sort and no copy of a title or a folder.
bool makesLibrary(const std::vector<LibraryInstallObservation>& observations,
                  const LaunchServices::InstalledLibrary& library) {
    struct Slot {
        int64_t appID = 0;
        const std::string* title = nullptr;
        const LibraryInstallObservation* last = nullptr;
        bool rooted = false;
    };
    // One slot per game of the remembered library, sorted by app ID for the binary search below.
    // The title pointers refer into that library, which the caller keeps alive during the call.
    std::vector<Slot> slots;
    slots.reserve(library.games.size());
    for (const auto& game : library.games) slots.push_back({game.appID, &game.title});
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.appID < b.appID; });
    size_t rooted = 0;
    for (const auto& observation : observations) {
        if (!observation.installed) continue;
        const auto appID = SteamText::integer(std::string_view(observation.sourceID).substr(6));
        if (!appID) continue;
        const auto slot = std::lower_bound(slots.begin(), slots.end(), *appID,
                                           [](const Slot& held, int64_t id) { return held.appID < id; });
        // An installed app the library does not have means a new game, so the comparison can stop
        // at once.
        if (slot == slots.end() || slot->appID != *appID) return false;
        // Overwritten by each later observation of the same app, so after the loop it holds the
        // last one, whose title is the one that counts. The title is therefore compared only at
        // the end.
        slot->last = &observation;
        // Only the first steam: observation of an app decides its folder; a later one with another
        // folder must not count as a difference.
        if (slot->rooted || observation.sourceID.rfind("steam:", 0) != 0) continue;
        slot->rooted = true;
        ++rooted;
        const auto root = library.roots.find(*appID);
        if (root == library.roots.end() || root->second.str() != observation.location.native()) return false;
    }
    // The loop checks that each observed folder is in the library, not the reverse. With roots for
    // 10 and 20 but only 10 observed, rooted is 1 against 2, which reveals the folder that is
    // gone.
    if (rooted != library.roots.size()) return false;
    // A slot that no observation reached has a null last: that game is no longer installed, so the
    // library must be made again.
    return std::all_of(slots.begin(), slots.end(),
                       [](const Slot& slot) { return slot.last && slot.last->title == *slot.title; });
}
}  // namespace

std::shared_ptr<const LaunchServices::InstalledLibrary> CoreLaunchServices::installedLibrary(const Bottle& bottle) {
    auto scan = GameLibrarySnapshot::steamScan(bottle, {}, {}, &manifests_);
    std::shared_ptr<const InstalledLibrary> last;
    {
        // Copies the shared pointer only. The library it points to is const, so it can be compared
        // without the lock while another thread replaces library_.
        std::lock_guard guard(libraryLock_);
        last = library_;
    }
    if (last && makesLibrary(scan.observations, *last)) return last;
    auto games = SteamLibrary::installedGames(scan.observations);
    // A folder the last library had keeps its text: the profile cache's keys share that one.
    const auto found = installedRoots(scan.observations);
    std::vector<InstalledLibrary::Roots::value_type> roots;
    roots.reserve(found.size());
    for (const auto& [appID, root] : found) {
        // Without a last library this is a placeholder iterator that must not be compared or read;
        // the test of last comes first in the condition below for that reason.
        const auto earlier = last ? last->roots.find(appID) : InstalledLibrary::Roots::const_iterator();
        if (last && earlier != last->roots.end() && earlier->second.str() == root)
            roots.emplace_back(appID, earlier->second);
        else
            roots.emplace_back(appID, std::string(root));
    }
    auto library = std::make_shared<const InstalledLibrary>(InstalledLibrary{std::move(games), InstalledLibrary::Roots(std::move(roots))});
    // Two threads that both saw a change each build a library, and the one that stores later is
    // remembered. Each still returns the library made from its own scan.
    std::lock_guard guard(libraryLock_);
    library_ = library;
    return library;
}

namespace {
// Joins both parts into one number that can be compared directly: 2 s and 5 ns become 2000000005.
// The widening to 64 bits comes before the multiplication, so the product is not computed in a
// narrower type.
int64_t nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }
} // namespace

// What the catalogue's folders hold now: each file's name, number, size and times. A profile
// rewritten in place changes its times or size; one replaced by the atomic writer is another file.
CoreLaunchServices::CatalogueStamp CoreLaunchServices::catalogueStamp(const std::vector<std::filesystem::path>& folders) {
    CatalogueStamp stamp;
    stamp.folders = folders;
    for (const auto& folder : folders) {
        // Added before the folder is opened, so the lists stay aligned with the folders by index.
        // A folder that cannot be opened keeps an empty list and stamps like an empty one.
        auto& files = stamp.files.emplace_back();
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) continue;
        const int descriptor = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            CatalogueFile file{std::string(name)};
            struct stat info {};
            // A file that cannot be looked at stamps as one with no number: it is read again once it can be.
            if (::fstatat(descriptor, entry->d_name, &info, 0) == 0)
                file = {std::string(name), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
                        nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
            files.push_back(std::move(file));
        }
        ::closedir(listing);
        // readdir promises no order; without the sort, unchanged folders could give different
        // stamps and be read again for nothing.
        std::sort(files.begin(), files.end(), [](const CatalogueFile& a, const CatalogueFile& b) { return a.name < b.name; });
    }
    return stamp;
}

CompatProfileList CoreLaunchServices::allProfiles() {
    const auto folders = CompatProfile::searchDirs();
    // Taken before the reading, so that a change made during it shows as a difference from the
    // second stamp. A single stamp taken afterwards could describe files newer than the profiles
    // kept with it.
    auto stamp = catalogueStamp(folders);
    {
        std::lock_guard guard(catalogueLock_);
        if (catalogueStamp_ && stamp == *catalogueStamp_) return catalogue_;
    }
    CompatProfileList profiles(CompatProfile::all(folders));
    // A file that changed while it was read changes the stamp again: the next call reads anew.
    if (catalogueStamp(folders) == stamp) {
        // Stamp and profiles are replaced under one lock, so a reader never pairs a new stamp with
        // an old catalogue. When the stamps differ, the profiles are still returned but not
        // remembered.
        std::lock_guard guard(catalogueLock_);
        catalogueStamp_ = std::move(stamp);
        catalogue_ = profiles;
    }
    return profiles;
}
bool CoreLaunchServices::gptkImported() { return GPTKImporter::currentImport().has_value(); }

CompatProfile CoreLaunchServices::automaticProfile(int64_t appID, const std::string& title,
                                                   const std::optional<std::filesystem::path>& installRoot,
                                                   bool gptkImported) {
    // The inner call makes the profile from the app alone, then the outer one applies rules
    // discovered from the install folder. Both must get the same gptkImported, or the two steps
    // would assume different setups.
    return UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(appID, title, gptkImported),
                                                    installRoot, gptkImported);
}

bool CoreLaunchServices::shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                                       double respawnWatch, const LineHandler& onLine) {
    return SteamLauncher::shutdown(runtime, bottle, gracefulTimeout, respawnWatch, std::nullopt,
                                   SteamLauncher::OtherPrograms::stopWithBottle, onLine);
}

void CoreLaunchServices::hardKillBottle(const Bottle& bottle, const LineHandler& onLine) {
    SteamLauncher::hardKillBottle(bottle, onLine);
    // The bottle's processes end a moment after their server was killed: the answer to "is anything
    // left" is read once they had that moment.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Blocks the caller, asking every 250 ms, and returns as soon as the bottle is quiet. After
    // about five seconds it returns anyway without reporting which case it was, so a caller that
    // needs to know must ask again.
    while (SteamLauncher::bottleHasWineActivity(bottle) && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

std::string CoreLaunchServices::steamInstallAddress(int64_t appID) { return GameInstallRoute::steam(appID); }

void CoreLaunchServices::spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle,
                                             const std::string& address) {
    WineRunOptions options;
    options.logName = "steam-install-request";
    WineProcess(runtime, bottle, {}, {}, {}, SyncMode::automatic)
        .spawn({SteamInstaller::steamExe(bottle).string(), address}, SteamLauncher::openFileLimit, options);
}

}  // namespace kw::app

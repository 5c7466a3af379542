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

#include <chrono>
#include <thread>
#include <sys/stat.h>

namespace kw::app {

std::optional<WineRuntime> CoreLaunchServices::locateRuntime() { return WineRuntime::locate(); }

std::vector<WineRuntime> CoreLaunchServices::runtimeCandidates() { return WineRuntime::allCandidates(); }

std::optional<WineRuntime> CoreLaunchServices::recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) {
    return BottleManager(managerRuntime).recordedRuntime(bottle);
}

WineRuntime CoreLaunchServices::resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) {
    return BottleManager(managerRuntime).resolvedRuntime(bottle);
}

void CoreLaunchServices::bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime,
                                     const Bottle& bottle) {
    BottleManager(managerRuntime).bindRuntime(runtime, bottle);
}

WineRuntime CoreLaunchServices::selectRuntime(RuntimePreference preference,
                                              const std::optional<WineRuntime>& bottleRuntime,
                                              const std::vector<WineRuntime>& candidates) {
    return RuntimeSelector::resolve(preference, bottleRuntime, candidates);
}

std::string CoreLaunchServices::runtimeVersion(const WineRuntime& runtime) { return runtime.version(); }

LaunchServices::Environment CoreLaunchServices::automaticWineEnvironment(const WineRuntime& runtime,
                                                                         const Bottle& bottle) {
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
// As gameRoot answers: the first installed observation of an app wins.
std::map<int64_t, std::filesystem::path> installedRoots(const std::vector<LibraryInstallObservation>& observations) {
    std::map<int64_t, std::filesystem::path> roots;
    for (const auto& observation : observations) {
        if (!observation.installed || observation.sourceID.rfind("steam:", 0) != 0) continue;
        if (auto appID = SteamText::integer(std::string_view(observation.sourceID).substr(6))) {
            roots.emplace(*appID, observation.location);
        }
    }
    return roots;
}
}  // namespace

std::map<int64_t, std::filesystem::path> CoreLaunchServices::gameRoots(const Bottle& bottle) {
    return installedRoots(GameLibrarySnapshot::steamScan(bottle, {}, {}, &manifests_).observations);
}

LaunchServices::InstalledLibrary CoreLaunchServices::installedLibrary(const Bottle& bottle) {
    const auto scan = GameLibrarySnapshot::steamScan(bottle, {}, {}, &manifests_);
    return {SteamLibrary::installedGames(scan.observations), installedRoots(scan.observations)};
}

namespace {
// What the catalogue's folders hold now, one line per file: name, file number, size and change
// time. A profile rewritten in place changes its time or size; one replaced by the atomic writer
// is another file.
std::string catalogueStamp(const std::vector<std::filesystem::path>& folders) {
    std::string stamp;
    for (const auto& folder : folders) {
        stamp += folder.string();
        stamp += '\n';
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) continue;
        for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
            if (error) break;
            struct stat info {};
            if (::stat(entries->path().c_str(), &info) != 0) {
                stamp += "?\n";
                continue;
            }
            stamp += entries->path().filename().string();
            stamp += ' ' + std::to_string(info.st_ino) + ' ' + std::to_string(info.st_size) + ' ' +
                     std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + ' ' +
                     std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec) + '\n';
        }
    }
    return stamp;
}
} // namespace

CompatProfileList CoreLaunchServices::allProfiles() {
    const auto folders = CompatProfile::searchDirs();
    std::string stamp = catalogueStamp(folders);
    {
        std::lock_guard guard(catalogueLock_);
        if (!catalogueStamp_.empty() && stamp == catalogueStamp_) return catalogue_;
    }
    CompatProfileList profiles(CompatProfile::all(folders));
    // A file that changed while it was read changes the stamp again: the next call reads anew.
    if (catalogueStamp(folders) == stamp) {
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

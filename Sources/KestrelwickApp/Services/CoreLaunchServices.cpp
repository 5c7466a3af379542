#include "Services/LaunchServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/RuntimeSelector.hpp"
#include "Compatibility/CompatibilityDependencyVerifier.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "Compatibility/UniversalCompat.hpp"
#include "GameExecutables/SteamD3DMetalExecutableSelection.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Steam/GameInstallRoute.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamText.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Wine/WineProcess.hpp"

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

bool CoreLaunchServices::applyMouseCapture(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) {
    return PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime, bottle, log);
}

bool CoreLaunchServices::isSteamInstalled(const Bottle& bottle) { return SteamInstaller::isInstalled(bottle); }
bool CoreLaunchServices::isSteamBootstrapped(const Bottle& bottle) { return SteamInstaller::isBootstrapped(bottle); }
bool CoreLaunchServices::isSteamLoggedIn(const Bottle& bottle) { return SteamInstaller::isLoggedIn(bottle); }
bool CoreLaunchServices::isClientRunning(const Bottle& bottle) { return SteamLauncher::isClientRunning(bottle); }
bool CoreLaunchServices::bottleHasWineActivity(const Bottle& bottle) {
    return SteamLauncher::bottleHasWineActivity(bottle);
}

std::vector<SteamLibrary::InstalledGame> CoreLaunchServices::installedGames(const Bottle& bottle) {
    return SteamLibrary::installedGames(bottle);
}

std::optional<std::filesystem::path> CoreLaunchServices::gameRoot(int64_t appID, const Bottle& bottle) {
    return SteamLibrary::gameRoot(appID, bottle);
}

std::map<int64_t, std::filesystem::path> CoreLaunchServices::gameRoots(const Bottle& bottle) {
    // As gameRoot answers: the first installed observation of an app wins.
    std::map<int64_t, std::filesystem::path> roots;
    for (const auto& observation : GameLibrarySnapshot::steamScan(bottle).observations) {
        if (!observation.installed || observation.sourceID.rfind("steam:", 0) != 0) continue;
        if (auto appID = SteamText::integer(std::string_view(observation.sourceID).substr(6))) {
            roots.emplace(*appID, observation.location);
        }
    }
    return roots;
}

bool CoreLaunchServices::diagnosticNoKill() { return SteamLauncher::diagnosticNoKillEnabled(); }

std::optional<CompatProfile> CoreLaunchServices::findProfile(int64_t appID) { return CompatProfile::find(appID); }
std::vector<CompatProfile> CoreLaunchServices::allProfiles() { return CompatProfile::all(); }
bool CoreLaunchServices::gptkImported() { return GPTKImporter::currentImport().has_value(); }

CompatProfile CoreLaunchServices::automaticProfile(int64_t appID, const std::string& title,
                                                   const std::optional<std::filesystem::path>& installRoot,
                                                   bool gptkImported) {
    return UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(appID, title, gptkImported),
                                                    installRoot, gptkImported);
}

// Stand-in: the Steam client graphics choice (Settings/main-steam-launcher.json) is read by the
// diagnostics side, which is not on this branch yet; until then the client runs on Automatic.
std::optional<LaunchPlan> CoreLaunchServices::mainSteamClientPlan(const WineRuntime&, const Bottle&) {
    return std::nullopt;
}

// Stand-in: the main Steam engine variants come with the launcher engines; until then the given
// runtime serves.
WineRuntime CoreLaunchServices::prepareMainSteamVariant(const WineRuntime& runtime, const Bottle&,
                                                        const std::optional<LaunchPlan>&, const std::function<bool()>&,
                                                        const LineHandler&) {
    return runtime;
}

void CoreLaunchServices::launchClient(const ClientStart& start) {
    // The client graphics plan reaches the client once the diagnostics side builds one; with
    // Automatic (the only answer of the stand-in above) there is nothing to pass.
    SteamLauncher::launchClient(start.launch);
}

bool CoreLaunchServices::shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                                       double respawnWatch, const LineHandler& onLine) {
    return SteamLauncher::shutdown(runtime, bottle, gracefulTimeout, respawnWatch, std::nullopt, onLine);
}

void CoreLaunchServices::hardKillBottle(const Bottle& bottle, const LineHandler& onLine) {
    SteamLauncher::hardKillBottle(bottle, onLine);
}

std::string CoreLaunchServices::steamInstallAddress(int64_t appID) { return GameInstallRoute::steam(appID); }

void CoreLaunchServices::spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle,
                                             const std::string& address) {
    WineRunOptions options;
    options.logName = "steam-install-request";
    WineProcess(runtime, bottle, {}, {}, {}, SyncMode::automatic)
        .spawn({SteamInstaller::steamExe(bottle).string(), address}, SteamLauncher::openFileLimit, options);
}

// Stand-in: see mainSteamClientPlan.
std::optional<GraphicsStack> CoreLaunchServices::mainSteamOverride() { return std::nullopt; }

LaunchPlan CoreLaunchServices::resolvePlan(const CompatProfile& profile, const CompatibilityUserOverride& userOverride) {
    // With Automatic saved (the stand-in's only answer) applying the client choice changes nothing.
    return CompatibilityResolver::resolve(profile, userOverride);
}

// Stand-in: nothing saved, nothing to validate.
void CoreLaunchServices::validateMainSteamOverride(const WineRuntime&, const Bottle&) {}

void CoreLaunchServices::validateD3DMetalSelection(const LaunchPlan& plan, const Bottle& bottle) {
    SteamD3DMetalExecutableSelection::validate(plan, bottle);
}

std::optional<std::string> CoreLaunchServices::executionBlocker(const LaunchPlan& plan, const WineRuntime& runtime) {
    return plan.executionBlocker(runtime);
}

GraphicsExecutableRoutingPlan CoreLaunchServices::deriveRoutes(const LaunchPlan& plan, GraphicsStack nativeStack,
                                                               const std::optional<std::string>& clientExecutable) {
    return GraphicsExecutableRouter::derive(plan, nativeStack, clientExecutable);
}

std::vector<std::string> CoreLaunchServices::loaderRouteExecutables(const LaunchPlan& plan,
                                                                    const GraphicsExecutableRoutingPlan& routing,
                                                                    const std::optional<std::string>& clientExecutable) {
    return GraphicsExecutableRouter::loaderRouteExecutables(plan, routing, clientExecutable);
}

GraphicsStackSessionPlan CoreLaunchServices::resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                                const std::vector<std::string>& routeExecutables,
                                                                const std::vector<LaunchRolePlan>& roles) {
    return GraphicsStackSessionPlan::resolve(stack, moltenVK, routeExecutables, roles);
}

// Stand-in: launcher compatibility recipes come with the launcher engines; none apply yet.
std::vector<LaunchServices::RecipeAction> CoreLaunchServices::prepareLauncherRecipes(const CompatProfile&,
                                                                                    const Bottle&,
                                                                                    const LineHandler&) {
    return {};
}

// Stand-in: the sanitised launch receipt is written by the diagnostics side, not on this branch.
std::optional<std::filesystem::path> CoreLaunchServices::writeLaunchReceipt(const CompatProfile&, const LaunchPlan&,
                                                                            const WineRuntime&,
                                                                            const std::vector<RecipeAction>&) {
    return std::nullopt;
}

std::optional<std::string> CoreLaunchServices::dependencyBlocker(const LaunchPlan& plan, const Bottle& bottle) {
    return CompatibilityDependencyVerifier::launchBlocker(plan.dependencies, bottle);
}

void CoreLaunchServices::validateBackendAvailable(const std::string& backend, const std::string& title,
                                                  const WineRuntime& runtime) {
    EngineSwitcher::validateBackendAvailable(backend, title, runtime);
}

WineRuntime CoreLaunchServices::ensureEngine(const EngineSwitcher::EngineSessionRequest& request) {
    return EngineSwitcher::ensureEngine(request);
}

void CoreLaunchServices::validateSplitRuntime(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                              const std::string& title) {
    EngineSwitcher::validateSplitRuntimeCompatibility(sessionRuntime, gameRuntime, title);
}

void CoreLaunchServices::launchGame(const SteamLauncher::GameLaunch& launch) { SteamLauncher::launchGame(launch); }

SteamGameProcessSnapshot CoreLaunchServices::readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                                int64_t appID) {
    return SteamGameProcessLog::parse(file, offset, appID, std::nullopt);
}

}  // namespace kw::app

#include "Services/LaunchServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/RuntimeSelector.hpp"
#include "Compatibility/CompatibilityDependencyVerifier.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "Compatibility/UniversalCompat.hpp"
#include "Foundation/KWPaths.hpp"
#include "GameExecutables/SteamD3DMetalExecutableSelection.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "LauncherDiagnostics/LaunchSupportReceipt.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherEngines/LauncherCompatibility.hpp"
#include "LauncherEngines/MainSteamThreadContextCoordinator.hpp"
#include "Launchers/ManagedRendererRuntimePolicy.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Steam/GameInstallRoute.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamText.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Wine/WineProcess.hpp"

namespace kw::app {

namespace {

ManagedRendererDemand engineDemand(const LaunchPlan* plan) {
    switch (ManagedRendererRuntimePolicy::demand(plan ? std::optional<LaunchPlan>(*plan) : std::nullopt)) {
    case ManagedRendererRuntimePolicy::Demand::unchanged: return ManagedRendererDemand::unchanged;
    case ManagedRendererRuntimePolicy::Demand::original: return ManagedRendererDemand::original;
    case ManagedRendererRuntimePolicy::Demand::threadContext: return ManagedRendererDemand::threadContext;
    }
    return ManagedRendererDemand::unchanged;
}

// The Rockstar sign-in helper replacement as the launcher recipes take it.
class RockstarSignIn final : public RockstarSignInRecipe {
public:
    Outcome prepare(const Bottle& bottle, const std::function<void(const std::string&)>& onLine) const override {
        switch (RockstarSignInCompatibility::prepare(bottle, onLine)) {
        case RockstarSignInCompatibility::Outcome::helperNotInstalled: return Outcome::helperNotInstalled;
        case RockstarSignInCompatibility::Outcome::installed: return Outcome::installed;
        case RockstarSignInCompatibility::Outcome::migrated: return Outcome::migrated;
        case RockstarSignInCompatibility::Outcome::alreadyInstalled: return Outcome::alreadyInstalled;
        }
        return Outcome::helperNotInstalled;
    }
    LauncherHelperState inspect(const Bottle& bottle) const override {
        return RockstarSignInCompatibility::inspect(bottle);
    }
};

LaunchServices::RecipeAction::Kind recipeKind(LauncherCompatibilityPreparation::Action action) {
    using Action = LauncherCompatibilityPreparation::Action;
    switch (action) {
    case Action::deferred: return LaunchServices::RecipeAction::deferred;
    case Action::installed: return LaunchServices::RecipeAction::installed;
    case Action::migrated: return LaunchServices::RecipeAction::migrated;
    case Action::alreadyPrepared: return LaunchServices::RecipeAction::alreadyPrepared;
    }
    return LaunchServices::RecipeAction::deferred;
}

}  // namespace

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

std::optional<LaunchPlan> CoreLaunchServices::mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle) {
    auto plan = LauncherGraphicsSettings::mainSteamClientPlan(runtime, bottle, KWPaths::appSupport());
    if (!plan) return std::nullopt;
    return plan->launchPlan;
}

WineRuntime CoreLaunchServices::prepareMainSteamVariant(const WineRuntime& runtime, const Bottle& bottle,
                                                        const std::optional<LaunchPlan>& plan,
                                                        const std::function<bool()>& isCancelled,
                                                        const LineHandler& onProgress) {
    const LaunchPlan* launchPlan = plan ? &*plan : nullptr;
    const auto client = MainSteamThreadContextCoordinator::standardClient(
        KWPaths::appSupport(), LauncherEngineCopies::Configuration{}, ControllerRuntime::Manifests{},
        LauncherEngineChoiceServices::standard(engineDemand), bottle, launchPlan, isCancelled, onProgress);
    return client.prepare(runtime, bottle, launchPlan, isCancelled, onProgress);
}

void CoreLaunchServices::launchClient(const ClientStart& start) {
    SteamLauncher::ClientLaunch launch = start.launch;
    if (start.clientGraphicsPlan) {
        // The plan is made again from the same record, runtime and bottle: the client start checks
        // it against the disk once more before it changes anything.
        auto plan = LauncherGraphicsSettings::mainSteamClientPlan(launch.runtime, launch.bottle, KWPaths::appSupport());
        if (!plan || plan->launchPlan != *start.clientGraphicsPlan)
            throw LauncherWorkspaceError::message("Steam's graphics choice or engine changed. Try launching again.");
        launch.clientGraphicsPlan = LauncherGraphicsSettings::forSteamClientStart(std::move(*plan));
    }
    SteamLauncher::launchClient(launch);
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

std::optional<GraphicsStack> CoreLaunchServices::mainSteamOverride() {
    return LauncherGraphicsSettings::mainSteamOverride(KWPaths::appSupport());
}

LaunchPlan CoreLaunchServices::resolvePlan(const CompatProfile& profile, const CompatibilityUserOverride& userOverride) {
    return LauncherGraphicsSettings::applyingMainSteamOverride(CompatibilityResolver::resolve(profile, userOverride),
                                                               KWPaths::appSupport());
}

void CoreLaunchServices::validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle) {
    LauncherGraphicsSettings::validateMainSteamOverride(runtime, bottle, KWPaths::appSupport());
}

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

std::vector<LaunchServices::RecipeAction> CoreLaunchServices::prepareLauncherRecipes(const CompatProfile& profile,
                                                                                    const Bottle& bottle,
                                                                                    const LineHandler& onLine) {
    std::vector<RecipeAction> actions;
    for (const auto& preparation : LauncherCompatibilityCoordinator::prepare(profile, bottle, onLine, RockstarSignIn()))
        actions.emplace_back(recipeKind(preparation.action), preparation.state);
    return actions;
}

std::optional<std::filesystem::path> CoreLaunchServices::writeLaunchReceipt(const CompatProfile& profile,
                                                                            const LaunchPlan& plan,
                                                                            const WineRuntime& runtime,
                                                                            const std::vector<RecipeAction>& preparations) {
    std::vector<LauncherHelperState> helpers;
    for (const auto& preparation : preparations) helpers.push_back(preparation.helper);
    return LaunchSupportReceipt::write(profile, plan, runtime, helpers);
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

/*
 * Connects the launch operations to the modules that do the work: runtime selection, graphics
 * plans, launcher recipes, engine sessions, the Steam client and its process log. Many methods
 * only forward their arguments; the others convert between the modules' types, join two steps into
 * one call, or turn a refusal text into an exception. Data passes from call to call as values such
 * as runtimes, plans and recipe actions, so the caller sets the order. The state used here is
 * signInHelpers_, handed to the client start, the engine session and the game launch, and
 * clientStartSeconds_, which replaces the timeout of the last two.
 */
#include "SteamOperations/SteamLaunchServices.hpp"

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
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/ManagedRendererRuntimePolicy.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Steam/SteamInstaller.hpp"

#include <system_error>

namespace kw {

namespace {

// Passed as a callback to LauncherEngineChoiceServices::standard, which is why it takes a pointer:
// null stands for no plan and becomes nullopt for the policy. The return after the switch covers a
// value outside the listed cases and asks for no change.
ManagedRendererDemand steamLaunchEngineDemand(const LaunchPlan* plan) {
    switch (ManagedRendererRuntimePolicy::demand(plan ? std::optional<LaunchPlan>(*plan) : std::nullopt)) {
    case ManagedRendererRuntimePolicy::Demand::unchanged: return ManagedRendererDemand::unchanged;
    case ManagedRendererRuntimePolicy::Demand::original: return ManagedRendererDemand::original;
    case ManagedRendererRuntimePolicy::Demand::threadContext: return ManagedRendererDemand::threadContext;
    }
    return ManagedRendererDemand::unchanged;
}

// The Rockstar sign-in helper replacement as the launcher recipes take it.
class SteamLaunchRockstarSignIn final : public RockstarSignInRecipe {
public:
    // Translates the outcome one to one. The final return is reached only for a value outside the
    // enum's listed cases and then reports that no helper is installed.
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

// Keeps the recipe module's action type out of the service interface. A value outside the listed
// cases falls back to deferred, so it is not reported as a finished installation.
SteamLaunchServices::RecipeAction::Kind steamLaunchRecipeKind(LauncherCompatibilityPreparation::Action action) {
    using Action = LauncherCompatibilityPreparation::Action;
    switch (action) {
    case Action::deferred: return SteamLaunchServices::RecipeAction::deferred;
    case Action::installed: return SteamLaunchServices::RecipeAction::installed;
    case Action::migrated: return SteamLaunchServices::RecipeAction::migrated;
    case Action::alreadyPrepared: return SteamLaunchServices::RecipeAction::alreadyPrepared;
    }
    return SteamLaunchServices::RecipeAction::deferred;
}

}  // namespace

bool SteamLaunchServices::isSteamInstalled(const Bottle& bottle) { return SteamInstaller::isInstalled(bottle); }
bool SteamLaunchServices::isClientRunning(const Bottle& bottle) { return SteamLauncher::isClientRunning(bottle); }
bool SteamLaunchServices::diagnosticNoKill() { return SteamLauncher::diagnosticNoKillEnabled(); }

std::vector<SteamLibrary::InstalledGame> SteamLaunchServices::installedGames(const Bottle& bottle) {
    return SteamLibrary::installedGames(bottle);
}

std::optional<std::filesystem::path> SteamLaunchServices::gameRoot(int64_t appID, const Bottle& bottle) {
    return SteamLibrary::gameRoot(appID, bottle);
}

std::optional<WineRuntime> SteamLaunchServices::locateRuntime() { return WineRuntime::locate(); }

std::vector<WineRuntime> SteamLaunchServices::runtimeCandidates() { return WineRuntime::allCandidates(); }

std::optional<WineRuntime> SteamLaunchServices::recordedRuntime(const WineRuntime& managerRuntime,
                                                                const Bottle& bottle) {
    // A BottleManager is built for each call from the manager runtime, which is the located engine
    // and not necessarily the one recorded for the bottle.
    return BottleManager(managerRuntime).recordedRuntime(bottle);
}

void SteamLaunchServices::bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime,
                                      const Bottle& bottle) {
    // The two runtimes have different roles and the same type, so swapping them would compile: the
    // first builds the manager, the second is the one bound to the bottle.
    BottleManager(managerRuntime).bindRuntime(runtime, bottle);
}

WineRuntime SteamLaunchServices::selectRuntime(RuntimePreference preference,
                                               const std::optional<WineRuntime>& bottleRuntime,
                                               const std::vector<WineRuntime>& candidates) {
    return RuntimeSelector::resolve(preference, bottleRuntime, candidates);
}

bool SteamLaunchServices::applyMouseCapture(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) {
    return PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime, bottle, log);
}

std::optional<CompatProfile> SteamLaunchServices::findProfile(int64_t appID) { return CompatProfile::find(appID); }
bool SteamLaunchServices::gptkImported() { return GPTKImporter::currentImport().has_value(); }

CompatProfile SteamLaunchServices::automaticProfile(int64_t appID, const std::string& title,
                                                    const std::optional<std::filesystem::path>& installRoot,
                                                    bool gptkImported) {
    // Works in two steps: a general profile from the app ID, title and import flag, then the rules
    // discovered for the install folder applied on top. Both steps get the same gptkImported
    // value, so they cannot disagree about it within one call.
    return UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(appID, title, gptkImported),
                                                    installRoot, gptkImported);
}

std::optional<LaunchPlan> SteamLaunchServices::mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle) {
    auto plan = LauncherGraphicsSettings::mainSteamClientPlan(runtime, bottle, KWPaths::appSupport());
    // No plan is a normal result, not an error. Otherwise only the inner launchPlan is returned,
    // which is why launchClient has to derive the full plan again.
    if (!plan) return std::nullopt;
    return plan->launchPlan;
}

WineRuntime SteamLaunchServices::prepareMainSteamVariant(const WineRuntime& runtime, const Bottle& bottle,
                                                         const std::optional<LaunchPlan>& plan,
                                                         const std::function<bool()>& isCancelled,
                                                         const LineHandler& onProgress) {
    // Points into the caller's optional without copying, so it is valid only while that argument
    // lives; null means no plan. The same pointer goes to both the client's construction and its
    // prepare call, so both work from one plan.
    const LaunchPlan* launchPlan = plan ? &*plan : nullptr;
    const auto client = MainSteamThreadContextCoordinator::standardClient(
        KWPaths::appSupport(), LauncherEngineCopies::Configuration{}, ControllerRuntime::Manifests{},
        LauncherEngineChoiceServices::standard(steamLaunchEngineDemand), bottle, launchPlan, isCancelled, onProgress);
    return client.prepare(runtime, bottle, launchPlan, isCancelled, onProgress);
}

void SteamLaunchServices::launchClient(const ClientStart& start) {
    SteamLauncher::ClientLaunch launch = start.launch;
    // Without a plan in the request this check is skipped and the launch goes on with the copied
    // fields unchanged.
    if (start.clientGraphicsPlan) {
        // The plan is made again from the same record, runtime and bottle: the client start checks
        // it against the disk once more before it changes anything.
        auto plan = LauncherGraphicsSettings::mainSteamClientPlan(launch.runtime, launch.bottle, KWPaths::appSupport());
        // Refuses when the plan has disappeared or differs from the one the caller prepared for.
        // For example, if the saved graphics choice changes after startSteamClient made its second
        // plan, the new plan no longer matches, this throws, and the start is reported as failed.
        if (!plan || plan->launchPlan != *start.clientGraphicsPlan)
            throw LauncherWorkspaceError::message("Steam's graphics choice or engine changed. Try launching again.");
        launch.clientGraphicsPlan = LauncherGraphicsSettings::forSteamClientStart(std::move(*plan));
    }
    SteamLauncher::launchClient(launch, signInHelpers_);
}

std::optional<GraphicsStack> SteamLaunchServices::mainSteamOverride() {
    return LauncherGraphicsSettings::mainSteamOverride(KWPaths::appSupport());
}

LaunchPlan SteamLaunchServices::resolvePlan(const CompatProfile& profile,
                                            const CompatibilityUserOverride& userOverride) {
    // The order matters: the profile and the user's choices are resolved first, and the main Steam
    // override is then applied to that result, so it has the last word.
    return LauncherGraphicsSettings::applyingMainSteamOverride(CompatibilityResolver::resolve(profile, userOverride),
                                                               KWPaths::appSupport());
}

void SteamLaunchServices::validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle) {
    LauncherGraphicsSettings::validateMainSteamOverride(runtime, bottle, KWPaths::appSupport());
}

void SteamLaunchServices::validateD3DMetalSelection(const LaunchPlan& plan, const Bottle& bottle) {
    SteamD3DMetalExecutableSelection::validate(plan, bottle);
    // architectureRefusal reports a problem as text instead of throwing; it becomes an exception
    // here, so callers handle one kind of failure.
    if (auto refusal = SteamD3DMetalExecutableSelection::architectureRefusal(plan, bottle))
        throw LauncherWorkspaceError::message(*refusal);
}

std::optional<std::string> SteamLaunchServices::executionBlocker(const LaunchPlan& plan, const WineRuntime& runtime) {
    return plan.executionBlocker(runtime);
}

GraphicsExecutableRoutingPlan SteamLaunchServices::deriveRoutes(const LaunchPlan& plan, GraphicsStack nativeStack,
                                                                const std::optional<std::string>& clientExecutable) {
    return GraphicsExecutableRouter::derive(plan, nativeStack, clientExecutable);
}

// Needs the routing plan that deriveRoutes returns, so that call comes first; pass the same plan
// and client executable to both. The resulting names are in the form resolveSessionPlan takes as
// its route executables.
std::vector<std::string> SteamLaunchServices::loaderRouteExecutables(
    const LaunchPlan& plan, const GraphicsExecutableRoutingPlan& routing,
    const std::optional<std::string>& clientExecutable) {
    return GraphicsExecutableRouter::loaderRouteExecutables(plan, routing, clientExecutable);
}

GraphicsStackSessionPlan SteamLaunchServices::resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                                 const std::vector<std::string>& routeExecutables,
                                                                 const std::vector<LaunchRolePlan>& roles) {
    return GraphicsStackSessionPlan::resolve(stack, moltenVK, routeExecutables, roles);
}

std::vector<SteamLaunchServices::RecipeAction> SteamLaunchServices::prepareLauncherRecipes(const CompatProfile& profile,
                                                                                           const Bottle& bottle,
                                                                                           const LineHandler& onLine) {
    std::vector<RecipeAction> actions;
    // Gives one action per preparation, in the coordinator's order, pairing the translated action
    // with the helper state that writeLaunchReceipt later reads.
    for (const auto& preparation :
         LauncherCompatibilityCoordinator::prepare(profile, bottle, onLine, SteamLaunchRockstarSignIn()))
        actions.emplace_back(steamLaunchRecipeKind(preparation.action), preparation.state);
    return actions;
}

std::optional<std::filesystem::path> SteamLaunchServices::writeLaunchReceipt(
    const CompatProfile& profile, const LaunchPlan& plan, const WineRuntime& runtime,
    const std::vector<RecipeAction>& preparations) {
    // The receipt takes only the helper states; the kind of each action is dropped here.
    std::vector<LauncherHelperState> helpers;
    for (const auto& preparation : preparations) helpers.push_back(preparation.helper);
    return LaunchSupportReceipt::write(profile, plan, runtime, helpers);
}

std::optional<std::string> SteamLaunchServices::dependencyBlocker(const LaunchPlan& plan, const Bottle& bottle) {
    return CompatibilityDependencyVerifier::launchBlocker(plan.dependencies, bottle);
}

void SteamLaunchServices::validateBackendAvailable(const std::string& backend, const std::string& title,
                                                   const WineRuntime& runtime) {
    EngineSwitcher::validateBackendAvailable(backend, title, runtime);
}

WineRuntime SteamLaunchServices::ensureEngine(const EngineSwitcher::EngineSessionRequest& request) {
    EngineSwitcher::EngineSessionRequest bounded = request;
    // A set clientStartSeconds_ replaces the request's timeout whichever is longer: with 5 set, a
    // request for 60 becomes 5, and one for 2 also becomes 5. When unset, the request's own value
    // stays. The change is made on a copy, so the caller's request is untouched.
    if (clientStartSeconds_) bounded.services.interactiveTimeoutSeconds = *clientStartSeconds_;
    return EngineSwitcher::ensureEngine(bounded, signInHelpers_);
}

void SteamLaunchServices::validateSplitRuntime(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                               const std::string& title) {
    EngineSwitcher::validateSplitRuntimeCompatibility(sessionRuntime, gameRuntime, title);
}

void SteamLaunchServices::launchGame(const SteamLauncher::GameLaunch& launch) {
    SteamLauncher::GameLaunch bounded = launch;
    // Applies the same replacement as ensureEngine, here to the sign-in wait, so one setting
    // governs both.
    if (clientStartSeconds_) bounded.signInTimeoutSeconds = *clientStartSeconds_;
    SteamLauncher::launchGame(bounded, signInHelpers_);
}

uint64_t SteamLaunchServices::fileSize(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable file through the code instead of
    // throwing, so a log that does not exist yet gives 0. Callers therefore cannot tell that case
    // from an empty file.
    auto size = std::filesystem::file_size(file, error);
    if (error || size == static_cast<std::uintmax_t>(-1)) return 0;
    return static_cast<uint64_t>(size);
}

// No reading position is kept between calls, so the caller must supply the offset each time.
SteamGameProcessSnapshot SteamLaunchServices::readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                                 int64_t appID) {
    return SteamGameProcessLog::parse(file, offset, appID, std::nullopt);
}

}  // namespace kw

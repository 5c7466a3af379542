/*
 * Supplies launcher operations with the work they need done elsewhere: most methods forward to the
 * publisher, engine, graphics or Wine code with some arguments fixed here. A game's launch passes
 * through settings callbacks built afresh for the call, which resolve its plan, check the renderer
 * choice and then check the stack on the bound engine before a plan or command is returned. Those
 * callbacks hold references to the services, the workspace and locals of the calling method, so
 * they are good only for that call. LauncherGameWorkspaceOperations closes the loop, handing the
 * same services back to the launch functions when settings code needs a scan or a launch.
 */
#include "LauncherOperations/LauncherOperationServices.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "LauncherDiagnostics/LauncherClientCommand.hpp"
#include "LauncherDiagnostics/LauncherGraphicsCommand.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherDiagnostics/PublisherClientRules.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherEngineFamily.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "Launchers/ManagedRendererRuntimePolicy.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Publishers/BattleNetCompatibility.hpp"
#include "Publishers/BattleNetGameLaunch.hpp"
#include "Publishers/BattleNetLibrary.hpp"
#include "Publishers/EpicGameLaunch.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Publishers/RockstarSignInCompatibility.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Wine/WineProcess.hpp"

#include <algorithm>
#include <csignal>
#include <string_view>
#include <unistd.h>

namespace kw {

namespace fs = std::filesystem;

namespace {

// The engine choice's services with the managed sessions' renderer policy.
LauncherEngineChoiceServices engineChoiceServices() {
    // The choice hands over a plan pointer that may be null, while the policy takes an optional,
    // so null becomes nullopt and a real plan is copied. needsThreadContextRestart makes the
    // opposite conversion.
    return LauncherEngineChoiceServices::standard([](const LaunchPlan* plan) {
        // The two enums are matched case by case rather than cast, so their numeric values need
        // not agree. The unchanged case leaves the switch and reaches the return below it, which
        // also serves as the fallback.
        switch (ManagedRendererRuntimePolicy::demand(plan ? std::optional<LaunchPlan>(*plan) : std::nullopt)) {
        case ManagedRendererRuntimePolicy::Demand::original: return ManagedRendererDemand::original;
        case ManagedRendererRuntimePolicy::Demand::threadContext: return ManagedRendererDemand::threadContext;
        case ManagedRendererRuntimePolicy::Demand::unchanged: break;
        }
        return ManagedRendererDemand::unchanged;
    });
}

// The client command's publisher fixes, taken from the services so that a test's own reach the
// client command too.
class ServicePublisherRules final : public PublisherClientRules {
public:
    // Keeps a reference only; the services must live as long as the rules, even where the rules
    // themselves are held by a shared pointer, as in graphicsServices.
    explicit ServicePublisherRules(const LauncherOperationServices& services) : services_(services) {}

    // Unlike the two methods below, this one asks EpicGamesLauncher directly, so replacing the
    // Battle.net calls of the services has no effect on it. The rendering mode is the same one
    // ensureEpicSoftwareRendering writes to the bottle; changing one alone would leave the
    // arguments and the configuration naming different modes.
    std::vector<std::string> epicClientArguments() const override {
        return EpicGamesLauncher::argumentsForLaunch(false, EpicCEFRenderingMode::software,
                                                     EpicCEFGPUProcessMode::outOfProcess);
    }
    std::vector<std::string> clientArguments(LauncherKind kind, const fs::path& executable,
                                             const std::vector<std::string>& arguments) const override {
        return services_.battleNetClientArguments(kind, executable, arguments);
    }
    std::map<std::string, std::string> clientEnvironment(LauncherKind kind, const fs::path& executable) const override {
        return services_.battleNetClientEnvironment(kind, executable);
    }

private:
    const LauncherOperationServices& services_;
};

// The result points at `operations` and captures `services` by reference, so both must outlive it.
// Callers therefore declare the operations object as a local before calling this, and never return
// the settings.
ManagedGameSettingsServices settingsServices(const LauncherOperationServices& services,
                                             ManagedGameWorkspaceOperations& operations) {
    ManagedGameSettingsServices result;
    result.operations = &operations;
    result.automaticStack = [](const LauncherEntry& entry) { return LauncherGraphicsSettings::automaticStack(entry); };
    result.d3dMetalPublisherExecutables = [](const LauncherEntry& entry, const Bottle& bottle) {
        return LauncherGraphicsSettings::d3dMetalPublisherExecutables(entry, bottle);
    };
    // Goes through the services rather than straight to BattleNetCompatibility, so game settings
    // and the client command get their Battle.net environment from the same place.
    result.clientEnvironment = [&services](LauncherKind kind, const fs::path& executable) {
        return services.battleNetClientEnvironment(kind, executable);
    };
    return result;
}

// The game's plan with `override`, its renderer choice checked against what the environment serves.
LaunchPlan checkedGamePlan(const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                           const LauncherWorkspace& workspace, const std::optional<CompatibilityUserOverride>& override,
                           const ManagedGameSettingsServices& settings) {
    const auto context = ManagedGameSettings::context(game, entry, bottle, workspace, settings);
    // A given override replaces the context's own as a whole; the two are not merged. With
    // nullopt, as gamePlan passes, the context's override applies, while an override that is
    // present but holds no choices still wins over it.
    const LaunchPlan plan = ManagedGameSettings::resolve(context, override.value_or(context.override), settings);
    // Needs the resolved plan, so it comes second. Its result is not used: a refusal can reach the
    // caller only as an exception, which keeps the plan from being returned.
    ManagedGameSettings::validateRendererSelection(plan, context, settings);
    return plan;
}

// Play refuses a game's stack where the game's settings picker marks it unavailable, with the same
// sentence: both ask the one backend check, on the engine the environment is bound to.
void refuseUnavailableGameStack(const LaunchPlan& plan, const WineRuntime& runtime) {
    // A plan without a game role passes unchecked, since there is no game stack to look up. The
    // plan's title goes along with the stack's name for the check to use.
    if (const auto game = plan.rolePlan(LaunchRole::game))
        EngineSwitcher::validateBackendAvailable(toString(game->graphicsStack), plan.title, runtime);
}

// The per-game merge's services; `operations` and `settings` must outlive its use.
LauncherGameGraphicsServices graphicsServices(const LauncherOperationServices& services,
                                              const LauncherWorkspace& workspace,
                                              const ManagedGameSettingsServices& settings) {
    LauncherGameGraphicsServices result;
    // `workspace` is captured by reference as well, so it and `services` must outlive the result
    // just as `settings` must.
    result.scanInstalledGames = [&services, &workspace](const LauncherEntry& entry) {
        return services.scanInstalledGames(workspace, entry);
    };
    result.storedOverride = [](const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle) {
        return ManagedGameSettings::storedOverride(game, entry, bottle);
    };
    // The override arrives as a plain value and becomes a filled optional, so checkedGamePlan uses
    // exactly this one and does not fall back to the context's. The backend check on the bound
    // engine is not part of this path; gamePlan and resolveGameCommand add it themselves.
    result.resolveGame = [&settings](const LauncherGame& game, const LauncherEntry& entry, const Bottle& bottle,
                                     const LauncherWorkspace& library, const CompatibilityUserOverride& override) {
        return checkedGamePlan(game, entry, bottle, library, override, settings);
    };
    result.publisherRoles = [&settings](const LauncherEntry& entry) {
        return ManagedGameSettings::publisherRoles(entry, settings);
    };
    // Shared ownership keeps the rules object alive, but not the services it refers to.
    result.publisherRules = std::make_shared<ServicePublisherRules>(services);
    return result;
}

// Rebuilds the library's record from the smaller one that battleNetScan produces. The fourth value
// is derived from the product: "pro" gives "Pro", and any other product gives an empty string.
// Values are matched to fields by position, so their order must follow the declaration of the
// struct.
BattleNetLibrary::Installation libraryInstallation(const BattleNetInstallation& installation) {
    return {installation.product, installation.title, installation.executable,
            installation.product == "pro" ? "Pro" : "", installation.directory, false};
}

} // namespace

LauncherGameDiscoverySnapshot LauncherOperationServices::scanInstalledGames(const LauncherWorkspace& workspace,
                                                                            const LauncherEntry& entry) const {
    InstalledGameScanners scanners;
    // The scanners receive the record first and the workspace second, the reverse of epicScan and
    // battleNetScan. Both lambdas capture `this` and are used only during the call below.
    scanners.epic = [this](const LauncherEntry& record, const LauncherWorkspace& library) {
        return epicScan(library, record);
    };
    scanners.battleNet = [this](const LauncherEntry& record, const LauncherWorkspace& library) {
        return battleNetScan(library, record);
    };
    // The kw:: prefix is required: inside this class the plain name finds the member function,
    // which hides the free function of the same name.
    return kw::scanInstalledGames(workspace, entry, scanners);
}

LibraryInstallScan LauncherOperationServices::epicScan(const LauncherWorkspace& workspace,
                                                       const LauncherEntry& entry) const {
    return GameLibrarySnapshot::epicScan(entry, workspace);
}

// Copies just the four fields that launcher operations use from each installation. The issues are
// carried over too, so a caller can see the problems met along with the installations found.
BattleNetInstallScan LauncherOperationServices::battleNetScan(const LauncherWorkspace& workspace,
                                                              const LauncherEntry& entry) const {
    const BattleNetLibrary::Scan scan = BattleNetLibrary::scan(entry, workspace);
    BattleNetInstallScan result;
    for (const auto& installation : scan.installations)
        result.installations.push_back(
            {installation.product, installation.title, installation.executable, installation.directory});
    result.issues = scan.issues;
    return result;
}

bool LauncherOperationServices::isActive(const Bottle& bottle) const {
    return LauncherUninstallActivity::isActive(bottle);
}

// Without an activation receipt the answer is nullopt, which keeps "nothing recorded" apart from
// every real stack value.
std::optional<GraphicsStack> LauncherOperationServices::activatedStack(const Bottle& bottle) const {
    const auto receipt = GraphicsStackActivator::receipt(bottle);
    if (!receipt) return std::nullopt;
    return receipt->stack;
}

GraphicsStack LauncherOperationServices::overwatchDefaultStack(const std::optional<WineRuntime>& runtime) const {
    return GraphicsRendererCompatibility::managedDefault(GraphicsAPI::direct3D11, GraphicsStack::dxvk, runtime);
}

// The check runs with a default MoltenVKSelection; there is no parameter through which a caller
// could have another selection considered.
std::optional<std::string> LauncherOperationServices::rendererIncompatibility(GraphicsStack stack) const {
    return GraphicsRendererCompatibility::installedIncompatibilityReason(stack, MoltenVKSelection{});
}

void LauncherOperationServices::installComponent(GraphicsComponentID component, const CancellationCheck& isCancelled,
                                                 const std::function<void()>& validateBeforePublishing,
                                                 const LauncherProgress& onProgress) const {
    // The progress callback may be empty, and calling an empty std::function throws, hence the
    // test before each message. It is captured by reference, so the wrapper is valid only while
    // this call runs.
    GraphicsComponentStore::install(component, isCancelled, validateBeforePublishing,
                                    [&onProgress](const GraphicsComponentInstallProgress& progress) {
                                        if (onProgress) onProgress(progress.message);
                                    });
}

LaunchPlan LauncherOperationServices::gamePlan(const LauncherWorkspace& workspace, const LauncherGame& game,
                                               const LauncherEntry& entry, const Bottle& bottle) const {
    LauncherGameWorkspaceOperations operations(*this);
    // Passing nullopt makes the context's own override decide. The settings object here is a
    // temporary that lasts until the statement ends, which is enough because the plan comes back
    // by value.
    const LaunchPlan plan =
        checkedGamePlan(game, entry, bottle, workspace, std::nullopt, settingsServices(*this, operations));
    // Runs after the plan is resolved because only the plan tells which stack the game role uses.
    // The engine is the one bound to this bottle, so the same plan can pass in one environment and
    // be refused in another.
    refuseUnavailableGameStack(plan, workspace.boundRuntime(bottle));
    return plan;
}

void LauncherOperationServices::checkRendererDemand(const std::optional<LaunchPlan>& plan) const {
    // The demand itself is discarded; the call matters only for an exception that the policy may
    // throw for this plan.
    ManagedRendererRuntimePolicy::demand(plan);
}

CustomCommandSpec LauncherOperationServices::resolveGameCommand(const LauncherWorkspace& workspace,
                                                                const LauncherGame& game, const LauncherEntry& entry,
                                                                const Bottle& bottle,
                                                                const CustomCommandSpec& base) const {
    LauncherGameWorkspaceOperations operations(*this);
    CustomCommandSpec command =
        ManagedGameSettings::resolve(game, entry, bottle, base, workspace, settingsServices(*this, operations));
    // A command that carries no managed plan names no game stack here, so the backend check is
    // left out and the command is returned as resolved.
    if (command.managedLaunchPlan) refuseUnavailableGameStack(*command.managedLaunchPlan, workspace.boundRuntime(bottle));
    return command;
}

RunningProcess LauncherOperationServices::run(const WineRuntime& runtime, const CustomCommandSpec& command,
                                              const CancellationCheck& isCancelled) const {
    return CustomCommandRunner(runtime).run(command, {}, {}, isCancelled);
}

RunningProcess LauncherOperationServices::forwardPreparedCommand(const WineRuntime& runtime,
                                                                 const CustomCommandSpec& command,
                                                                 const CancellationCheck& isCancelled) const {
    return CustomCommandRunner(runtime).forwardPreparedCommand(command, nullptr, isCancelled);
}

RunningProcess LauncherOperationServices::forwardPreparedGame(const WineRuntime& runtime,
                                                              const CustomCommandSpec& command,
                                                              const CancellationCheck& isCancelled) const {
    return CustomCommandRunner(runtime).forwardPreparedGame(command, nullptr, isCancelled);
}

bool LauncherOperationServices::hasSavedChoices(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                const Bottle& bottle) const {
    LauncherGameWorkspaceOperations operations(*this);
    // This must be a named local: graphicsServices captures it by reference, and the callbacks
    // read it while hasSavedChoices runs. `operations` is declared first so that it is destroyed
    // after the settings that point to it.
    const auto settings = settingsServices(*this, operations);
    return LauncherGraphicsCommand::hasSavedChoices(entry, bottle, workspace, graphicsServices(*this, workspace, settings));
}

CustomCommandSpec LauncherOperationServices::applyingGraphics(const LauncherWorkspace& workspace,
                                                              const CustomCommandSpec& command,
                                                              const LauncherEntry& entry, const Bottle& bottle) const {
    LauncherGameWorkspaceOperations operations(*this);
    // Named for the same reason as in hasSavedChoices, and alive until the finished command has
    // been returned by value.
    const auto settings = settingsServices(*this, operations);
    return LauncherGraphicsCommand::applying(command, entry, bottle, workspace,
                                             graphicsServices(*this, workspace, settings));
}

CustomCommandSpec LauncherOperationServices::clientCommand(const LauncherEntry& entry, const Bottle& bottle,
                                                           const fs::path& executable,
                                                           const std::optional<std::string>& installURI) const {
    // The rules are a temporary that refers to this object and ends with the statement, so they
    // serve only to build the command.
    return LauncherClientCommand::make(entry, bottle, executable, installURI, ServicePublisherRules(*this));
}

bool LauncherOperationServices::needsThreadContextRestart(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                          const Bottle& bottle, const std::optional<LaunchPlan>& plan,
                                                          const CancellationCheck& isCancelled,
                                                          const LauncherProgress& onProgress) const {
    // The copies, the family and the choice are built on one another in this order. The first two
    // are named locals so that they stay alive for the whole query.
    const LauncherEngineCopies copies(workspace, {});
    const LauncherEngineFamily family(copies);
    // An optional plan becomes a pointer to its content, or null when there is none. The pointer
    // refers to the caller's object and is needed only during the call.
    return LauncherEngineChoice(family, engineChoiceServices())
        .needsThreadContextRestart(entry, bottle, plan ? &*plan : nullptr, isCancelled, onProgress);
}

void LauncherOperationServices::prepareRuntimeFrom(const LauncherWorkspace& workspace, const fs::path& source,
                                                   const LauncherProgress& onProgress) const {
    LauncherEngineCopies(workspace, {}).prepareRuntime(source, onProgress);
}

void LauncherOperationServices::signalBottleProcesses(const Bottle& bottle) const {
    // What `wineserver -k` does, without running the engine's own program: every process whose
    // environment names the bottle's prefix is killed.
    const auto scan = ProcessFacts::system().environmentScan();
    // Without a scan no process can be matched to the bottle, so nothing is killed. The method
    // returns nothing, so the caller gets no sign of this.
    if (!scan) return;
    // Lines are views into the scan's own text and nothing is copied, so `scan` must stay alive
    // and unchanged throughout the loop.
    std::string_view rest = *scan;
    while (!rest.empty()) {
        // For a last line without a newline, find returns npos and the minimum turns it into the
        // remaining length. With "12 a\n34 b" the first pass has end 4 and takes "12 a"; the
        // second has end 4, the full length of "34 b".
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // Drops the line and its newline. The minimum matters on an unterminated last line: with
        // four characters left and end 4, it removes 4 instead of 5, as removing more than the
        // view holds is undefined. Each pass removes at least one character, so the loop ends.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto pid = LauncherUninstallActivity::processID(line);
        // The number must be above 1 because kill treats 0 as the caller's own process group and
        // negative numbers as groups or as every process it may signal, while 1 is the system's
        // first process. This process is left out too, as its own environment could name the
        // prefix. A failed kill is ignored, so a process that has already ended does not stop the
        // loop.
        if (pid && *pid > 1 && *pid != ::getpid() && LauncherUninstallActivity::hasScopedEnvironment(line, bottle))
            ::kill(*pid, SIGKILL);
    }
}

// Goes through the given engine, whereas signalBottleProcesses needs only the bottle and works
// without a runtime.
void LauncherOperationServices::killWineserver(const WineRuntime& runtime, const Bottle& bottle) const {
    WineProcess(runtime, bottle).killWineserver();
}

bool LauncherOperationServices::waitForWineserver(const WineRuntime& runtime, const Bottle& bottle,
                                                  double seconds) const {
    return WineProcess(runtime, bottle).waitForWineserver(seconds);
}

// Reached through ServicePublisherRules as well as by direct calls, so a change here also alters
// the client command.
std::vector<std::string> LauncherOperationServices::battleNetClientArguments(LauncherKind kind, const fs::path& executable,
                                                                             const std::vector<std::string>& arguments) const {
    return BattleNetCompatibility::clientArguments(kind, executable, arguments);
}

std::map<std::string, std::string> LauncherOperationServices::battleNetClientEnvironment(LauncherKind kind,
                                                                                         const fs::path& executable) const {
    return BattleNetCompatibility::clientEnvironment(kind, executable);
}

LaunchPlan LauncherOperationServices::battleNetGraphicsPlan(GraphicsStack stack) const {
    return BattleNetGameLaunch::graphicsPlan(stack);
}

CustomCommandSpec LauncherOperationServices::battleNetGameCommand(const LauncherEntry& entry, const Bottle& bottle,
                                                                  const fs::path& client,
                                                                  const std::vector<BattleNetInstallation>& installations,
                                                                  const std::optional<BattleNetInstallation>& requested,
                                                                  const std::optional<WineRuntime>& runtime) const {
    std::vector<BattleNetLibrary::Installation> current;
    for (const auto& installation : installations) current.push_back(libraryInstallation(installation));
    // Stays nullopt when no game was requested. A requested installation is converted on its own
    // and is not looked up in the list, so nothing here ensures that it is one of the current
    // installations.
    std::optional<BattleNetLibrary::Installation> game;
    if (requested) game = libraryInstallation(*requested);
    return BattleNetGameLaunch::command(entry, bottle, client, current, game, runtime, std::nullopt);
}

CustomCommandSpec LauncherOperationServices::epicGameCommand(const LauncherGame& game, const LauncherEntry& entry,
                                                             const Bottle& bottle, const fs::path& client) const {
    return EpicGameLaunch::command(game, entry, bottle, client);
}

std::optional<fs::path> LauncherOperationServices::epicInstalledExecutable(const Bottle& bottle) const {
    return EpicGamesLauncher::installedExecutable(bottle);
}

void LauncherOperationServices::prepareBattleNet(const Bottle& bottle) const { BattleNetCompatibility::prepare(bottle); }

void LauncherOperationServices::prepareRockstar(const Bottle& bottle) const {
    RockstarSignInCompatibility::prepare(bottle);
}

RunningProcess LauncherOperationServices::launchEpic(const WineRuntime& runtime, const Bottle& bottle,
                                                     const std::optional<std::string>& installRequest,
                                                     const CancellationCheck& isCancelled,
                                                     const LauncherProgress& onProgress) const {
    // The request, the cancellation check and the progress callback are copied into the options.
    // The install settings are the same defaults that ensureEpicOnlineServices uses.
    EpicGamesLauncher::LaunchOptions options;
    options.installRequest = installRequest;
    options.isCancelled = isCancelled;
    options.onPreparationProgress = onProgress;
    return EpicGamesLauncher::launch(runtime, bottle, options, EpicGamesLauncher::defaultInstallSettings());
}

void LauncherOperationServices::prepareEpicGraphics(const WineRuntime& runtime, const Bottle& bottle,
                                                    const CancellationCheck& isCancelled,
                                                    const LauncherProgress& onProgress) const {
    EpicGamesLauncher::prepareGraphics(runtime, bottle, isCancelled, onProgress);
}

void LauncherOperationServices::ensureEpicUpdaterService(const WineRuntime& runtime, const Bottle& bottle,
                                                         const CancellationCheck& isCancelled) const {
    EpicGamesLauncher::ensureUpdaterService(runtime, bottle, {}, isCancelled);
}

void LauncherOperationServices::ensureEpicOnlineServices(const WineRuntime& runtime, const Bottle& bottle,
                                                         const CancellationCheck& isCancelled) const {
    EpicGamesLauncher::ensureOnlineServices(runtime, bottle, {}, isCancelled, EpicGamesLauncher::defaultInstallSettings());
}

void LauncherOperationServices::ensureEpicSoftwareRendering(const Bottle& bottle,
                                                            const CancellationCheck& isCancelled) const {
    EpicGamesLauncher::ensureCEFRenderingConfiguration(bottle, EpicCEFRenderingMode::software, isCancelled);
}

std::shared_ptr<const LauncherOperationServices> LauncherOperationServices::standard() {
    // Created on the first call, and the language makes that safe when several threads arrive at
    // once. The static pointer keeps the object alive after the returned copy is gone, which the
    // default arguments of the launch functions rely on when they dereference that temporary copy.
    static const auto services = std::make_shared<const LauncherOperationServices>();
    return services;
}

LauncherWorkspace::Configuration standardWorkspaceConfiguration(const fs::path& root) {
    // Fields are filled by position, so this list must follow the order of the struct. Only the
    // root is set here; the selection check is assigned below by name.
    LauncherWorkspace::Configuration configuration{root, {}, {}, std::nullopt, nullptr, {}};
    // Captures nothing and works on the record and workspace it is given, so the configuration can
    // be copied or outlive this function freely.
    configuration.validateSelection = [](const LauncherEntry& entry, const LauncherWorkspace& workspace) {
        LauncherGraphicsSettings::validateSelection(entry, workspace);
    };
    return configuration;
}

LauncherGameDiscoverySnapshot LauncherGameWorkspaceOperations::scanInstalledGames(const LauncherWorkspace& workspace,
                                                                                  const LauncherEntry& entry) {
    // Uses the services this object was made with, so a scan asked for by settings code goes
    // through the same scanners as one made by the launch itself.
    return services_.scanInstalledGames(workspace, entry);
}

std::optional<RunningProcess> LauncherGameWorkspaceOperations::launchGame(const LauncherWorkspace& workspace,
                                                                          const std::string& gameID,
                                                                          const std::string& launcherID,
                                                                          const CancellationCheck& isCancelled,
                                                                          const LauncherProgress& onProgress) {
    // The services are passed explicitly because leaving them out would quietly select the
    // standard ones. The prefix is needed since the member hides the free function. The process is
    // wrapped in the optional, so this path never yields nullopt: it returns a process or lets an
    // exception through.
    return kw::launchGame(workspace, gameID, launcherID, isCancelled, onProgress, services_);
}

std::optional<RunningProcess> LauncherGameWorkspaceOperations::restartAndLaunchGame(
    const LauncherWorkspace& workspace, const std::string& gameID, const std::string& launcherID,
    const CancellationCheck& isCancelled, const LauncherProgress& onProgress) {
    // Same rules as launchGame above: explicit services, the prefix to reach the free function,
    // and a filled optional whenever it returns.
    return kw::restartAndLaunchGame(workspace, gameID, launcherID, isCancelled, onProgress, services_);
}

} // namespace kw

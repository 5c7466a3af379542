/*
 * Opens launchers and their games inside Wine bottles, and stops or restarts them. The public
 * calls turn their arguments into a LaunchRequest, and launchBody settles the graphics plan,
 * confirms that the requested game is still installed and then picks a path. An active bottle has
 * the command forwarded into its running session, while an idle one has its engine prepared and a
 * new session started. Games that need no launcher client go through directStart, which makes the
 * same choice. Launches run under the workspace mutation lock, but stop takes no lock, so its
 * cancel marker can reach a launch that is still in progress.
 */
#include "LauncherOperations/LauncherLaunch.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileError.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/GameInstallRoute.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

// Matched against BattleNetInstallation::product. It switches on the Overwatch graphics handling,
// and in launchGame it decides which Battle.net game goes through the client instead of starting
// directly.
constexpr const char* overwatchProduct = "pro";
constexpr const char* ellipsis = "\u2026";

// The noreturn attribute matters to callers: several of them dereference an optional or a pointer
// right after the failed test, relying on control not coming back.
[[noreturn]] void refuseLaunch(const std::string& text) { throw LauncherWorkspaceError::message(text); }

// An empty function counts as "not cancelled", so callers without a test can pass {} as
// requestEpicInstallation does.
void checkCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void report(const LauncherProgress& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

std::string lowered(const std::string& text) { return asciiLowercased(text); }

// Only the file name is compared, after lower-casing, so "Battle.net Launcher.exe" in whatever
// folder passes and "Overwatch.exe" does not.
bool isBattleNetClient(const fs::path& executable) {
    const std::string name = lowered(executable.filename().string());
    return name == "battle.net.exe" || name == "battle.net launcher.exe";
}

bool hasOverwatch(const std::vector<BattleNetInstallation>& installations) {
    return std::any_of(installations.begin(), installations.end(),
                       [](const BattleNetInstallation& installation) { return installation.product == overwatchProduct; });
}

// The result points into `games` and is null when no id matches. It is valid only while that
// vector lives unchanged, so a caller holding a temporary list may only test it for null. With
// duplicate ids the first entry wins.
const LauncherGame* firstGame(const std::vector<LauncherGame>& games, const std::string& id) {
    const auto found = std::find_if(games.begin(), games.end(), [&](const LauncherGame& game) { return game.id == id; });
    return found == games.end() ? nullptr : &*found;
}

// The record's executable as a file in its drive_c, or the given refusal when it names none.
fs::path recordExecutable(const LauncherWorkspace& workspace, const LauncherEntry& entry, const char* missing) {
    if (!entry.executable) refuseLaunch(missing);
    return workspace.executableURL(*entry.executable, entry);
}

// The Battle.net client command; Overwatch's graphics go on it when `overwatchStack` is given.
CustomCommandSpec battleNetClientCommand(const LauncherEntry& entry, const Bottle& bottle, const fs::path& executable,
                                         const std::optional<GraphicsStack>& overwatchStack,
                                         const LauncherOperationServices& services) {
    // Reached from both requestedGraphicsPlan and forwardClient, so an unsuitable executable is
    // refused before a command exists.
    if (!isBattleNetClient(executable)) refuseLaunch("Choose Battle.net's launcher executable first.");
    CustomCommandSpec command(bottle.name, executable,
                              services.battleNetClientArguments(LauncherKind::battlenet, executable, entry.arguments),
                              services.battleNetClientEnvironment(LauncherKind::battlenet, executable), entry.graphics,
                              MoltenVKSelection{}, true);
    // Without a stack the command keeps the record's own graphics choice and carries no routing
    // plan. With one, the order counts: the stack gives the launch plan, the routing plan is
    // derived from both, and the loader routes are then read from that stored routing plan.
    if (overwatchStack) {
        command.graphicsStack = *overwatchStack;
        const LaunchPlan plan = services.battleNetGraphicsPlan(*overwatchStack);
        command.executableRoutingPlan = GraphicsExecutableRouter::derive(plan, *overwatchStack, std::nullopt);
        command.launcherGraphicsRouteExecutables =
            GraphicsExecutableRouter::loaderRouteExecutables(plan, *command.executableRoutingPlan, std::nullopt);
    }
    return command;
}

// What one launch asks for. The public calls fill it by position, so reordering or inserting
// fields would silently shift their arguments. launchGame sets at most one of the three game ids;
// with none set, the request just opens the client.
struct LaunchRequest {
    std::string id;
    // Given only by requestEpicInstallation; it travels with the client command and never with a
    // game command.
    std::optional<std::string> installURI;
    std::optional<std::string> battleNetGameID;
    std::optional<std::string> epicGameID;
    // A game that the user starts from inside the launcher. launchBody checks that it is still
    // listed and then opens the client as if no game had been named.
    std::optional<std::string> openGameID;
    CancellationCheck isCancelled;
    LauncherProgress onProgress;
};

// The environment's games, read once per operation.
class GameScan {
public:
    // Keeps references only, so the workspace, entry and services must outlive the scan.
    GameScan(const LauncherWorkspace& workspace, const LauncherEntry& entry, const LauncherOperationServices& services)
        : workspace_(workspace), entry_(entry), services_(services) {}

    // The first call scans and later calls return the same vector. It is never reassigned after
    // that, which keeps LauncherGame pointers taken from it valid for the life of the GameScan;
    // launchBody hands such a pointer to startClient.
    const std::vector<LauncherGame>& games() {
        if (!games_) games_ = services_.scanInstalledGames(workspace_, entry_).games;
        return *games_;
    }

private:
    const LauncherWorkspace& workspace_;
    const LauncherEntry& entry_;
    const LauncherOperationServices& services_;
    std::optional<std::vector<LauncherGame>> games_;
};

// Everything a start or forward works with once the request has been checked.
struct LaunchContext {
    // These members refer to launchBody's locals and arguments, so a context must not be kept
    // beyond that call. The lock is carried along because prepareRuntime requires it as an
    // argument.
    const LauncherWorkspace& workspace;
    const WorkspaceLock& lock;
    const LauncherOperationServices& services;
    const LauncherEntry& entry;
    const Bottle& bottle;
    const std::optional<LaunchPlan>& plan;
    const LaunchRequest& request;
    CancellationCheck isCancelled; // the caller's test or the cancel marker
};

// The running session's engine, with the bottle's links checked as the start path checks them.
WineRuntime joinedRuntime(const LaunchContext& context) {
    // Looks up the engine already bound to the bottle and does not prepare one, because a session
    // is running in it.
    const WineRuntime runtime = context.workspace.boundRuntime(context.bottle);
    const bool legacy = context.workspace.retainedLegacyRuntime(context.bottle).has_value();
    context.workspace.validateManagedFiles(context.bottle, legacy);
    return runtime;
}

// Sends the client command into the running session. An install link reaches an open Epic client
// this way, through clientCommand.
RunningProcess forwardClient(const LaunchContext& context, const std::vector<BattleNetInstallation>& installations) {
    const WineRuntime runtime = joinedRuntime(context);
    const fs::path exe = recordExecutable(context.workspace, context.entry, "Choose the launcher's executable first.");
    std::optional<CustomCommandSpec> command;
    if (context.entry.kind == LauncherKind::battlenet) {
        // The stack comes from activatedStack here, not from the Overwatch default that
        // requestedGraphicsPlan uses. It is applied only when a stack is reported and Overwatch is
        // installed; in other cases the client command keeps the record's graphics.
        const auto receiptStack = context.services.activatedStack(context.bottle);
        command = battleNetClientCommand(context.entry, context.bottle, exe,
                                         receiptStack && hasOverwatch(installations) ? receiptStack : std::nullopt,
                                         context.services);
    } else {
        command = context.services.clientCommand(context.entry, context.bottle, exe, context.request.installURI);
        // A plan exists here only if launchBody found graphics choices to honour, so without one
        // the client command is forwarded as built.
        if (context.plan)
            command = context.services.applyingGraphics(context.workspace, *command, context.entry, context.bottle);
    }
    report(context.request.onProgress, "Opening " + context.entry.name + ellipsis);
    return context.services.forwardPreparedCommand(runtime, *command, context.isCancelled);
}

// Expects a game that launchBody has matched to an installed Epic observation; nothing about the
// installation is checked again here.
RunningProcess forwardEpicGame(const LaunchContext& context, const LauncherGame& game) {
    const WineRuntime runtime = joinedRuntime(context);
    const fs::path exe =
        recordExecutable(context.workspace, context.entry, "Choose Epic Games Launcher's executable first.");
    CustomCommandSpec command = context.services.epicGameCommand(game, context.entry, context.bottle, exe);
    // The Epic command is the base and the game's own choices are resolved on top of it, so the
    // two calls cannot be swapped.
    command = context.services.resolveGameCommand(context.workspace, game, context.entry, context.bottle, command);
    report(context.request.onProgress, "Opening " + game.name + ellipsis);
    return context.services.forwardPreparedGame(runtime, command, context.isCancelled);
}

// Both arguments describe the same game: `requested` shapes the Battle.net command and the
// progress text, while `game` supplies the key for its saved choices. launchBody pairs them by
// executable path.
RunningProcess forwardBattleNetGame(const LaunchContext& context, const LauncherGame& game,
                                    const std::vector<BattleNetInstallation>& installations,
                                    const BattleNetInstallation& requested) {
    const WineRuntime runtime = joinedRuntime(context);
    const fs::path exe = recordExecutable(context.workspace, context.entry, "Choose Battle.net's executable first.");
    CustomCommandSpec command =
        context.services.battleNetGameCommand(context.entry, context.bottle, exe, installations, requested, runtime);
    command = context.services.resolveGameCommand(context.workspace, game, context.entry, context.bottle, command);
    report(context.request.onProgress, "Opening " + requested.title + ellipsis);
    return context.services.forwardPreparedGame(runtime, command, context.isCancelled);
}

// Lists the components in the order they are installed; for dxvk that is dxvk and then moltenVK. A
// stack outside the three cases gives an empty list, so nothing is installed for it.
std::vector<GraphicsComponentID> battleNetComponents(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::dxmt: return {GraphicsComponentID::dxmt};
    case GraphicsStack::dxvk: return {GraphicsComponentID::dxvk, GraphicsComponentID::moltenVK};
    case GraphicsStack::vkd3d:
        return {GraphicsComponentID::dxvk, GraphicsComponentID::dxvkMacOS, GraphicsComponentID::vkd3dProton,
                GraphicsComponentID::moltenVK};
    default: return {};
    }
}

// The components a routed Battle.net command needs; none are published while any bottle runs.
void installBattleNetComponents(const LaunchContext& context, const CustomCommandSpec& command,
                                const WineRuntime& runtime) {
    // The routing plan is the sign that the command needs these components; a command without one
    // leaves them untouched.
    if (!command.executableRoutingPlan) return;
    // Handed to installComponent as a callback instead of being run once here, so the test can be
    // made at the moment of publishing. It throws if a listed bottle is active, and tests this
    // context's bottle separately so that the result does not depend on its being in the list.
    const auto guard = [&context, &runtime] {
        for (const Bottle& bottle : BottleManager(runtime).list())
            if (context.services.isActive(bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
        if (context.services.isActive(context.bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
    };
    for (const GraphicsComponentID component : battleNetComponents(command.graphicsStack)) {
        // Each component's paths are validated just before its own install, so a bad path stops
        // the loop before that component is touched; earlier ones in the list may already be
        // installed.
        context.workspace.validateComponentPaths(component);
        context.services.installComponent(component, context.isCancelled, guard, context.request.onProgress);
    }
}

// Has two routes. A plain client start without saved graphics choices is left entirely to
// launchEpic. A game, or a client with saved choices, goes through the separate preparation steps
// below, because its command has to be altered before it runs.
RunningProcess startEpic(const LaunchContext& context, const WineRuntime& runtime, const fs::path& exe,
                         const LauncherGame* epicGame) {
    const auto& services = context.services;
    report(context.request.onProgress, std::string("Preparing Epic services and graphics") + ellipsis);
    checkCancelled(context.isCancelled);
    context.workspace.validateComponentPaths(GraphicsComponentID::dxmt);
    if (!epicGame && !services.hasSavedChoices(context.workspace, context.entry, context.bottle))
        return services.launchEpic(runtime, context.bottle, context.request.installURI, context.isCancelled,
                                   context.request.onProgress);
    // Cancellation is tested between these steps as well as being passed into them, so a request
    // that arrives as one step finishes does not let the next one begin.
    services.prepareEpicGraphics(runtime, context.bottle, context.isCancelled, context.request.onProgress);
    checkCancelled(context.isCancelled);
    services.ensureEpicUpdaterService(runtime, context.bottle, context.isCancelled);
    checkCancelled(context.isCancelled);
    services.ensureEpicOnlineServices(runtime, context.bottle, context.isCancelled);
    checkCancelled(context.isCancelled);
    // The preceding steps were given the engine and the bottle, so idleness is tested again here
    // and not assumed from startClient's earlier check. The rendering setup and the new session
    // both follow from this point.
    if (services.isActive(context.bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
    services.ensureEpicSoftwareRendering(context.bottle, context.isCancelled);
    // The install link appears only in the client branch. A game command is built from the game
    // itself and then resolved with its choices.
    CustomCommandSpec command = epicGame
        ? services.resolveGameCommand(context.workspace, *epicGame, context.entry, context.bottle,
                                      services.epicGameCommand(*epicGame, context.entry, context.bottle, exe))
        : services.applyingGraphics(context.workspace,
                                    services.clientCommand(context.entry, context.bottle, exe, context.request.installURI),
                                    context.entry, context.bottle);
    return services.run(runtime, command, context.isCancelled);
}

// The start path: the bottle is idle, so its engine is prepared and a new session begins.
RunningProcess startClient(const LaunchContext& context, GameScan& scan, const LauncherGame* epicGame,
                           const std::vector<BattleNetInstallation>& installations,
                           const std::optional<BattleNetInstallation>& requested) {
    const auto& services = context.services;
    const auto& entry = context.entry;
    // launchBody has already seen the bottle idle, but it may have become active since, and the
    // engine must not be prepared under a running session.
    if (services.isActive(context.bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
    // A null plan pointer tells prepareRuntime that no managed graphics plan applies to this
    // start.
    const WineRuntime runtime =
        context.workspace.prepareRuntime(context.lock, entry, context.plan ? &*context.plan : nullptr,
                                         context.isCancelled, context.request.onProgress);
    // A bottle made before the engine had its 32-bit half gets it before the session begins.
    BottleThirtyTwoBitHalf::fillIfNeeded(runtime, context.bottle, context.request.onProgress, context.isCancelled);
    context.workspace.isolateUserFolders(context.bottle);
    // Read after prepareRuntime and the folder isolation, so both the flag and the file check
    // describe the bottle as those steps left it.
    const bool legacy = context.workspace.retainedLegacyRuntime(context.bottle).has_value();
    context.workspace.validateManagedFiles(context.bottle, legacy);
    const fs::path exe = recordExecutable(context.workspace, entry, "Choose the launcher's executable first.");
    // The record can still name a file that has since been deleted; this turns that into a clear
    // refusal before any kind-specific preparation.
    if (!entryExists(exe)) refuseLaunch("The executable no longer exists. Choose it again or repair the installation.");

    if (entry.kind == LauncherKind::battlenet) {
        report(context.request.onProgress, std::string("Preparing Battle.net's browser") + ellipsis);
        services.prepareBattleNet(context.bottle);
        CustomCommandSpec command =
            services.battleNetGameCommand(entry, context.bottle, exe, installations, requested, runtime);
        // The scan is cached, so this finds the same entry that launchBody matched to `requested`.
        // The game's choices go on first and applyingGraphics then works on that result.
        if (context.request.battleNetGameID)
            if (const LauncherGame* game = firstGame(scan.games(), *context.request.battleNetGameID))
                command = services.resolveGameCommand(context.workspace, *game, entry, context.bottle, command);
        command = services.applyingGraphics(context.workspace, command, entry, context.bottle);
        // Must come after the graphics have been applied, because the routing plan and the stack
        // of the finished command decide what is installed, and before run, which needs the
        // components in place.
        installBattleNetComponents(context, command, runtime);
        checkCancelled(context.isCancelled);
        report(context.request.onProgress, "Starting " + (requested ? requested->title : entry.name) + ellipsis);
        return services.run(runtime, command, context.isCancelled);
    }
    if (entry.kind == LauncherKind::rockstar) {
        report(context.request.onProgress, std::string("Checking Rockstar sign-in compatibility") + ellipsis);
        services.prepareRockstar(context.bottle);
    }
    // The kind alone is not enough: an Epic record pointing at another program, say "Setup.exe",
    // takes the general path below without the Epic service preparation.
    if (entry.kind == LauncherKind::epic && lowered(exe.filename().string()) == "epicgameslauncher.exe")
        return startEpic(context, runtime, exe, epicGame);
    CustomCommandSpec command = services.applyingGraphics(
        context.workspace, services.clientCommand(entry, context.bottle, exe, std::nullopt), entry, context.bottle);
    report(context.request.onProgress, "Starting " + entry.name + ellipsis);
    checkCancelled(context.isCancelled);
    return services.run(runtime, command, context.isCancelled);
}

// The launch path without the lock: the caller holds it. Both the locked launch and launchGame
// run this body, so a game that goes through its launcher takes the lock once.
RunningProcess launchBody(const LauncherWorkspace& workspace, const WorkspaceLock& lock,
                          const LauncherOperationServices& services, const LaunchRequest& request) {
    checkCancelled(request.isCancelled);
    workspace.validateRoot();
    const LauncherEntry entry = workspace.entry(request.id);
    const Bottle bottle = workspace.bottle(entry);
    // Takes the first id that is set, in the order Battle.net, Epic, opens-in-launcher. It is used
    // only for the graphics plan and the restart test; the request's separate fields still choose
    // the path further down.
    const std::optional<std::string> gameID =
        request.battleNetGameID ? request.battleNetGameID : request.epicGameID ? request.epicGameID : request.openGameID;
    const std::optional<LaunchPlan> plan =
        requestedGraphicsPlan(workspace, entry, bottle, gameID, request.installURI, services);

    // requestedGraphicsPlan has already checked the renderer demand of a plan it returns. Without
    // a plan nothing has been checked yet, so the stack that would be used by default is tested
    // here.
    if (!plan) {
        GraphicsStack stack = entry.graphics;
        if (entry.kind == LauncherKind::battlenet && hasOverwatch(services.battleNetScan(workspace, entry).installations)) {
            std::optional<WineRuntime> runtime;
            // A failed engine lookup is tolerated at this point because the engine only informs
            // the default stack; overwatchDefaultStack then receives an empty optional. The
            // forward paths look the engine up again without a catch, so the error still surfaces
            // there.
            try {
                runtime = workspace.boundRuntime(bottle);
            } catch (const std::exception&) {
            }
            stack = services.overwatchDefaultStack(runtime);
        }
        if (const auto reason = services.rendererIncompatibility(stack))
            throw GraphicsStackSessionPlanError::incompatibleRenderer(*reason);
    }
    // Applies only to an active bottle, since an idle one starts afresh anyway. It throws before
    // the operation begins, so the running session is left alone and the caller can continue with
    // restartAndLaunchGame.
    if ((plan || gameID) && services.isActive(bottle) &&
        services.needsThreadContextRestart(workspace, entry, bottle, plan, request.isCancelled, request.onProgress))
        throw LauncherGameRestartRequired();

    // From here on the combined test also watches the cancel marker, so stop can end this launch
    // although the lock is held. Later steps must use context.isCancelled and not
    // request.isCancelled, which knows nothing of the marker.
    const fs::path marker = workspace.beginOperation(bottle);
    const LaunchContext context{workspace, lock, services, entry, bottle, plan, request,
                                LauncherWorkspace::cancellationTest(request.isCancelled, marker)};
    GameScan scan(workspace, entry, services);

    if (request.openGameID) {
        const auto& games = scan.games();
        if (std::none_of(games.begin(), games.end(), [&](const LauncherGame& game) {
                return game.id == *request.openGameID && game.opensInLauncher;
            }))
            refuseLaunch("This game is no longer installed in the selected library.");
    }
    const LauncherGame* epicGame = nullptr;
    // The listed game must also match an installed Epic observation by executable path. Case is
    // ignored, so "C:\Games\Play.exe" and "c:\games\play.exe" count as the same file.
    if (request.epicGameID) {
        const LauncherGame* game = entry.kind == LauncherKind::epic ? firstGame(scan.games(), *request.epicGameID) : nullptr;
        bool installed = false;
        if (game && !game->opensInLauncher) {
            for (const auto& observation : services.epicScan(workspace, entry).observations)
                if (observation.installed && observation.executable &&
                    lowered(*observation.executable) == lowered(game->executable)) {
                    installed = true;
                    break;
                }
        }
        if (!installed) refuseLaunch("This game is no longer installed in this Epic Games environment.");
        // `installed` can be true only when `game` is not null, so the dereference holds. An idle
        // bottle keeps the pointer for startClient.
        if (services.isActive(bottle)) return forwardEpicGame(context, *game);
        epicGame = game;
    }
    // Read for every kind of launcher, because both forwardClient and startClient take the list.
    const std::vector<BattleNetInstallation> installations = services.battleNetScan(workspace, entry).installations;
    std::optional<BattleNetInstallation> requested;
    if (request.battleNetGameID) {
        const LauncherGame* game =
            entry.kind == LauncherKind::battlenet ? firstGame(scan.games(), *request.battleNetGameID) : nullptr;
        // Finds the installation record behind the listed game. If the entry is of another kind,
        // the game is gone or no path matches, `requested` stays empty and the launch is refused.
        if (game)
            for (const auto& installation : installations)
                if (lowered(installation.executable) == lowered(game->executable)) {
                    requested = installation;
                    break;
                }
        if (!requested) refuseLaunch("Overwatch is no longer installed in this Battle.net environment.");
        if (services.isActive(bottle)) return forwardBattleNetGame(context, *game, installations, *requested);
    }
    // What remains is opening the client, or a game in an idle bottle. Activity is asked afresh at
    // each branch, and startClient asks once more before it changes anything.
    if (services.isActive(bottle)) return forwardClient(context, installations);
    return startClient(context, scan, epicGame, installations, requested);
}

// For requests that do not hold the lock yet. launchGame takes it itself and calls launchBody
// directly.
RunningProcess launchLocked(const LauncherWorkspace& workspace, const LauncherOperationServices& services,
                            const LaunchRequest& request) {
    return workspace.withMutation(
        [&](const WorkspaceLock& lock) { return launchBody(workspace, lock, services, request); });
}

// The starting point for a game run without its client: no arguments and the record's graphics.
// The Wine variable is set for Battle.net entries only, and resolveGameCommand then adds the
// game's choices.
CustomCommandSpec directBaseCommand(const LauncherEntry& entry, const Bottle& bottle, const fs::path& executable) {
    std::map<std::string, std::string> environment;
    if (entry.kind == LauncherKind::battlenet) environment["WINE_SIMULATE_WRITECOPY"] = "1";
    return CustomCommandSpec(bottle.name, executable, {}, std::move(environment), entry.graphics, MoltenVKSelection{},
                             true);
}

// A game that does not go through its launcher, under the lock launchGame holds.
RunningProcess directStart(const LauncherWorkspace& workspace, const WorkspaceLock& lock,
                           const LauncherOperationServices& services,
                           const std::string& gameID, const std::string& launcherID,
                           const CancellationCheck& isCancelled, const LauncherProgress& onProgress) {
    checkCancelled(isCancelled);
    // Entry and games are read again because launchGame chose this route before it had the lock;
    // the game may have been removed or changed in between.
    const LauncherEntry entry = workspace.entry(launcherID);
    const auto games = services.scanInstalledGames(workspace, entry).games;
    const LauncherGame* found = firstGame(games, gameID);
    if (!found) refuseLaunch("This game is no longer in the selected library.");
    // Copied out of the list, so the rest of the function does not depend on a pointer into it.
    const LauncherGame game = *found;
    if (game.opensInLauncher) refuseLaunch("Open " + entry.name + " to play " + game.name + ".");

    const Bottle bottle = workspace.bottle(entry);
    WineRuntime engine = workspace.boundRuntime(bottle);
    const bool legacy = workspace.retainedLegacyRuntime(bottle).has_value();
    workspace.validateManagedFiles(bottle, legacy);
    const fs::path url = workspace.executableURL(game.executable, entry);
    if (!entryExists(url)) refuseLaunch("The game file has moved or was uninstalled. Remove its shortcut and add it again.");
    report(onProgress, "Starting " + game.name + ellipsis);

    // Kept unmodified because it is resolved twice: once to learn the plan, and again after the
    // engine has been prepared.
    const CustomCommandSpec base = directBaseCommand(entry, bottle, url);
    CustomCommandSpec command = services.resolveGameCommand(workspace, game, entry, bottle, base);
    // Done before beginOperation and before any engine work, so an unsuitable renderer is refused
    // with the bottle still as it was.
    services.checkRendererDemand(command.managedLaunchPlan);

    const CancellationCheck test = LauncherWorkspace::cancellationTest(isCancelled, workspace.beginOperation(bottle));
    if (services.isActive(bottle)) {
        // Same rule as in launchBody: a running session that cannot take this plan is reported to
        // the caller and not restarted here.
        if (services.needsThreadContextRestart(workspace, entry, bottle, command.managedLaunchPlan, test, onProgress))
            throw LauncherGameRestartRequired();
        return services.forwardPreparedCommand(engine, command, test);
    }
    const std::optional<LaunchPlan> plan = command.managedLaunchPlan;
    engine = workspace.prepareRuntime(lock, entry, plan ? &*plan : nullptr, test, onProgress);
    BottleThirtyTwoBitHalf::fillIfNeeded(engine, bottle, onProgress, test);
    // Resolved again from `base` now that the engine and its 32-bit half are ready. This second
    // result is the one that runs; the first served the checks and supplied the plan for
    // prepareRuntime.
    command = services.resolveGameCommand(workspace, game, entry, bottle, base);
    return services.run(engine, command, test);
}

} // namespace

// Works out the graphics plan a launch would use, without starting anything. A directly playable
// game yields its own plan; otherwise the launcher's saved choices are applied to a client command
// built just for this purpose. Nullopt means that neither gave a managed plan. Plans are checked
// for renderer demand before they are returned, so callers may also use it purely as a test.
std::optional<LaunchPlan> requestedGraphicsPlan(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                                const Bottle& bottle, const std::optional<std::string>& gameID,
                                                const std::optional<std::string>& installURI,
                                                const LauncherOperationServices& services) {
    if (gameID) {
        const auto games = services.scanInstalledGames(workspace, entry).games;
        const auto game = std::find_if(games.begin(), games.end(), [&](const LauncherGame& candidate) {
            // A game that opens in its launcher is skipped on purpose, as is an unknown id: both
            // fall through to the client's choices, because the client is what will be started.
            return candidate.id == *gameID && !candidate.opensInLauncher;
        });
        if (game != games.end()) {
            LaunchPlan plan = services.gamePlan(workspace, *game, entry, bottle);
            services.checkRendererDemand(plan);
            return plan;
        }
    }
    if (!services.hasSavedChoices(workspace, entry, bottle)) return std::nullopt;
    const fs::path exe = recordExecutable(workspace, entry, "Choose the launcher's executable first.");
    std::optional<CustomCommandSpec> command;
    if (entry.kind == LauncherKind::battlenet) {
        const auto installations = services.battleNetScan(workspace, entry).installations;
        const WineRuntime runtime = workspace.boundRuntime(bottle);
        std::optional<GraphicsStack> overwatchStack;
        // The default stack is asked for only when the executable is the real client and Overwatch
        // is installed. With another executable it stays empty, and battleNetClientCommand
        // refuses.
        if (isBattleNetClient(exe) && hasOverwatch(installations)) overwatchStack = services.overwatchDefaultStack(runtime);
        command = battleNetClientCommand(entry, bottle, exe, overwatchStack, services);
    } else {
        command = services.clientCommand(entry, bottle, exe, installURI);
    }
    const std::optional<LaunchPlan> plan =
        services.applyingGraphics(workspace, *command, entry, bottle).managedLaunchPlan;
    services.checkRendererDemand(plan);
    return plan;
}

RunningProcess openLauncher(const LauncherWorkspace& workspace, const std::string& id,
                            const CancellationCheck& isCancelled, const LauncherProgress& onProgress,
                            const LauncherOperationServices& services) {
    return launchLocked(workspace, services, {id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, isCancelled, onProgress});
}

// Opens the Epic client with an install link, or sends the link to the client if it is already
// running. There is no caller cancellation test, so only the cancel marker can interrupt it.
RunningProcess requestEpicInstallation(const LauncherWorkspace& workspace, const std::string& id,
                                       const std::string& namespace_, const std::string& catalogID,
                                       const std::string& appID, const LauncherProgress& onProgress,
                                       const LauncherOperationServices& services) {
    const std::string installURI = GameInstallRoute::epic(namespace_, catalogID, appID);
    workspace.validateRoot();
    // Checked before the lock is taken, so a wrong environment is refused without waiting for
    // other operations.
    if (workspace.entry(id).kind != LauncherKind::epic) refuseLaunch("Choose the Epic Games environment.");
    return launchLocked(workspace, services, {id, installURI, std::nullopt, std::nullopt, std::nullopt, {}, onProgress});
}

// Sorts the game into one of four routes, trying them in this order: opens in the launcher, Epic
// game with an installed observation, Overwatch through Battle.net, direct start. The sorting
// happens before the lock, and launchBody or directStart confirms it again under the lock.
RunningProcess launchGame(const LauncherWorkspace& workspace, const std::string& gameID, const std::string& launcherID,
                          const CancellationCheck& isCancelled, const LauncherProgress& onProgress,
                          const LauncherOperationServices& services) {
    checkCancelled(isCancelled);
    const LauncherEntry entry = workspace.entry(launcherID);
    const auto games = services.scanInstalledGames(workspace, entry).games;
    LaunchRequest request{launcherID, std::nullopt, std::nullopt, std::nullopt, std::nullopt, isCancelled, onProgress};
    const LauncherGame* game = firstGame(games, gameID);
    // Searches all entries instead of testing `game`, so if two share the id and just the second
    // opens in the launcher, the launcher route is still chosen.
    if (std::any_of(games.begin(), games.end(),
                    [&](const LauncherGame& candidate) { return candidate.id == gameID && candidate.opensInLauncher; })) {
        request.openGameID = gameID;
    } else if (entry.kind == LauncherKind::epic && game) {
        for (const auto& observation : services.epicScan(workspace, entry).observations)
            if (observation.installed && observation.executable &&
                lowered(*observation.executable) == lowered(game->executable)) {
                request.epicGameID = gameID;
                break;
            }
    }
    // Only the Overwatch product is routed through the client. A different Battle.net game matches
    // nothing here and reaches directStart with no id set.
    if (!request.openGameID && !request.epicGameID && game && !game->opensInLauncher) {
        for (const auto& installation : services.battleNetScan(workspace, entry).installations)
            if (installation.product == overwatchProduct && lowered(installation.executable) == lowered(game->executable)) {
                request.battleNetGameID = gameID;
                break;
            }
    }
    // Both branches run inside this single lock; neither takes it again.
    return workspace.withMutation([&](const WorkspaceLock& lock) {
        if (request.openGameID || request.epicGameID || request.battleNetGameID)
            return launchBody(workspace, lock, services, request);
        return directStart(workspace, lock, services, gameID, launcherID, isCancelled, onProgress);
    });
}

bool isRunning(const LauncherWorkspace& workspace, const std::string& id, const LauncherOperationServices& services) {
    return services.isActive(workspace.bottle(workspace.entry(id)));
}

namespace {

// `wineserver -k` ends the clients the server knows. A Wine program still starting (its loader not
// yet connected) is not one of them: it would go on to start a new server and the launcher with
// it, after a stop that said it had stopped everything. Whatever of the bottle outlives the
// server's end is killed by signal; if something still runs after that, the stop says so.
void endWhatOutlivedTheServer(const Bottle& bottle, const LauncherOperationServices& services) {
    if (!services.isActive(bottle)) return;
    services.signalBottleProcesses(bottle);
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the three seconds independent of changes to the system time. Polling
    // every 50 ms allows about sixty tests before the stop is reported as incomplete.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (services.isActive(bottle)) {
        if (Clock::now() >= deadline) refuseLaunch(LauncherWorkspace::stopIncompleteMessage);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// Cancels a launch in progress and ends what runs in the bottle. It takes no workspace lock, since
// a launch may be holding it for its whole duration and would make the stop wait for the very work
// it should interrupt.
void stop(const LauncherWorkspace& workspace, const std::string& id, const LauncherOperationServices& services) {
    const Bottle bottle = workspace.bottle(workspace.entry(id));
    const fs::path marker = LauncherWorkspace::checked(bottle.prefix / LauncherWorkspace::cancelMarkerName, bottle.prefix);
    std::error_code error;
    // The marker needs a folder to live in, and the prefix may not exist yet when the bottle was
    // never finished. An existing folder is not an error.
    fs::create_directories(bottle.prefix, error);
    if (error) throw FileError(bottle.prefix, error.message(), "create");
    // Written before anything is ended, so a launch still preparing can see the cancellation and
    // does not go on to start a new session after the processes have gone.
    writeFileAtomically(marker, "cancelled");
    // Without the metadata file no engine is looked up. The marker is then all this call can
    // contribute, and if the bottle is still active the final test refuses.
    if (entryExists(bottle.metadataURL())) {
        WineRuntime engine;
        try {
            engine = workspace.boundRuntime(bottle);
        } catch (const LauncherWorkspaceError&) {
            // No unverified engine runs; the bottle's processes are ended by signal instead.
            services.signalBottleProcesses(bottle);
            // Rethrown so the caller learns that the engine could not be verified, even though the
            // processes have been signalled. Other exception types pass by without signalling.
            throw;
        }
        // The server is ended first, which takes its known clients with it; only what is left
        // after that is signalled.
        services.killWineserver(engine, bottle);
        endWhatOutlivedTheServer(bottle, services);
        return;
    }
    if (services.isActive(bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
}

// The follow-up to LauncherGameRestartRequired. Everything that can be refused beforehand is
// tested while the old session still runs, so a bad request does not cost the user an open
// launcher.
RunningProcess restartAndLaunchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                    const std::string& launcherID, const CancellationCheck& isCancelled,
                                    const LauncherProgress& onProgress, const LauncherOperationServices& services) {
    checkCancelled(isCancelled);
    const LauncherEntry entry = workspace.entry(launcherID);
    if (!firstGame(services.scanInstalledGames(workspace, entry).games, gameID))
        refuseLaunch("This game is no longer installed.");
    const Bottle bottle = workspace.bottle(entry);
    // Obtained before the stop because waiting for the server needs it; a failed lookup ends the
    // call with the session untouched.
    const WineRuntime engine = workspace.boundRuntime(bottle);
    // The returned plan is dropped. The call is made for its exceptions: a graphics choice the
    // renderer cannot meet is refused here, before anything is stopped.
    requestedGraphicsPlan(workspace, entry, bottle, gameID, std::nullopt, services);
    report(onProgress, "Restarting " + entry.name + ellipsis);
    stop(workspace, entry.id, services);
    // stop returning does not prove that the server has exited, so its end is awaited here, and a
    // timeout is reported without starting the game.
    if (!services.waitForWineserver(engine, bottle, 15)) refuseLaunch("The launcher is still closing. Try Play again in a moment.");
    checkCancelled(isCancelled);
    // Covers processes that are still active, or became so, after the server ended; launching now
    // would forward into that session instead of starting a new one.
    if (services.isActive(bottle)) refuseLaunch(LauncherWorkspace::stopEnvironmentMessage);
    // launchGame scans and sorts the game again and takes the lock itself, so this function must
    // not be called with the lock held.
    return launchGame(workspace, gameID, launcherID, isCancelled, onProgress, services);
}

} // namespace kw

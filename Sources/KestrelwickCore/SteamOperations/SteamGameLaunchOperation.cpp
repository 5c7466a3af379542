// The Steam game launch: the request's checks, the first half (profile, plan, routing, engine
// variant, recipes, receipt), the second half (engine session, keyboard layout, hand-off) and the
// watch that gives the keyboard layout back once the game has ended.

#include "SteamOperations/SteamLaunchOperation.hpp"

#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "Steam/SteamInstaller.hpp"

#include <algorithm>

namespace kw {
namespace {

constexpr const char* gameLaunchNoKillLine = "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only";
constexpr auto gameWatchStartLimit = std::chrono::seconds(300);
constexpr auto gameWatchHardLimit = std::chrono::seconds(86400);
constexpr auto gameWatchInterval = std::chrono::seconds(1);

std::string joinedLaunchItems(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += separator;
        text += items[index];
    }
    return text;
}

// "C:\\Games\\Bin\\game.exe" -> "game.exe"; the text itself when nothing is left.
std::string launchExecutableFileName(const std::string& executable) {
    // Empty pieces are skipped, so a trailing separator does not matter: "C:\Bin\" gives "Bin". A
    // text of separators alone leaves `last` empty and comes back unchanged.
    std::string path = executable;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? executable : last;
}

// The launch's working values, handed from step to step and across the port's answers.
struct SteamGameLaunchTask : std::enable_shared_from_this<SteamGameLaunchTask> {
    using Clock = std::chrono::steady_clock;
    using Environment = SteamLaunchServices::Environment;

    // These four are set by launchSteamGame before check runs; the phases read them and do not
    // replace them.
    SteamGameLaunchRequest request;
    std::shared_ptr<SteamLaunchServices> services;
    std::shared_ptr<SteamLaunchPort> port;
    SteamLaunchServices::LineHandler log;

    // Results of firstHalf and planAndPrepare. They are members, not locals, because a phase may
    // return while the port still waits for the user's answer, and the next phase picks them up
    // from here.
    WineRuntime located;
    std::optional<WineRuntime> recorded;
    CompatProfile profile;
    LaunchPlan plan;
    WineRuntime selected;
    SyncMode sync = SyncMode::automatic;
    std::vector<std::string> clientArgs;
    std::vector<std::string> gameArgs;
    Environment steamEnvironment;
    Environment gameEnvironment;
    std::optional<GraphicsExecutableRoutingPlan> routing;
    // Set in planAndPrepare for a plan with a game role, and by its fallback for one without.
    // start reads it without a check, so it must be filled on every path that leads there.
    std::optional<GraphicsStackSessionPlan> sessionPlan;
    std::optional<GraphicsStack> clientOverride;

    WineRuntime sessionRuntime;
    // Has a value only when the game is started directly beside Steam; otherwise the game shares
    // sessionRuntime.
    std::optional<WineRuntime> gameRuntime;
    Environment steamSessionEnvironment;
    std::filesystem::path processLog;
    uint64_t processLogOffset = 0;
    // A layout this launch selected and has not given back yet.
    bool layoutHeld = false;

    // Each phase ends the launch with its error when it throws.
    void run(void (SteamGameLaunchTask::*phase)());
    void check();
    void firstHalf();
    void planAndPrepare();
    void start();
    void fail(std::exception_ptr error);
    void watch(Clock::time_point startDeadline, Clock::time_point hardDeadline, bool seen);
    void giveLayoutBack();
};

// The phases are entered from the port's callbacks, so what they throw is caught here and reported
// through fail instead of passing into the port. A phase called directly by another, such as
// planAndPrepare from firstHalf, is covered by the run around its caller.
void SteamGameLaunchTask::run(void (SteamGameLaunchTask::*phase)()) {
    try {
        (this->*phase)();
    } catch (...) {
        fail(std::current_exception());
    }
}

void SteamGameLaunchTask::giveLayoutBack() {
    if (!layoutHeld) return;
    // Cleared before the port is called, so a second call does not restore the layout twice. When
    // this launch selected no layout the flag was never set, and the user's layout is left alone.
    layoutHeld = false;
    port->restoreKeyboardLayout();
}

void SteamGameLaunchTask::fail(std::exception_ptr error) {
    // The user's layout comes back before the error shows.
    giveLayoutBack();
    // This is the launch's final report, so a callback that calls fail must return straight after
    // it and start no further phase.
    port->finished({SteamLaunchOutcome::Kind::failed, std::move(error)});
}

// Goes from the cheap refusals to the one that needs the user: Steam's presence, the app ID, then
// the input permission. The port hears `accepted` only after all three have passed; a later
// failure reaches it through fail.
void SteamGameLaunchTask::check() {
    if (!steamInstalledOrRefused(*services, request.bottle, *port)) return;
    // An ID of 0 or below ends as ignored, with no error attached and before any permission is
    // asked for.
    if (request.appID < 1) {
        port->finished({SteamLaunchOutcome::Kind::ignored, nullptr});
        return;
    }
    // The callback holds the task through `self`. launchSteamGame drops its own pointer when it
    // returns, so without this the task would be gone before a later answer arrives.
    port->askInputMonitoring([self = shared_from_this()](bool granted) {
        if (!granted) {
            self->port->finished({SteamLaunchOutcome::Kind::refused,
                                  std::make_exception_ptr(SteamLaunchError::inputMonitoringPermissionRequired())});
            return;
        }
        self->port->accepted();
        self->run(&SteamGameLaunchTask::firstHalf);
    });
}

// Settles which runtime and which profile the launch works with, then goes on to planAndPrepare,
// either directly or from the microphone answer.
void SteamGameLaunchTask::firstHalf() {
    if (services->diagnosticNoKill()) log(gameLaunchNoKillLine);
    const Bottle& bottle = request.bottle;
    const int64_t appID = request.appID;
    auto runtime = services->locateRuntime();
    if (!runtime) throw SteamLaunchError::engineMissing();
    located = *runtime;
    recorded = services->recordedRuntime(located, bottle);
    // Without a record there is no telling which Wine runtime owns a running client, so the launch
    // stops. With no client running, a missing record is fine: selectRuntime is then handed an
    // empty `recorded`.
    if (!recorded && services->isClientRunning(bottle)) {
        throw SteamLaunchError::unsupportedGame("This running Steam session has no recorded Wine owner. Quit Steam, "
                                                "then launch it once through Halvorn before starting a game.");
    }

    // A profile found for the app wins. Otherwise one is made from the game's title, its folder
    // and whether GPTK was imported; a game absent from the installed list goes by its number, so
    // ID 1000 becomes "App 1000".
    if (auto found = services->findProfile(appID)) {
        profile = *found;
    } else {
        std::string title = "App " + std::to_string(appID);
        for (const auto& game : services->installedGames(bottle)) {
            if (game.appID == appID) {
                title = game.title;
                break;
            }
        }
        const bool gptk = services->gptkImported();
        profile = services->automaticProfile(appID, title, services->gameRoot(appID, bottle), gptk);
        std::string stack = "?";
        std::vector<std::string> routed;
        if (profile.compatibilityScheme) {
            stack = toString(profile.compatibilityScheme->graphicsStack);
            for (const auto& rule : profile.compatibilityScheme->executableRules) {
                if (rule.role != LaunchRole::steamClient) routed.push_back(rule.executable);
            }
        }
        log("Universal profile: stack=" + stack + " routed=" + joinedLaunchItems(routed, ","));
    }
    log("Using profile: " + profile.title + " [" + toString(profile.status) + "]");

    // Comes before the microphone request, so the user is not asked for access on behalf of a game
    // that is refused anyway.
    if (profile.status == CompatProfile::Status::unsupportedAnticheat) {
        std::string message = profile.title + " can't run locally: its anti-cheat blocks translated environments.";
        if (profile.fallback) message += " Try cloud streaming instead (" + *profile.fallback + ").";
        throw SteamLaunchError::unsupportedGame(message);
    }

    if (profile.requiresMicrophone.value_or(false)) {
        log("Preflight: requesting macOS microphone access for multiplayer voice chat");
        // The answer may come after firstHalf has returned and its try block is gone, so the next
        // phase is started through run again. A refusal goes to fail for the same reason: a throw
        // from here would not reach run.
        port->askMicrophone([self = shared_from_this()](bool granted) {
            if (!granted) {
                self->fail(std::make_exception_ptr(SteamLaunchError::microphonePermissionDenied()));
                return;
            }
            self->log("Preflight: microphone access authorized");
            self->run(&SteamGameLaunchTask::planAndPrepare);
        });
        return;
    }
    planAndPrepare();
}

// Turns the profile into a plan, chooses and prepares the runtime, builds the Steam and game
// environments and brings up the engine session. It ends in start, or in the keyboard request that
// leads there. The order matters: `selected` and both environments are replaced on the way, and
// later steps rely on the newest ones.
void SteamGameLaunchTask::planAndPrepare() {
    const Bottle& bottle = request.bottle;
    clientOverride = services->mainSteamOverride();
    plan = services->resolvePlan(profile, request.userOverride);

    // Either role may be missing from a plan. Each use below then falls back to the plan's scheme,
    // the profile's own fields or an empty environment.
    auto steamRole = plan.rolePlan(LaunchRole::steamClient);
    auto gameRole = plan.rolePlan(LaunchRole::game);
    const RuntimePreference preference = steamRole ? steamRole->runtime : plan.effectiveScheme.runtime;
    selected = services->selectRuntime(preference, recorded, services->runtimeCandidates());
    // These checks come before the variant and the recipes are prepared, so a plan refused here
    // has had neither applied.
    services->validateMainSteamOverride(selected, bottle);
    services->validateD3DMetalSelection(plan, bottle);
    if (auto blocker = services->executionBlocker(plan, selected)) throw SteamLaunchError::unsupportedGame(*blocker);

    sync = plan.sessionSyncMode();
    gameArgs = gameRole ? gameRole->arguments : profile.launchArgs.get();
    clientArgs = steamRole ? steamRole->arguments : profile.steamClientArgs.get();
    steamEnvironment = steamRole ? steamRole->wineEnvironment() : Environment{};

    if (gameRole) {
        gameEnvironment = gameRole->wineEnvironment();
        std::optional<std::string> clientExecutable;
        // Only with a main Steam override does steam.exe take part in the routes; the plan's roles
        // are likewise passed to the session plan only in that case.
        if (clientOverride) clientExecutable = "steam.exe";
        routing = services->deriveRoutes(plan, gameRole->graphicsStack, clientExecutable);
        auto routeExecutables = services->loaderRouteExecutables(plan, *routing, clientExecutable);
        sessionPlan = services->resolveSessionPlan(gameRole->graphicsStack, gameRole->moltenVK, routeExecutables,
                                                   clientOverride ? plan.roles : std::vector<LaunchRolePlan>{});
        steamEnvironment = GraphicsExecutableRouter::sanitizingSessionEnvironment(steamEnvironment);
        // The session plan is applied first and the result sanitized after it, so the variables
        // the plan adds go through the sanitizer too.
        gameEnvironment =
            GraphicsExecutableRouter::sanitizingSessionEnvironment(sessionPlan->applying(gameEnvironment));
    }

    // A weak pointer, so services that hold on to this check do not keep the port alive. Once the
    // port is gone the check answers "not cancelled".
    auto weakPort = std::weak_ptr<SteamLaunchPort>(port);
    auto cancelled = [weakPort] {
        auto held = weakPort.lock();
        return held && held->isCancelled();
    };
    // From here `selected` is the prepared variant: the receipt, the runtime binding, the engine
    // request and a direct game start all use this one.
    selected = services->prepareMainSteamVariant(selected, bottle, plan, cancelled, log);
    auto preparations = services->prepareLauncherRecipes(profile, bottle, log);
    if (std::find(preparations.begin(), preparations.end(), SteamLaunchServices::RecipeAction::deferred) !=
        preparations.end()) {
        log("Launcher compatibility: a newly installed helper may require one restart before its curated recipe can "
            "be applied.");
    }
    log(std::string("Resolved plan: strategy=") +
        (plan.strategy == GameLaunchStrategy::directWithSteam ? "direct-with-steam" : "steam-applaunch") +
        " game=" + (gameRole ? toString(gameRole->graphicsStack) : std::string("unknown")) +
        " steam=" + (steamRole ? toString(steamRole->graphicsStack) : std::string("unknown")));
    // The receipt serves diagnostics alone, so a standard exception while writing it is logged and
    // the launch goes on.
    try {
        if (auto receipt = services->writeLaunchReceipt(profile, plan, selected, preparations)) {
            log("Diagnostics: wrote sanitized launch receipt " + receipt->filename().string());
        }
    } catch (const std::exception& error) {
        log(std::string("Diagnostics warning: could not write sanitized launch receipt (") + error.what() + ")");
    }
    for (const auto& note : profile.notes) log("note: " + note.str());

    // --- Engine session ---
    if (!sessionPlan) {
        // Reached when the plan has no game role. The WineD3D session plan made here fills the gap
        // for the engine request and for start; `routing` stays empty.
        sessionPlan = services->resolveSessionPlan(GraphicsStack::wineD3D, MoltenVKSelection::automatic(), {}, {});
        gameEnvironment = sessionPlan->applying(gameEnvironment);
    }
    // Asked after the launcher recipes have run, so it judges the bottle as they left it.
    if (auto blocker = services->dependencyBlocker(plan, bottle)) throw SteamLaunchError::unsupportedGame(*blocker);

    const std::string gameStack = gameRole ? toString(gameRole->graphicsStack) : profile.graphicsBackend;
    const std::string steamStack = steamRole ? toString(steamRole->graphicsStack) : gameStack;
    const bool direct = plan.strategy == GameLaunchStrategy::directWithSteam;
    // In a direct start Steam keeps its own environment, since the game is given a separate one.
    // Otherwise both live in one session, so the game's environment is worked into Steam's, or
    // used as it is when the plan has no Steam role.
    if (direct) {
        steamSessionEnvironment = steamEnvironment;
    } else if (steamRole) {
        steamSessionEnvironment = steamRole->steamSessionEnvironment(gameEnvironment);
    } else {
        steamSessionEnvironment = gameEnvironment;
    }
    std::map<std::string, std::string> windowsVersionRoutes;
    for (const auto& role : plan.roles) {
        if (role.role == LaunchRole::steamClient || !role.executable) continue;
        // Keyed by the bare file name, so roles for "C:\A\run.exe" and "C:\B\run.exe" share the
        // key "run.exe" and the later role's Windows version is kept.
        windowsVersionRoutes.insert_or_assign(launchExecutableFileName(*role.executable),
                                              toString(role.windowsVersion));
    }
    const std::string& title = profile.title;

    try {
        services->validateBackendAvailable(gameStack, title, selected);
        services->bindRuntime(located, selected, bottle);
        services->applyMouseCapture(selected, bottle, log);
        EngineSwitcher::EngineSessionRequest engineRequest{
            .backend = steamStack,
            .title = title,
            .managedRuntime = selected,
            .bottle = bottle,
            .steamEnvironment = steamSessionEnvironment,
            .sessionSynchronization = sync,
            .graphicsSessionPlan = sessionPlan,
            .graphicsRoutingPlan = routing,
            .windowsVersionRoutes = windowsVersionRoutes,
            .onLine = log,
            .isCancelled = cancelled,
        };
        sessionRuntime = services->ensureEngine(engineRequest);
    } catch (const EngineSwitcher::SwitchError& error) {
        // Only a SwitchError is reworded as an unsupported game, with a stock sentence when it has
        // no text. Anything else thrown in the block travels on to run unchanged.
        std::string description = error.description();
        throw SteamLaunchError::unsupportedGame(description.empty() ? "Engine switch failed." : description);
    }

    // The session may come back with a different runtime from the one selected for the game, so
    // the pair is validated before the two are used side by side.
    if (direct) {
        gameRuntime = selected;
        services->validateSplitRuntime(sessionRuntime, *gameRuntime, title);
        log("Engine: Steam=" + steamStack + ", game=" + gameStack + " direct (" +
            gameRuntime->binDirectory.filename().string() + ")");
    } else {
        log("Engine: Steam=" + steamStack + ", game=" + gameStack + " in one validated session");
    }

    processLog = SteamInstaller::steamExe(bottle).parent_path() / "logs" / "gameprocess_log.txt";
    // Taken before the game starts, so the watch skips what earlier games wrote: with 4096 bytes
    // already in the log, reading begins at offset 4096. Measured after the launch, it could miss
    // the game's first lines.
    processLogOffset = services->fileSize(processLog);

    if (plan.effectiveScheme.keyboardInputMode == KeyboardInputMode::usPhysical) {
        // The layout is switched as the last step before start, so no earlier failure has a layout
        // to give back.
        port->selectUSKeyboardLayout([self = shared_from_this()](SteamKeyboardLayoutAnswer answer) {
            if (answer.error) {
                self->fail(answer.error);
                return;
            }
            // Set before start runs, so that fail can restore the layout if the launch throws. It
            // stays false when the U.S. layout was already active, and then neither a restore nor
            // a watch follows.
            self->layoutHeld = answer.selected;
            self->log(answer.selected ? "Input: selected the U.S. physical keyboard layout for reliable game key "
                                        "codes; the previous layout will return when the game exits."
                                      : "Input: U.S. physical keyboard layout already active.");
            self->run(&SteamGameLaunchTask::start);
        });
        return;
    }
    start();
}

// Gathers everything the earlier phases settled into one request and hands it to the launcher. If
// that throws, run passes the error to fail, which still owns the layout at that point.
void SteamGameLaunchTask::start() {
    auto gameRole = plan.rolePlan(LaunchRole::game);
    SteamLauncher::GameLaunch launch;
    launch.appID = request.appID;
    launch.runtime = sessionRuntime;
    launch.bottle = request.bottle;
    launch.clientArgs = clientArgs;
    launch.gameArgs = gameArgs;
    launch.steamEnvironment = steamSessionEnvironment;
    launch.gameEnvironment = gameEnvironment;
    launch.trustedLibraryPaths = sessionPlan->trustedLibraryPaths;
    launch.trustedEnvironment = sessionPlan->trustedEnvironment;
    launch.sessionSynchronization = sync;
    launch.gameRuntime = gameRuntime;
    if (plan.strategy == GameLaunchStrategy::directWithSteam) {
        // The game role's executable comes first and the profile's second. For a launch through
        // Steam this whole block is skipped and no direct executable is set.
        launch.directExe =
            (gameRole && gameRole->executable) ? gameRole->executable : std::optional<std::string>(profile.directExe);
        if (gameRole) launch.directWorkingDirectory = gameRole->workingDirectory;
    }
    for (const auto& role : plan.roles) {
        // The client's own services are left out; those of the other roles are appended in plan
        // order, and repeated ones are kept.
        if (role.role == LaunchRole::steamClient) continue;
        launch.requiredServices.insert(launch.requiredServices.end(), role.requiredServices.begin(),
                                       role.requiredServices.end());
    }
    for (const auto& role : plan.roles) {
        // The first role with a readiness condition supplies both the executable and the
        // condition, and later ones are not looked at. Here the Steam client's role counts as
        // well.
        if (role.prelaunchReadiness) {
            launch.prelaunchExecutable = role.executable;
            launch.prelaunchReadiness = role.prelaunchReadiness;
            break;
        }
    }
    launch.steamOverlayEnabled = profile.steamOverlayEnabled;
    launch.configDrops = profile.configDrops.value_or(std::vector<CompatProfile::ConfigDrop>{});
    launch.onLine = log;
    // Holds the port strongly, unlike the cancel check below, so the exit can still be reported
    // after the launch itself is over. The exit code is not passed on.
    launch.onExit = [port = port](int32_t) { port->processExited(); };
    launch.isCancelled = [weakPort = std::weak_ptr<SteamLaunchPort>(port)] {
        auto held = weakPort.lock();
        return held && held->isCancelled();
    };
    services->launchGame(launch);

    // Placed after launchGame, so a failed launch gets no watch. Both deadlines count from the
    // same moment, and the callback keeps the task alive for as long as the watch runs.
    if (layoutHeld) {
        // From here the watch owns the selected layout.
        const auto now = port->now();
        port->after(std::chrono::milliseconds(0), [self = shared_from_this(), now] {
            self->watch(now + gameWatchStartLimit, now + gameWatchHardLimit, false);
        });
    }
    // Reports the start, not the end of the game. A watch goes on after this and gives the layout
    // back without a second report.
    port->finished({SteamLaunchOutcome::Kind::started, nullptr});
}

// Follows Steam's game-process log once a second from the launch's offset and gives the layout
// back when the game has ended, 300 s pass without a sign of it, or a day passes.
void SteamGameLaunchTask::watch(Clock::time_point startDeadline, Clock::time_point hardDeadline, bool seen) {
    const auto now = port->now();
    // Checked before the log is read, so the layout goes back after a day even if the game still
    // runs.
    if (now >= hardDeadline) return giveLayoutBack();
    bool readable = false;
    SteamGameProcessSnapshot snapshot;
    try {
        snapshot = services->readGameProcessLog(processLog, processLogOffset, request.appID);
        readable = true;
    } catch (const std::exception&) {
    }
    // Until something is seen, a snapshot counts only if it names an executable, so an end state
    // without one is not taken for this game's end. After that, any readable snapshot is judged by
    // its state alone.
    if (readable && (snapshot.launcherExecutable || snapshot.gameExecutable || seen)) {
        if (snapshot.state == SteamGameProcessState::exited || snapshot.state == SteamGameProcessState::failed) {
            return giveLayoutBack();
        }
        // Once set, the start deadline no longer applies: a game first seen after 40 seconds is
        // still watched at second 301. A log that cannot be read leaves the flag as it was.
        seen = true;
    } else if (!readable && seen) {
        // A pass without news.
    } else if (now >= startDeadline) {
        // Reached only while the game has not been seen, whether the log was readable or not.
        return giveLayoutBack();
    }
    // The next pass is booked only when this one did not end the watch, and its state travels as
    // arguments. Dropping the last callback also lets go of the task.
    port->after(gameWatchInterval, [self = shared_from_this(), startDeadline, hardDeadline, seen] {
        self->watch(startDeadline, hardDeadline, seen);
    });
}

}  // namespace

void launchSteamGame(const SteamGameLaunchRequest& request, std::shared_ptr<SteamLaunchServices> services,
                     std::shared_ptr<SteamLaunchPort> port) {
    // The task must be owned by a shared pointer before check runs, because shared_from_this
    // throws on an object that has no such owner.
    auto task = std::make_shared<SteamGameLaunchTask>();
    task->request = request;
    task->services = std::move(services);
    task->port = std::move(port);
    // Captures the port and not the task: a task held by its own log handler would never be freed.
    // The port is read from the task because the parameter was moved from above.
    task->log = [port = task->port](const std::string& line) { port->line(line); };
    task->check();
}

}  // namespace kw

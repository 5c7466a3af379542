// The Steam game launch: the request on the GUI thread, the launch task on the worker (planning,
// engine session, start), its outcome, the timed stage clear and the keyboard watcher.

#include "State/AppState.hpp"

#include "Foundation/UUID.hpp"
#include "State/ErrorText.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "State/UIError.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "Steam/SteamInstaller.hpp"

#include <algorithm>

namespace kw::app {
namespace {

constexpr const char* noKillLine = "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only";
// Shown once the start call has returned, and left standing until scheduleStageClear removes it or
// a newer launch replaces it.
constexpr const char* successStage = "Preparing the game — compiling shaders. The first run can take a few minutes…";

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += separator;
        text += items[index];
    }
    return text;
}

// "C:\\Games\\Bin\\game.exe" -> "game.exe"; the text itself when nothing is left.
std::string executableFileName(const std::string& executable) {
    std::string path = executable;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Empty pieces are skipped, so a trailing separator does not erase the name: "Games\Bin\"
        // gives "Bin". A text of separators alone leaves last empty and comes back unchanged.
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? executable : last;
}

}  // namespace

// The launch's working values, handed from step to step and between threads.
struct AppState::LaunchTask {
    int64_t appID = 0;
    CompatibilityUserOverride userOverride;
    std::function<void(const std::string&)> log;
    std::shared_ptr<LaunchServices> services;
    std::shared_ptr<HostServices> host;
    // Weak, since the task may outlive the AppState; check it on the GUI thread before use.
    QPointer<AppState> state;
    // The task does not own these three. They are used without asking state first, so what they
    // point to must outlive the task.
    Executor* gui = nullptr;
    Executor* worker = nullptr;
    GameKeyboardLayout* keyboard = nullptr;

    Bottle bottle;
    // The runtimes differ by stage: located is what locateRuntime finds, recorded the one noted
    // for this bottle, and selected the choice made for the plan, which prepareMainSteamVariant
    // may replace.
    WineRuntime located;
    std::optional<WineRuntime> recorded;
    CompatProfile profile;
    LaunchPlan plan;
    WineRuntime selected;
    SyncMode sync = SyncMode::automatic;
    std::vector<std::string> clientArgs;
    std::vector<std::string> gameArgs;
    LaunchServices::Environment steamEnvironment;
    LaunchServices::Environment gameEnvironment;
    std::optional<GraphicsExecutableRoutingPlan> routing;
    std::optional<GraphicsStackSessionPlan> sessionPlan;
    std::optional<GraphicsStack> clientOverride;

    // sessionRuntime is what ensureEngine returns and the one Steam is started with. gameRuntime
    // is set for the direct strategy alone.
    WineRuntime sessionRuntime;
    std::optional<WineRuntime> gameRuntime;
    LaunchServices::Environment steamSessionEnvironment;
    std::filesystem::path processLog;
    uint64_t processLogOffset = 0;
    // Empty when no layout was switched. It is set on the GUI thread before start is posted to the
    // worker, and whoever holds it must see that end is called once.
    std::optional<GameKeyboardLayout::Lease> lease;

    // Each phase runs on the worker; a thrown error ends the launch with its sentence.
    void run(void (LaunchTask::*phase)(const std::shared_ptr<LaunchTask>&), const std::shared_ptr<LaunchTask>& self);
    // The phases run in this order. firstHalf may leave the worker for the microphone question and
    // planAndPrepare for the keyboard switch; in both cases the next phase is posted back through
    // run, so its exceptions are caught as well.
    void firstHalf(const std::shared_ptr<LaunchTask>& self);
    void planAndPrepare(const std::shared_ptr<LaunchTask>& self);
    void start(const std::shared_ptr<LaunchTask>& self);
    void fail(std::string message);
    static void watchGame(std::shared_ptr<LaunchTask> task, Executor::Clock::time_point startDeadline,
                          Executor::Clock::time_point hardDeadline, bool seen);
};

// Runs on the GUI thread. A launch refused because of another operation or an app ID below 1
// returns silently, while a missing Steam or a missing permission sets launchError. Nothing is
// marked as launching until these checks have passed.
void AppState::launchGame(int64_t appID) {
    if (launch_.isLaunching || steam_.isStoppingSteam || launch_.isRemovingLauncher || resetRunning_) return;
    const Bottle bottle = mainBottle();
    if (!services_.launch->isSteamInstalled(bottle)) {
        updateLaunch([](LaunchState& s) { s.launchError = "Install Steam from Add launcher first."; });
        return;
    }
    if (appID < 1) return;
    if (!inputMonitoringGranted()) {
        updateLaunch([](LaunchState& s) { s.launchError = UIError::inputMonitoringPermissionRequired().description(); });
        return;
    }

    auto task = std::make_shared<LaunchTask>();
    task->appID = appID;
    // Taken here, on the GUI thread, so the worker plans with a fixed copy and need not read
    // AppState.
    task->userOverride = compatibilityOverride(appID);
    lastGameAppID_ = appID;
    lastLaunchWasEpic_ = false;
    updateLaunch([&](LaunchState& s) {
        s.isLaunching = true;
        s.launchError.reset();
        s.launchingAppID = appID;
        s.launchStage = "Preparing the engine…";
    });
    // Voids the clear timer of an earlier launch, which would otherwise remove this launch's stage
    // and app ID.
    newStageToken();

    task->log = logSink();
    task->services = services_.launch;
    task->host = services_.host;
    task->state = self();
    task->gui = &gui_;
    task->worker = &worker_;
    task->keyboard = &keyboard_;
    task->bottle = bottle;
    if (task->services->diagnosticNoKill()) task->log(noKillLine);
    // The closure shares ownership of the task, and each later hop passes it on; the task lives as
    // long as some step still holds it.
    worker_.post([task] { task->run(&LaunchTask::firstHalf, task); });
}

// Turns an exception of a phase into the launch error. It covers just the synchronous part:
// closures that a phase posts run after this try has ended and need their own handling.
void AppState::LaunchTask::run(void (LaunchTask::*phase)(const std::shared_ptr<LaunchTask>&),
                               const std::shared_ptr<LaunchTask>& self) {
    try {
        (this->*phase)(self);
    } catch (...) {
        fail(errorText(std::current_exception()));
    }
}

void AppState::LaunchTask::fail(std::string message) {
    auto keyboardLayout = keyboard;
    // The lease is copied out and cleared at once, so the task keeps nothing that could be ended a
    // second time. fail can be called from the worker or from the GUI thread.
    auto heldLease = lease;
    lease.reset();
    QPointer<AppState> weak = state;
    gui->post([weak, keyboardLayout, heldLease, message = std::move(message)] {
        // The user's layout comes back before the error shows.
        if (heldLease) keyboardLayout->end(*heldLease);
        if (!weak) return;
        weak->updateLaunch([&](LaunchState& s) {
            s.isLaunching = false;
            s.launchError = message;
            s.launchStage.reset();
            s.launchingAppID.reset();
        });
    });
}

void AppState::LaunchTask::firstHalf(const std::shared_ptr<LaunchTask>& self) {
    auto runtime = services->locateRuntime();
    if (!runtime) throw UIError::engineMissing();
    located = *runtime;
    recorded = services->recordedRuntime(located, bottle);
    // A running client whose Wine is not on record cannot be matched to a runtime, so the launch
    // stops. With no client running, a missing record is fine and selectRuntime gets an empty
    // value.
    if (!recorded && services->isClientRunning(bottle)) {
        throw UIError::unsupportedGame("This running Steam session has no recorded Wine owner. Quit Steam, then launch "
                                       "it once through Halvorn before starting a game.");
    }

    if (auto found = services->findProfile(appID)) {
        profile = *found;
    } else {
        // The title for a game not found among the installed ones, such as "App 42" for ID 42.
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
        // Collected for the log line; the real routes are derived later from the plan.
        std::vector<std::string> routed;
        if (profile.compatibilityScheme) {
            stack = toString(profile.compatibilityScheme->graphicsStack);
            for (const auto& rule : profile.compatibilityScheme->executableRules) {
                if (rule.role != LaunchRole::steamClient) routed.push_back(rule.executable);
            }
        }
        log("Universal profile: stack=" + stack + " routed=" + joined(routed, ","));
    }
    log("Using profile: " + profile.title + " [" + toString(profile.status) + "]");

    // Refused before the microphone question and before any engine work, so a game that cannot run
    // leaves the session alone.
    if (profile.status == CompatProfile::Status::unsupportedAnticheat) {
        std::string message = profile.title + " can't run locally: its anti-cheat blocks translated environments.";
        if (profile.fallback) message += " Try cloud streaming instead (" + *profile.fallback + ").";
        throw UIError::unsupportedGame(message);
    }

    if (profile.requiresMicrophone.value_or(false)) {
        log("Preflight: requesting macOS microphone access for multiplayer voice chat");
        // The question is asked on the GUI thread; its answer comes back on any thread.
        gui->post([self] {
            // The reply may come on any thread, so it goes to the worker first. The worker stays
            // free while the user decides.
            auto answer = [self](bool granted) {
                self->worker->post([self, granted] {
                    if (!granted) {
                        self->fail(UIError::microphonePermissionDenied().description());
                        return;
                    }
                    self->log("Preflight: microphone access authorized");
                    // Through run, since the try around firstHalf has long ended when the answer
                    // arrives.
                    self->run(&LaunchTask::planAndPrepare, self);
                });
            };
            switch (self->host->microphoneAuthorization()) {
            case HostServices::MicrophoneAuthorization::authorized: answer(true); break;
            case HostServices::MicrophoneAuthorization::notDetermined:
                self->host->activateApplication();
                self->host->requestMicrophoneAccess(answer);
                break;
            // An authorization that is neither granted nor still open counts as refused, without
            // asking again.
            default: answer(false); break;
            }
        });
        // The answer carries the launch on; going further here would run planAndPrepare a second
        // time.
        return;
    }
    planAndPrepare(self);
}

void AppState::LaunchTask::planAndPrepare(const std::shared_ptr<LaunchTask>& self) {
    clientOverride = services->mainSteamOverride();
    plan = services->resolvePlan(profile, userOverride);

    auto steamRole = plan.rolePlan(LaunchRole::steamClient);
    auto gameRole = plan.rolePlan(LaunchRole::game);
    // Steam's role decides the runtime when the plan has one, because the client and the session
    // start with it; otherwise the scheme's general preference applies.
    const RuntimePreference preference = steamRole ? steamRole->runtime : plan.effectiveScheme.runtime;
    selected = services->selectRuntime(preference, recorded, services->runtimeCandidates());
    services->validateMainSteamOverride(selected, bottle);
    services->validateD3DMetalSelection(plan, bottle);
    // A blocker is a finished sentence for the user and ends the launch before anything is
    // prepared.
    if (auto blocker = services->executionBlocker(plan, selected)) throw UIError::unsupportedGame(*blocker);

    sync = plan.sessionSyncMode();
    // A plan without the role falls back to the profile's own arguments; a role with an empty list
    // keeps it empty.
    gameArgs = gameRole ? gameRole->arguments : profile.launchArgs;
    clientArgs = steamRole ? steamRole->arguments : profile.steamClientArgs;
    steamEnvironment = steamRole ? steamRole->wineEnvironment() : LaunchServices::Environment{};

    if (gameRole) {
        gameEnvironment = gameRole->wineEnvironment();
        std::optional<std::string> clientExecutable;
        // Steam's executable enters the routes only under a main Steam override. The same
        // condition decides below whether the plan's roles are handed to resolveSessionPlan.
        if (clientOverride) clientExecutable = "steam.exe";
        routing = services->deriveRoutes(plan, gameRole->graphicsStack, clientExecutable);
        auto routeExecutables = services->loaderRouteExecutables(plan, *routing, clientExecutable);
        sessionPlan = services->resolveSessionPlan(gameRole->graphicsStack, gameRole->moltenVK, routeExecutables,
                                                   clientOverride ? plan.roles : std::vector<LaunchRolePlan>{});
        steamEnvironment = GraphicsExecutableRouter::sanitizingSessionEnvironment(steamEnvironment);
        // The session plan is applied first and the result sanitized after, so what the plan adds
        // passes the same filter. The plan's trusted values travel apart from this, in the fields
        // that start copies.
        gameEnvironment =
            GraphicsExecutableRouter::sanitizingSessionEnvironment(sessionPlan->applying(gameEnvironment));
    }

    // Preparation takes a cancel test, but a launch has no cancel, so the answer is constantly no.
    auto cancelled = [] { return false; };
    // The returned runtime replaces the selection, so this must come before the receipt, the
    // binding and the engine request, which all read selected.
    selected = services->prepareMainSteamVariant(selected, bottle, plan, cancelled, log);
    auto preparations = services->prepareLauncherRecipes(profile, bottle, log);
    // A deferred recipe is worth a log line but does not stop the launch.
    if (std::find(preparations.begin(), preparations.end(), LaunchServices::RecipeAction::deferred) !=
        preparations.end()) {
        log("Launcher compatibility: a newly installed helper may require one restart before its curated recipe can "
            "be applied.");
    }
    log(std::string("Resolved plan: strategy=") +
        (plan.strategy == GameLaunchStrategy::directWithSteam ? "direct-with-steam" : "steam-applaunch") +
        " game=" + (gameRole ? toString(gameRole->graphicsStack) : std::string("unknown")) +
        " steam=" + (steamRole ? toString(steamRole->graphicsStack) : std::string("unknown")));
    // The receipt is a diagnostic aid: failing to write it is logged and the launch goes on.
    try {
        if (auto receipt = services->writeLaunchReceipt(profile, plan, selected, preparations)) {
            log("Diagnostics: wrote sanitized launch receipt " + receipt->filename().string());
        }
    } catch (const std::exception&) {
        log("Diagnostics warning: could not write sanitized launch receipt (" + errorText(std::current_exception()) + ")");
    }
    for (const auto& note : profile.notes) log("note: " + note);

    // --- Engine session ---
    if (!sessionPlan) {
        sessionPlan = services->resolveSessionPlan(GraphicsStack::wineD3D, MoltenVKSelection::automatic(), {}, {});
        gameEnvironment = sessionPlan->applying(gameEnvironment);
    }
    if (auto blocker = services->dependencyBlocker(plan, bottle)) throw UIError::unsupportedGame(*blocker);

    const std::string gameStack = gameRole ? toString(gameRole->graphicsStack) : profile.graphicsBackend;
    const std::string steamStack = steamRole ? toString(steamRole->graphicsStack) : gameStack;
    const bool direct = plan.strategy == GameLaunchStrategy::directWithSteam;
    // With the direct strategy the game gets its own environment, so Steam keeps just its own.
    // Otherwise both share one session, and Steam's environment has to take in the game's; without
    // a Steam role the game's is used as it is.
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
        // Keyed by bare file name, so a role for "C:\Games\Bin\game.exe" is stored under
        // "game.exe". When two roles share a name, the later one wins.
        windowsVersionRoutes.insert_or_assign(executableFileName(*role.executable), toString(role.windowsVersion));
    }
    const std::string& title = profile.title;

    try {
        // Availability is checked before the runtime is bound, so an unusable backend leaves the
        // binding as it was. The binding in turn comes before ensureEngine, which sets up the
        // session with that runtime.
        services->validateBackendAvailable(gameStack, title, selected);
        services->bindRuntime(located, selected, bottle);
        services->applyMouseCapture(selected, bottle, log);
        EngineSwitcher::EngineSessionRequest request{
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
        };
        sessionRuntime = services->ensureEngine(request);
    } catch (const EngineSwitcher::SwitchError& error) {
        std::string description = error.description();
        throw UIError::unsupportedGame(description.empty() ? "Engine switch failed." : description);
    }

    if (direct) {
        gameRuntime = selected;
        // Steam and the game use separately held runtimes here, so the pair is checked before the
        // game is started.
        services->validateSplitRuntime(sessionRuntime, *gameRuntime, title);
        log("Engine: Steam=" + steamStack + ", game=" + gameStack + " direct (" +
            gameRuntime->binDirectory.filename().string() + ")");
    } else {
        log("Engine: Steam=" + steamStack + ", game=" + gameStack + " in one validated session");
    }

    processLog = SteamInstaller::steamExe(bottle).parent_path() / "logs" / "gameprocess_log.txt";
    // Measured before the start, so that watchGame does not take an earlier run's entries in the
    // same log for this launch.
    processLogOffset = AppState::fileSize(processLog);

    if (plan.effectiveScheme.keyboardInputMode == KeyboardInputMode::usPhysical) {
        gui->post([self] {
            // This closure runs on the GUI thread, outside the try in run, so a failed switch has
            // to be caught here.
            try {
                self->lease = self->keyboard->beginUSPhysical();
            } catch (...) {
                self->fail(errorText(std::current_exception()));
                return;
            }
            self->log(self->lease ? "Input: selected the U.S. physical keyboard layout for reliable game key codes; the "
                                    "previous layout will return when the game exits."
                                  : "Input: U.S. physical keyboard layout already active.");
            // Posted after the lease is stored, so start sees it. If start then throws, fail gives
            // the layout back.
            self->worker->post([self] { self->run(&LaunchTask::start, self); });
        });
        return;
    }
    start(self);
}

// Last phase, on the worker: gathers what the earlier phases worked out into one request, starts
// it, then sets up the watcher and the GUI update. The session plan must be set by now.
void AppState::LaunchTask::start(const std::shared_ptr<LaunchTask>& self) {
    auto gameRole = plan.rolePlan(LaunchRole::game);
    SteamLauncher::GameLaunch launch;
    launch.appID = appID;
    launch.runtime = sessionRuntime;
    launch.bottle = bottle;
    launch.clientArgs = clientArgs;
    launch.gameArgs = gameArgs;
    launch.steamEnvironment = steamSessionEnvironment;
    launch.gameEnvironment = gameEnvironment;
    launch.trustedLibraryPaths = sessionPlan->trustedLibraryPaths;
    launch.trustedEnvironment = sessionPlan->trustedEnvironment;
    launch.sessionSynchronization = sync;
    launch.gameRuntime = gameRuntime;
    if (plan.strategy == GameLaunchStrategy::directWithSteam) {
        // The role's executable comes first and the profile's is the fallback. With the other
        // strategy directExe stays unset.
        launch.directExe = (gameRole && gameRole->executable) ? gameRole->executable : profile.directExe;
        if (gameRole) launch.directWorkingDirectory = gameRole->workingDirectory;
    }
    for (const auto& role : plan.roles) {
        if (role.role == LaunchRole::steamClient) continue;
        // Services of several roles are appended in plan order, without removing duplicates.
        launch.requiredServices.insert(launch.requiredServices.end(), role.requiredServices.begin(),
                                       role.requiredServices.end());
    }
    for (const auto& role : plan.roles) {
        if (role.prelaunchReadiness) {
            launch.prelaunchExecutable = role.executable;
            launch.prelaunchReadiness = role.prelaunchReadiness;
            // The request has room for one prelaunch program, so the first role with a readiness
            // rule wins.
            break;
        }
    }
    launch.steamOverlayEnabled = profile.steamOverlayEnabled;
    launch.configDrops = profile.configDrops.value_or(std::vector<CompatProfile::ConfigDrop>{});
    launch.onLine = log;
    QPointer<AppState> weak = state;
    Executor* guiExecutor = gui;
    // Holds the weak pointer rather than the task, so waiting for the exit does not keep the
    // launch's data alive.
    launch.onExit = [weak, guiExecutor](int32_t) {
        guiExecutor->post([weak] {
            if (weak) weak->pollSteamNow();
        });
    };
    services->launchGame(launch);

    // Without a lease there is no layout to give back, so no watcher is needed.
    if (lease) {
        const auto now = worker->now();
        auto watcher = self;
        worker->post([watcher, now] {
            // Both limits count from the start: 300 seconds for a first sign of the game, and
            // 86400 seconds, one day, in total.
            watchGame(watcher, now + std::chrono::seconds(300), now + std::chrono::seconds(86400), false);
        });
    }
    gui->post([weak] {
        if (!weak) return;
        // launchingAppID stays set along with the stage text, until the timed clear removes both.
        // isLaunching is already false, so another launch may begin before that.
        weak->updateLaunch([](LaunchState& s) {
            s.isLaunching = false;
            s.launchStage = successStage;
        });
        weak->updateSteam([](SteamState& s) { s.isSteamRunning = true; });
        weak->scheduleStageClear(AppState::stageClearSeconds);
    });
}

// Follows Steam's game-process log once a second from the launch's offset and ends the lease
// when the game has ended, 300 s pass without a sign of it, or a day passes.
void AppState::LaunchTask::watchGame(std::shared_ptr<LaunchTask> task, Executor::Clock::time_point startDeadline,
                                     Executor::Clock::time_point hardDeadline, bool seen) {
    // Needs a task whose lease is set. The layout is restored on the GUI thread, and a pass that
    // stops schedules no further one, so end is called once by the watcher.
    auto stop = [task] {
        auto lease = *task->lease;
        auto keyboardLayout = task->keyboard;
        task->gui->post([keyboardLayout, lease] { keyboardLayout->end(lease); });
    };
    const auto now = task->worker->now();
    // Tested before the log is read, so the one-day limit holds even while the game is still
    // running.
    if (now >= hardDeadline) return stop();
    bool readable = false;
    SteamGameProcessSnapshot snapshot;
    try {
        snapshot = task->services->readGameProcessLog(task->processLog, task->processLogOffset, task->appID);
        readable = true;
    } catch (const std::exception&) {
    }
    // An end counts once the game has been seen, now or in an earlier pass. A snapshot that names
    // no executable before that is treated as no sign yet.
    if (readable && (snapshot.launcherExecutable || snapshot.gameExecutable || seen)) {
        if (snapshot.state == SteamGameProcessState::exited || snapshot.state == SteamGameProcessState::failed) {
            return stop();
        }
        // From here on the 300-second limit no longer applies: a game seen at second 200 and
        // exited at second 900 keeps the layout until then, while one without a sign loses it in
        // the first pass at or after second 300.
        seen = true;
    } else if (!readable && seen) {
        // A pass without news.
    } else if (now >= startDeadline) {
        return stop();
    }
    // Each pass ends and queues the next, so the worker is free for other work in between and the
    // calls do not nest.
    task->worker->postAfter(std::chrono::seconds(1), [task, startDeadline, hardDeadline, seen] {
        watchGame(task, startDeadline, hardDeadline, seen);
    });
}

// Clears the stage after a delay unless something newer has taken over. Call it on the GUI thread,
// after the stage text is set.
void AppState::scheduleStageClear(double seconds) {
    // Taking a new token first also voids a clear that is still waiting from an earlier call.
    newStageToken();
    const std::string token = stageToken_;
    QPointer<AppState> weak(this);
    // Whole milliseconds, with the rest cut off: 2.5 seconds gives 2500.
    gui_.postAfter(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), [weak, token] {
        // A different token means that a later launch or clear owns the stage now, so this timer
        // must leave it alone.
        if (!weak || weak->stageToken_ != token) return;
        weak->updateLaunch([](LaunchState& s) {
            s.launchStage.reset();
            s.launchingAppID.reset();
        });
    });
}

}  // namespace kw::app

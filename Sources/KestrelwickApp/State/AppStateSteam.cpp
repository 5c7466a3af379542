// Steam client control: start, status poll, stop, the install hand-off, and the moves between
// onboarding and the main window around a Steam reinstallation.

#include "State/AppState.hpp"

#include "State/ErrorText.hpp"
#include "State/UIError.hpp"
#include "SteamOperations/SteamLaunchOperation.hpp"

namespace kw::app {
// Marks the request in launch_, then hands the work to startSteamClient on the worker. The port's
// two callbacks bring the result back into the model: the first prepares the launch state, the
// second ends it by outcome kind.
void AppState::launchSteam() {
    if (launch_.isLaunching || steam_.isStoppingSteam || launch_.isRemovingLauncher || resetRunning_) return;
    // Held from the request on, as for a game launch; a refusal gives it back.
    updateLaunch([](LaunchState& s) { s.isLaunching = true; });
    // Both values are copied here, so the worker never reads steam_. The running flag is what the
    // last poll or start stored, not a fresh look at the processes.
    const SteamClientStartRequest request{mainBottle(), steam_.isSteamRunning};
    auto port = makeSteamLaunchPort(
        [](AppState& state) {
            state.lastGameAppID_.reset();
            state.lastLaunchWasEpic_ = false;
            state.updateLaunch([](LaunchState& s) {
                s.isLaunching = true;
                s.launchError.reset();
                s.launchStage = "Starting Steam…";
            });
            state.newStageToken();
        },
        [](AppState& state, const SteamLaunchOutcome& outcome) {
            // A start that was ignored or refused takes its own exit. Only failed and started end
            // the launch here, and only failed leaves an error text.
            switch (outcome.kind) {
            case SteamLaunchOutcome::Kind::ignored:
            case SteamLaunchOutcome::Kind::refused:
                state.endRefusedSteamRequest(outcome);
                break;
            case SteamLaunchOutcome::Kind::failed:
            case SteamLaunchOutcome::Kind::started: {
                const bool started = outcome.kind == SteamLaunchOutcome::Kind::started;
                state.updateLaunch([&](LaunchState& s) {
                    s.isLaunching = false;
                    s.launchStage.reset();
                    if (!started) s.launchError = errorText(outcome.error);
                });
                // Set at once instead of at the next poll: waitForSteamStart reads this flag as
                // soon as isLaunching drops and would otherwise report a successful start as
                // failed.
                if (started) state.updateSteam([](SteamState& s) { s.isSteamRunning = true; });
                break;
            }
            }
        });
    auto services = services_.steamLaunch;
    worker_.post([request, services, port] { startSteamClient(request, services, port); });
}

// Polls once right away so the first state does not wait a whole interval. Call it once per model,
// since each call begins another chain of ticks that renews itself.
void AppState::startSteamPolling() {
    pollSteamNow();
    armPollTimer();
}

// The interval is multiplied before the cast to whole milliseconds, so a fraction of a second
// survives: 1.5 becomes 1500, not 1000.
void AppState::armPollTimer() {
    // The timer lives as long as the model: each tick polls and arms the next. A tick skips while
    // a poll is still out: each new poll makes the one before it stale, so ticks faster than the
    // answers would drop every answer.
    gui_.postAfter(std::chrono::milliseconds(static_cast<int64_t>(pollIntervalSeconds * 1000)), guarded(this, [this] {
                       if (!steamPolls_.hasUnanswered()) pollSteamNow();
                       // Outside the condition on purpose: a skipped tick must still arm the next
                       // one, or polling would end at the first slow answer.
                       armPollTimer();
                   }));
}

namespace {
// Everything one poll learns, gathered on the worker in a single pass and then split between the
// Steam and Epic states.
struct PollResult {
    bool clientRunning = false;
    bool epicInstalled = false;
    bool steamInstalled = false;
    bool epicRunning = false;
    bool bootstrapped = false;
    bool loggedIn = false;
    LibraryProfiles library;
    bool bottleBusy = false;
};
}  // namespace

// Unlike a timer tick, a direct call does not wait for a poll still out. It takes a new ticket
// from steamPolls_, so the older answer is dropped and the state shown comes from the later look.
void AppState::pollSteamNow() {
    auto launch = services_.launch;
    auto epic = services_.epic;
    auto cache = services_.profileCache;
    async(
        hop(), this, steamPolls_.start(),
        [launch, epic, cache] {
            PollResult result;
            const Bottle bottle = mainBottle();
            const Bottle epicBottle = epic->launcherBottle();
            result.clientRunning = launch->isClientRunning(bottle);
            result.epicInstalled = epic->isLauncherInstalled(epicBottle);
            result.steamInstalled = launch->isSteamInstalled(bottle);
            result.epicRunning = epic->isLauncherRunning(epicBottle);
            result.bootstrapped = launch->isSteamBootstrapped(bottle);
            result.loggedIn = launch->isSteamLoggedIn(bottle);
            result.library = LibraryProfiles::forBottle(bottle, *launch, *cache);
            // A running client already counts as busy, so the wider Wine check is made only when
            // the client is down.
            result.bottleBusy = result.clientRunning || launch->bottleHasWineActivity(bottle);
            return result;
        },
        [this](Outcome<PollResult> outcome) {
            // A poll that could not look keeps what the last one saw and says why once; the next
            // tick looks again.
            if (!outcome) {
                if (!steamPollFailing_) appendLog("Steam status check failed: " + errorText(outcome.error()));
                steamPollFailing_ = true;
                return;
            }
            // Ends a streak of failures, so the next one is logged again: fail, fail, success,
            // fail writes two lines.
            steamPollFailing_ = false;
            PollResult& result = outcome.value();
            // One announcement for the whole result; unchanged values announce nothing.
            updateSteam([&](SteamState& s) {
                s.isSteamInstalled = result.steamInstalled;
                s.hasLoadedSteamLibrary = true;
                s.isSteamRunning = result.clientRunning;
                s.steamBootstrapped = result.bootstrapped;
                s.steamLoggedIn = result.loggedIn;
                s.installedAppIDs = result.library.installedIDs;
                // Compared first, so an unchanged list keeps its current storage. After the move
                // the result's profiles must not be read again.
                if (s.curatedGames != result.library.profiles) s.curatedGames = std::move(result.library.profiles);
                s.bottleBusy = result.bottleBusy;
            });
            updateEpic([&](EpicState& s) {
                s.isEpicInstalled = result.epicInstalled;
                s.isEpicRunning = result.epicRunning;
            });
            // A stage line left over from an earlier start is cleared once the client is seen
            // running. Both checks are needed so that a poll does not wipe the stage of a launch
            // still under way.
            if (result.clientRunning && !launch_.launchingAppID && !launch_.isLaunching) {
                updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
            }
        });
}

// While isStoppingSteam is set, launchSteam, resetSetup and requestSteamInstallation turn requests
// away. The stop itself runs on the worker.
void AppState::stopSteam() {
    if (steam_.isStoppingSteam) return;
    updateSteam([](SteamState& s) { s.isStoppingSteam = true; });
    appendLog("Shutting down Steam…");
    auto log = logSink();
    auto services = services_.launch;
    async(
        hop(), this,
        [log, services] {
            const Bottle bottle = mainBottle();
            // Without a runtime nothing is stopped and the outcome still counts as a success.
            if (auto located = services->locateRuntime()) {
                if (services->isClientRunning(bottle)) {
                    services->shutdownSteam(services->resolvedRuntime(*located, bottle), bottle, steamGracefulTimeout,
                                            steamRespawnWatch, log);
                }
                // Runs even when no client was found, to end what else is left in the bottle. An
                // exception from shutdownSteam skips it.
                services->hardKillBottle(bottle, log);
            }
        },
        [this](Outcome<void> outcome) {
            // The shutdown refuses rather than end a foreign program; the user reads why.
            if (!outcome) appendLog(errorText(outcome.error()));
            // Cleared after success and failure alike, or every later start would be refused.
            // Whether Steam is really gone is left to the poll that follows.
            updateSteam([](SteamState& s) { s.isStoppingSteam = false; });
            pollSteamNow();
        });
}

// `done` receives nullopt once the install request was spawned, otherwise a sentence for the user.
// Early refusals call it before this method returns.
void AppState::requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done) {
    if (launch_.isRemovingLauncher) return done("Finish uninstalling the launcher first.");
    std::string address;
    // The address is built before anything starts, so an appID that yields none does not launch
    // Steam for nothing.
    try {
        address = services_.launch->steamInstallAddress(appID);
    } catch (...) {
        return done(errorText(std::current_exception()));
    }
    if (launch_.isLaunching || steam_.isStoppingSteam) return done("Wait for the current launcher operation to finish.");
    if (!steam_.isSteamRunning) {
        // isLaunching is already set when launchSteam returns, so the wait sees a start in
        // progress. If launchSteam declined, the wait reports that at once.
        launchSteam();
        return waitForSteamStart(installWaitChecks, appID, std::move(address), std::move(done));
    }
    handOffInstall(std::move(address), std::move(done));
}

// Checks once a second until the start ends or the count runs out. With remaining at 3 it waits at
// most three times, then the call with 0 falls through to the running check.
void AppState::waitForSteamStart(int remaining, int64_t appID, std::string address,
                                 std::function<void(std::optional<std::string>)> done) {
    if (launch_.isLaunching && remaining > 0) {
        // Not a guarded hop: `done` hears back even when the model went first.
        QPointer<AppState> weak(this);
        gui_.postAfter(std::chrono::seconds(1), [weak, remaining, appID, address = std::move(address), done]() mutable {
            if (!weak) return done("The application is closing.");
            weak->waitForSteamStart(remaining - 1, appID, std::move(address), std::move(done));
        });
        return;
    }
    if (!steam_.isSteamRunning) {
        // Reached after a failed start, which supplies its own error, and after a timeout, which
        // usually has none and gets the general sentence.
        return done(launch_.launchError.value_or("Open Steam and finish signing in, then try again."));
    }
    handOffInstall(std::move(address), std::move(done));
}

void AppState::handOffInstall(std::string address, std::function<void(std::optional<std::string>)> done) {
    auto services = services_.launch;
    async(
        hop(), this,
        [services, address = std::move(address)] {
            auto located = services->locateRuntime();
            // Thrown on the worker, it arrives as the outcome's error and reaches `done` as text.
            if (!located) throw UIError::engineMissing();
            const Bottle bottle = mainBottle();
            auto runtime = services->selectRuntime(RuntimePreference::managed,
                                                   services->recordedRuntime(*located, bottle),
                                                   services->runtimeCandidates());
            services->spawnInstallRequest(runtime, bottle, address);
        },
        [done = std::move(done)](Outcome<void> outcome) {
            // nullopt means that the request was spawned, not that the game is installed.
            done(outcome ? std::nullopt : std::optional<std::string>(errorText(outcome.error())));
        });
}

// The switch to onboarding happens immediately, while setupFinished keeps its old value until the
// worker answers.
void AppState::beginSteamReinstallation() {
    if (launch_.isRemovingLauncher || launch_.isLaunching || setup_.isInstalling) return;
    updateSetup([&](SetupState& s) {
        s.canReturnFromSteamSetup = true;
        s.setupProgress.reset();
        s.setupError.reset();
        s.phase = AppPhase::onboarding;
    });
    // Whether the setup is whole reads the support folder: the worker answers.
    auto setup = services_.setup;
    // The ticket lets runSetup invalidate this check, so a late answer cannot overwrite what the
    // setup run itself found.
    async(
        hop(), this, setupCompletionChecks_.start(), [setup] { return setup->isSetupComplete(); },
        [this](Outcome<bool> complete) {
            if (!complete) return appendLog("Setup check failed: " + errorText(complete.error()));
            updateSetup([&](SetupState& s) { s.setupFinished = complete.value(); });
        });
}

// Goes back only if beginSteamReinstallation opened the way and no setup is running. The poll
// picks up a Steam installed meanwhile without waiting for the next tick.
void AppState::returnFromSteamSetup() {
    if (!setup_.canReturnFromSteamSetup || setup_.isInstalling) return;
    updateSetup([](SetupState& s) { s.phase = AppPhase::main; });
    pollSteamNow();
}

// An empty id stands for the main bottle's environment; with an id, the Steam and setup state here
// stays untouched.
void AppState::didUninstallLauncher(const std::optional<std::string>& id) {
    if (id) return;
    // Polls and refreshes still out saw the environment before it went: none may bring it back.
    steamPolls_.invalidate();
    updateSteam([](SteamState& s) {
        s.isSteamInstalled = false;
        s.isSteamRunning = false;
        s.bottleBusy = false;
        s.steamBootstrapped = false;
        s.steamLoggedIn = false;
        s.installedAppIDs.clear();
    });
    updateSetup([](SetupState& s) { s.setupFinished = false; });
}

}  // namespace kw::app


// Steam client control: start, status poll, stop, the install hand-off, and the moves between
// onboarding and the main window around a Steam reinstallation.

#include "State/AppState.hpp"

#include "State/ErrorText.hpp"
#include "State/UIError.hpp"

namespace kw::app {
namespace {
constexpr const char* steamNoKillLine = "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only";
}  // namespace

void AppState::launchSteam() {
    if (launch_.isLaunching || steam_.isStoppingSteam || launch_.isRemovingLauncher || resetRunning_) return;
    const Bottle bottle = mainBottle();
    if (!services_.launch->isSteamInstalled(bottle)) {
        updateLaunch([](LaunchState& s) { s.launchError = "Install Steam from Add launcher first."; });
        return;
    }
    if (steam_.isSteamRunning) return;
    if (!inputMonitoringGranted()) {
        updateLaunch([](LaunchState& s) { s.launchError = UIError::inputMonitoringPermissionRequired().description(); });
        return;
    }
    lastGameAppID_.reset();
    lastLaunchWasEpic_ = false;
    updateLaunch([](LaunchState& s) {
        s.isLaunching = true;
        s.launchError.reset();
        s.launchStage = "Starting Steam…";
    });
    newStageToken();

    auto log = logSink();
    auto services = services_.launch;
    if (services->diagnosticNoKill()) log(steamNoKillLine);
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, log, services, bottle] {
        std::optional<std::string> failure;
        try {
            auto located = services->locateRuntime();
            if (!located) throw UIError::engineMissing();
            auto recorded = services->recordedRuntime(*located, bottle);
            auto selected = services->selectRuntime(RuntimePreference::managed, recorded, services->runtimeCandidates());
            auto firstPlan = services->mainSteamClientPlan(selected, bottle);
            services->bindRuntime(*located, selected, bottle);
            auto prepared = services->prepareMainSteamVariant(selected, bottle, firstPlan, [] { return false; }, log);
            auto clientPlan = services->mainSteamClientPlan(prepared, bottle);
            services->applyMouseCapture(prepared, bottle, log);
            LaunchServices::ClientStart start;
            start.launch.runtime = prepared;
            start.launch.bottle = bottle;
            start.launch.extraArgs = SteamLauncher::defaultClientArgs();
            start.launch.sessionSynchronization = SyncMode::automatic;
            start.launch.onLine = log;
            start.launch.onExit = [weak, gui](int32_t) {
                gui->post([weak] {
                    if (weak) weak->pollSteamNow();
                });
            };
            start.clientGraphicsPlan = clientPlan;
            services->launchClient(start);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        gui->post([weak, failure] {
            if (!weak) return;
            weak->updateLaunch([&](LaunchState& s) {
                s.isLaunching = false;
                s.launchStage.reset();
                if (failure) s.launchError = failure;
            });
            if (!failure) weak->updateSteam([](SteamState& s) { s.isSteamRunning = true; });
        });
    });
}

void AppState::startSteamPolling() {
    pollSteamNow();
    armPollTimer();
}

void AppState::armPollTimer() {
    // The timer lives as long as the model: each tick polls and arms the next.
    QPointer<AppState> weak(this);
    gui_.postAfter(std::chrono::milliseconds(static_cast<int64_t>(pollIntervalSeconds * 1000)), [weak] {
        if (!weak) return;
        weak->pollSteamNow();
        weak->armPollTimer();
    });
}

namespace {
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

void AppState::pollSteamNow() {
    const int64_t revision = steamLibraryRevision_;
    auto launch = services_.launch;
    auto epic = services_.epic;
    auto cache = services_.profileCache;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, revision, launch, epic, cache] {
        auto result = std::make_shared<PollResult>();
        const Bottle bottle = mainBottle();
        const Bottle epicBottle = epic->launcherBottle();
        result->clientRunning = launch->isClientRunning(bottle);
        result->epicInstalled = epic->isLauncherInstalled(epicBottle);
        result->steamInstalled = launch->isSteamInstalled(bottle);
        result->epicRunning = epic->isLauncherRunning(epicBottle);
        result->bootstrapped = launch->isSteamBootstrapped(bottle);
        result->loggedIn = launch->isSteamLoggedIn(bottle);
        result->library = LibraryProfiles::forBottle(bottle, *launch, *cache);
        result->bottleBusy = result->clientRunning || launch->bottleHasWineActivity(bottle);
        gui->post([weak, revision, result] {
            if (!weak || weak->steamLibraryRevision_ != revision) return;
            AppState& state = *weak;
            // One announcement for the whole result; unchanged values announce nothing.
            state.updateSteam([&](SteamState& s) {
                s.isSteamInstalled = result->steamInstalled;
                s.hasLoadedSteamLibrary = true;
                s.isSteamRunning = result->clientRunning;
                s.steamBootstrapped = result->bootstrapped;
                s.steamLoggedIn = result->loggedIn;
                s.installedAppIDs = result->library.installedIDs;
                if (s.curatedGames != result->library.profiles) s.curatedGames = std::move(result->library.profiles);
                s.bottleBusy = result->bottleBusy;
            });
            state.updateEpic([&](EpicState& s) {
                s.isEpicInstalled = result->epicInstalled;
                s.isEpicRunning = result->epicRunning;
            });
            if (result->clientRunning && !state.launch_.launchingAppID && !state.launch_.isLaunching) {
                state.updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
            }
        });
    });
}

void AppState::stopSteam() {
    if (steam_.isStoppingSteam) return;
    updateSteam([](SteamState& s) { s.isStoppingSteam = true; });
    appendLog("Shutting down Steam…");
    auto log = logSink();
    auto services = services_.launch;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, log, services] {
        const Bottle bottle = mainBottle();
        try {
            if (auto located = services->locateRuntime()) {
                if (services->isClientRunning(bottle)) {
                    services->shutdownSteam(services->resolvedRuntime(*located, bottle), bottle, steamGracefulTimeout,
                                            steamRespawnWatch, log);
                }
                services->hardKillBottle(bottle, log);
            }
        } catch (const std::exception&) {
            // The shutdown refuses rather than end a foreign program; the user reads why.
            log(errorText(std::current_exception()));
        }
        gui->post([weak] {
            if (!weak) return;
            weak->updateSteam([](SteamState& s) { s.isStoppingSteam = false; });
            weak->pollSteamNow();
        });
    });
}

void AppState::requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done) {
    if (launch_.isRemovingLauncher) return done("Finish uninstalling the launcher first.");
    std::string address;
    try {
        address = services_.launch->steamInstallAddress(appID);
    } catch (...) {
        return done(errorText(std::current_exception()));
    }
    if (launch_.isLaunching || steam_.isStoppingSteam) return done("Wait for the current launcher operation to finish.");
    if (!steam_.isSteamRunning) {
        launchSteam();
        return waitForSteamStart(installWaitChecks, appID, std::move(address), std::move(done));
    }
    handOffInstall(std::move(address), std::move(done));
}

void AppState::waitForSteamStart(int remaining, int64_t appID, std::string address,
                                 std::function<void(std::optional<std::string>)> done) {
    if (launch_.isLaunching && remaining > 0) {
        QPointer<AppState> weak(this);
        gui_.postAfter(std::chrono::seconds(1), [weak, remaining, appID, address = std::move(address), done]() mutable {
            if (!weak) return done("The application is closing.");
            weak->waitForSteamStart(remaining - 1, appID, std::move(address), std::move(done));
        });
        return;
    }
    if (!steam_.isSteamRunning) {
        return done(launch_.launchError.value_or("Open Steam and finish signing in, then try again."));
    }
    handOffInstall(std::move(address), std::move(done));
}

void AppState::handOffInstall(std::string address, std::function<void(std::optional<std::string>)> done) {
    auto services = services_.launch;
    Executor* gui = &gui_;
    onWorker([gui, services, address = std::move(address), done = std::move(done)] {
        std::optional<std::string> failure;
        try {
            auto located = services->locateRuntime();
            if (!located) throw UIError::engineMissing();
            const Bottle bottle = mainBottle();
            auto runtime = services->selectRuntime(RuntimePreference::managed,
                                                   services->recordedRuntime(*located, bottle),
                                                   services->runtimeCandidates());
            services->spawnInstallRequest(runtime, bottle, address);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        gui->post([done, failure] { done(failure); });
    });
}

void AppState::beginSteamReinstallation() {
    if (launch_.isRemovingLauncher || launch_.isLaunching || setup_.isInstalling) return;
    const bool complete = services_.setup->isSetupComplete();
    updateSetup([&](SetupState& s) {
        s.canReturnFromSteamSetup = true;
        s.setupFinished = complete;
        s.setupProgress.reset();
        s.setupError.reset();
        s.phase = AppPhase::onboarding;
    });
}

void AppState::returnFromSteamSetup() {
    if (!setup_.canReturnFromSteamSetup || setup_.isInstalling) return;
    updateSetup([](SetupState& s) { s.phase = AppPhase::main; });
    pollSteamNow();
}

void AppState::didUninstallLauncher(const std::optional<std::string>& id) {
    if (id) return;
    ++steamLibraryRevision_;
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


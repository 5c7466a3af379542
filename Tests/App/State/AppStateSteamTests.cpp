#include "App/State/FakeServices.hpp"

#include "State/UIError.hpp"

namespace kw::app::test {
namespace {

class SteamClientControlTests : public AppStateFixture {
protected:
    AppState& ready() {
        AppState& state = make();
        drain();
        launch->calls.clear();
        steamLaunch->calls.clear();
        return state;
    }
};

TEST_F(SteamClientControlTests, StartRefusalsAndTheStartedClient) {
    AppState& state = ready();
    steamLaunch->steamInstalled = false;
    state.launchSteam();
    EXPECT_TRUE(steamLaunch->calls.empty());  // nothing read on the GUI thread
    drain();
    EXPECT_EQ(state.launch().launchError, "Install Steam from Add launcher first.");
    steamLaunch->steamInstalled = true;

    host->listenGranted = false;
    state.launchSteam();
    drain();
    EXPECT_EQ(state.launch().launchError,
              "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy & "
              "Security → Input Monitoring, quit and reopen Halvorn, then try again.");
    host->listenGranted = true;

    steamLaunch->noKill = true;
    steamLaunch->onLaunchClient = [](const SteamLaunchServices::ClientStart& start) {
        start.launch.onLine("==> Launching Steam client");
    };
    steamLaunch->calls.clear();
    std::optional<LaunchState> accepted;
    std::optional<int64_t> lastGameWhenAccepted = 1;
    QObject::connect(&state, &AppState::launchChanged, [&] {
        if (state.launch().launchStage == "Starting Steam…" && !accepted) {
            accepted = state.launch();
            lastGameWhenAccepted = state.lastGameAppID();
        }
    });
    state.launchSteam();
    state.launchSteam();  // refused while it runs
    state.launchGame(570);
    drain();
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->launchError);
    EXPECT_EQ(accepted->launchStage, "Starting Steam…");
    EXPECT_FALSE(lastGameWhenAccepted);
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_TRUE(state.steam().isSteamRunning);
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_EQ(std::count(steamLaunch->calls.begin(), steamLaunch->calls.end(), "launchClient"), 1);
    EXPECT_FALSE(steamLaunch->called("launchGame"));
    // The order of the client's preparation.
    std::vector<std::string> order;
    for (const auto& call : steamLaunch->calls) {
        if (call != "isSteamInstalled" && call != "locateRuntime") order.push_back(call);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"selectRuntime:managed", "mainSteamClientPlan:/runtimes/managed/bin",
                                               "bindRuntime", "prepareMainSteamVariant",
                                               "mainSteamClientPlan:/runtimes/managed/bin", "applyMouseCapture",
                                               "launchClient"}));
    EXPECT_EQ(steamLaunch->clientStart->launch.extraArgs, SteamLauncher::defaultClientArgs());
    auto log = state.activityLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only"), log.end());

    // Running: another start changes nothing.
    steamLaunch->calls.clear();
    state.launchSteam();
    drain();
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_EQ(steamLaunch->calls, std::vector<std::string>{"isSteamInstalled"});

    // The client's exit polls.
    launch->clientRunning = false;
    steamLaunch->clientStart->launch.onExit(0);
    drain();
    EXPECT_FALSE(state.steam().isSteamRunning);
}

TEST_F(SteamClientControlTests, StartFailures) {
    const std::pair<std::string, std::function<void(kw::test::FakeSteamLaunchServices&)>> cases[] = {
        {"No compatibility engine found. Open Settings and reset setup to reinstall it.",
         [](kw::test::FakeSteamLaunchServices& l) { l.located.reset(); }},
        {"Bottle 'main' is already bound to elsewhere.", [](kw::test::FakeSteamLaunchServices& l) {
             l.onLaunchClient = [](const SteamLaunchServices::ClientStart&) {
                 throw kw::Error("Bottle 'main' is already bound to elsewhere.");
             };
         }},
    };
    for (const auto& [message, arrange] : cases) {
        steamLaunch = std::make_shared<kw::test::FakeSteamLaunchServices>();
        arrange(*steamLaunch);
        state.reset();
        AppState& state = ready();
        state.launchSteam();
        drain();
        EXPECT_EQ(state.launch().launchError, message);
        EXPECT_FALSE(state.launch().isLaunching);
        EXPECT_FALSE(state.launch().launchStage);
        EXPECT_FALSE(state.steam().isSteamRunning);
    }
}

// A poll begun before the main Steam environment was removed publishes nothing at all, nor does
// the Steam library part of a runtime refresh begun then; its runtime facts still stand.
TEST_F(SteamClientControlTests, APollFromAnOlderRevisionIsDropped) {
    AppState& state = make();
    EXPECT_GT(worker.readyCount(), 0u);
    launch->clientRunning = true;
    worker.runReady();  // every check done, results waiting for the GUI thread
    state.didUninstallLauncher(std::nullopt);
    gui.runReady();
    drain();
    EXPECT_FALSE(state.steam().isSteamRunning);
    EXPECT_FALSE(state.steam().isSteamInstalled);
    EXPECT_FALSE(state.steam().hasLoadedSteamLibrary);
    EXPECT_EQ(state.runtimeFacts().engineVersion, launch->version);

    launch->calls.clear();
    state.pollSteamNow();
    worker.runReady();
    state.didUninstallLauncher(std::nullopt);
    state.didUninstallLauncher(std::string("8A2C1F60-0000-4000-8000-000000000001"));
    gui.runReady();
    EXPECT_FALSE(state.steam().isSteamRunning);
    EXPECT_FALSE(state.setup().setupFinished);
}

// Of overlapping polls only the newest publishes; a poll that finds nothing new announces nothing
// but its stage.
TEST_F(SteamClientControlTests, OverlappingPollsAndChangeOnlyPublishing) {
    AppState& state = make();
    drain();
    launch->clientRunning = true;
    state.pollSteamNow();
    state.pollSteamNow();
    worker.runReady();
    int changes = 0;
    QObject::connect(&state, &AppState::steamChanged, [&] { ++changes; });
    gui.runReady();
    EXPECT_EQ(changes, 1);  // the second result equals the first
    EXPECT_TRUE(state.steam().isSteamRunning);
    EXPECT_TRUE(state.steam().bottleBusy);  // the client running is activity enough

    launch->clientRunning = false;
    launch->wineActivity = true;
    launch->catalog = {profileNamed(20, "Beta"), profileNamed(10, "alpha")};
    launch->games = {{10, "alpha"}, {228980, "Steamworks Common Redistributables"}};
    state.pollSteamNow();
    drain();
    EXPECT_TRUE(state.steam().bottleBusy);
    EXPECT_EQ(state.steam().installedAppIDs, (std::set<int64_t>{10}));
    ASSERT_EQ(state.steam().curatedGames.size(), 2u);
    EXPECT_EQ(state.steam().curatedGames[0].title, "alpha");
}

// The launch services with a hook at each poll's first check: a test runs other work there, as if
// it happened while that poll was still looking.
class PollPausingLaunchServices : public FakeLaunchServices {
public:
    std::function<void()> duringPoll;
    bool isClientRunning(const Bottle& bottle) override {
        const bool running = clientRunning;
        if (auto hook = std::exchange(duringPoll, nullptr)) hook();
        clientRunning = running;
        return FakeLaunchServices::isClientRunning(bottle);
    }
};

// Poll A sees the client running; poll B, started and answered while A still looks, sees it
// gone. A's late answer is dropped: the window never shows the older state over the newer.
TEST_F(SteamClientControlTests, ALatePollAnswerNeverOverwritesANewerOne) {
    auto pausing = std::make_shared<PollPausingLaunchServices>();
    launch = pausing;
    AppState& state = make();
    drain();
    launch->clientRunning = true;
    state.pollSteamNow();  // A
    pausing->duringPoll = [&] {
        launch->clientRunning = false;
        state.pollSteamNow();  // B
        worker.runReady();     // B looks...
        gui.runReady();        // ...and answers first
        EXPECT_FALSE(state.steam().isSteamRunning);
        launch->clientRunning = true;  // what A saw
    };
    int changes = 0;
    QObject::connect(&state, &AppState::steamChanged, [&] { ++changes; });
    worker.runReady();  // A looks and answers late
    gui.runReady();
    EXPECT_FALSE(state.steam().isSteamRunning);
    EXPECT_EQ(changes, 0);
}

// A poll whose checks throw (it used to end the program on the worker) keeps what the last poll
// saw and says why once a run of failures.
TEST_F(SteamClientControlTests, AFailingPollKeepsTheLastStateAndSaysWhyOnce) {
    auto pausing = std::make_shared<PollPausingLaunchServices>();
    launch = pausing;
    AppState& state = make();
    launch->clientRunning = true;
    drain();
    ASSERT_TRUE(state.steam().isSteamRunning);
    const auto failing = [] { throw UIError::unsupportedGame("The process table could not be read."); };
    const std::string line = "Steam status check failed: The process table could not be read.";
    for (int round = 0; round < 2; ++round) {
        pausing->duringPoll = failing;
        launch->clientRunning = false;
        state.pollSteamNow();
        drain();
        EXPECT_TRUE(state.steam().isSteamRunning);
    }
    const auto& log = state.activityLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);
    state.pollSteamNow();
    drain();
    EXPECT_FALSE(state.steam().isSteamRunning);
    pausing->duringPoll = failing;
    state.pollSteamNow();
    drain();
    EXPECT_EQ(std::count(state.activityLog().begin(), state.activityLog().end(), line), 2);
}

// A tick finds the last poll unanswered and starts none (each new poll would make the one out
// stale, so a pool slower than the ticks would drop every answer); an explicit poll still starts.
TEST_F(SteamClientControlTests, TicksWaitForTheOutstandingPoll) {
    AppState& state = make();
    drain();
    gui.advance(std::chrono::seconds(5));
    EXPECT_EQ(worker.readyCount(), 1u);
    gui.advance(std::chrono::seconds(5));
    EXPECT_EQ(worker.readyCount(), 1u);
    state.pollSteamNow();
    EXPECT_EQ(worker.readyCount(), 2u);
    launch->clientRunning = true;
    drain();
    EXPECT_TRUE(state.steam().isSteamRunning);
    gui.advance(std::chrono::seconds(5));
    EXPECT_EQ(worker.readyCount(), 1u);
}

// A running client with no launch in progress clears a leftover stage.
TEST_F(SteamClientControlTests, ARunningClientClearsALeftoverStage) {
    AppState& state = make();
    drain();
    state.logSink()("==> Waiting for Steam sign-in");
    drain();
    ASSERT_TRUE(state.launch().launchStage);
    launch->clientRunning = true;
    state.pollSteamNow();
    drain();
    EXPECT_FALSE(state.launch().launchStage);
}

TEST_F(SteamClientControlTests, StopShutsDownGracefullyThenCleansTheBottle) {
    AppState& state = ready();
    launch->clientRunning = true;
    state.stopSteam();
    EXPECT_TRUE(state.steam().isStoppingSteam);
    EXPECT_EQ(state.activityLog().back(), "Shutting down Steam…");
    state.stopSteam();
    state.launchSteam();  // refused while stopping
    EXPECT_FALSE(state.launch().isLaunching);
    drain();
    EXPECT_FALSE(state.steam().isStoppingSteam);
    EXPECT_TRUE(launch->called("shutdownSteam:20/8"));
    EXPECT_TRUE(launch->called("hardKillBottle:main"));

    // Not running: no graceful shutdown, the cleanup still runs; without a runtime neither.
    launch->calls.clear();
    launch->clientRunning = false;
    state.stopSteam();
    drain();
    EXPECT_FALSE(launch->called("shutdownSteam:20/8"));
    EXPECT_TRUE(launch->called("hardKillBottle:main"));
    launch->calls.clear();
    launch->located.reset();
    state.stopSteam();
    drain();
    EXPECT_FALSE(launch->called("hardKillBottle:main"));
    EXPECT_FALSE(state.steam().isStoppingSteam);
}

// "Stop launcher and games" always ends in the forced stop, whatever the clean stop met, and
// what is still running after it is said where the user is, not only in the activity log.
TEST_F(SteamClientControlTests, TheForcedStopFollowsWhateverTheCleanStopMet) {
    const std::string refusal = "Steam cannot be stopped safely while Game.exe runs in bottle 'main'.";
    const std::string stillRunning =
        "Some programs of Steam's bottle are still running after the stop. Try stopping Steam again.";
    struct Case {
        const char* name;
        bool cleanStopThrows;
        bool leftRunning;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"clean stop ends everything", false, false, std::nullopt},
        {"clean stop refused, the forced stop ends the rest", true, false, std::nullopt},
        {"clean stop refused, something outlives the forced stop", true, true, stillRunning},
        {"clean stop done, something outlives the forced stop", false, true, stillRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& state = ready();
        launch->clientRunning = true;
        launch->wineActivity = true;  // a game runs beside the client
        launch->onShutdownSteam = [&] {
            if (c.cleanStopThrows) throw kw::Error(refusal);
        };
        launch->onHardKill = [&] {
            launch->clientRunning = false;
            launch->wineActivity = c.leftRunning;
        };
        state.stopSteam();
        drain();
        EXPECT_TRUE(launch->called("shutdownSteam:20/8"));
        EXPECT_TRUE(launch->called("hardKillBottle:main"));
        EXPECT_FALSE(state.steam().isStoppingSteam);
        EXPECT_FALSE(state.steam().isSteamRunning);
        EXPECT_EQ(state.launch().launchError, c.error);
        const auto log = state.activityLog();
        EXPECT_EQ(std::find(log.begin(), log.end(), refusal) != log.end(), c.cleanStopThrows);
        state.clearLaunchError();
    }
}

class SteamInstallRequestTests : public SteamClientControlTests {
protected:
    std::optional<std::optional<std::string>> result;
    std::function<void(std::optional<std::string>)> done() {
        return [this](std::optional<std::string> error) { result = error; };
    }
};

TEST_F(SteamInstallRequestTests, GuardsAndTheirOrder) {
    AppState& state = ready();
    state.setRemovingLauncher(true);
    state.requestSteamInstallation(0, done());
    EXPECT_EQ(*result, "Finish uninstalling the launcher first.");
    state.setRemovingLauncher(false);
    state.requestSteamInstallation(0, done());
    EXPECT_EQ(*result, "Invalid Steam game identifier.");
    state.stopSteam();
    state.requestSteamInstallation(570, done());
    EXPECT_EQ(*result, "Wait for the current launcher operation to finish.");
    drain();
}

TEST_F(SteamInstallRequestTests, ARunningClientGetsTheAddressAtOnce) {
    launch->clientRunning = true;
    AppState& state = ready();
    state.requestSteamInstallation(570, done());
    drain();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(launch->installAddresses, std::vector<std::string>{"steam://install/570"});
    EXPECT_FALSE(steamLaunch->called("launchClient"));
}

TEST_F(SteamInstallRequestTests, AStartingClientIsAwaitedThenGetsTheAddress) {
    AppState& state = ready();
    // The client start itself takes a while on the worker: hold it until the test lets it go.
    bool release = false;
    steamLaunch->onLaunchClient = [&](const SteamLaunchServices::ClientStart&) { ASSERT_TRUE(release); };
    state.requestSteamInstallation(570, done());
    EXPECT_TRUE(state.launch().isLaunching);
    gui.advance(std::chrono::seconds(3));  // the worker has not run: still starting
    EXPECT_FALSE(result);
    release = true;
    drain();
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(result);  // noticed at the next one-second check
    advance(1);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(launch->installAddresses, std::vector<std::string>{"steam://install/570"});
}

TEST_F(SteamInstallRequestTests, ARefusedStartEndsWithItsOwnText) {
    host->listenGranted = false;
    AppState& state = ready();
    state.requestSteamInstallation(570, done());
    advance(1);  // the refusal comes from the worker's check, noticed at the next one-second check
    EXPECT_EQ(*result,
              "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy & "
              "Security → Input Monitoring, quit and reopen Halvorn, then try again.");
    EXPECT_TRUE(launch->installAddresses.empty());
}

// A start still running after 90 checks ends the request; the start itself goes on.
TEST_F(SteamInstallRequestTests, AClientStillStartingAfter90SecondsEndsTheRequest) {
    AppState& state = ready();
    state.requestSteamInstallation(570, done());
    EXPECT_TRUE(state.launch().isLaunching);
    // Run only the GUI side: the start's worker task stays queued, as if it took minutes.
    for (int second = 0; second < 89; ++second) {
        gui.advance(std::chrono::seconds(1));
        EXPECT_FALSE(result) << second;
    }
    gui.advance(std::chrono::seconds(2));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "Open Steam and finish signing in, then try again.");
    EXPECT_TRUE(state.launch().isLaunching);
    drain();
    EXPECT_TRUE(launch->installAddresses.empty());
}

TEST_F(SteamClientControlTests, ReinstallationMovesBetweenPhases) {
    setup->complete = true;
    AppState& state = ready();
    state.returnFromSteamSetup();  // without an earlier begin: nothing
    EXPECT_EQ(state.setup().phase, AppPhase::main);
    EXPECT_FALSE(state.setup().canReturnFromSteamSetup);

    state.setRemovingLauncher(true);
    state.beginSteamReinstallation();
    EXPECT_EQ(state.setup().phase, AppPhase::main);
    state.setRemovingLauncher(false);

    setup->complete = false;
    state.beginSteamReinstallation();
    EXPECT_EQ(state.setup().phase, AppPhase::onboarding);
    EXPECT_TRUE(state.setup().canReturnFromSteamSetup);
    EXPECT_TRUE(state.setup().setupFinished);  // until the worker has read the support folder
    drain();
    EXPECT_FALSE(state.setup().setupFinished);
    state.returnFromSteamSetup();
    EXPECT_EQ(state.setup().phase, AppPhase::main);
    EXPECT_TRUE(state.setup().canReturnFromSteamSetup);
    EXPECT_GT(worker.readyCount(), 0u);  // one poll
}

}  // namespace
}  // namespace kw::app::test

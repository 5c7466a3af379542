#include "App/State/FakeServices.hpp"

#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamInstaller.hpp"

#include <fstream>

namespace kw::app::test {
namespace {

class SteamGameLaunchTests : public AppStateFixture {
protected:
    SteamGameLaunchTests() {
        launch->catalog.push_back(profileNamed(570, "Dota"));
        launch->plan = twoRolePlan();
    }

    static LaunchPlan twoRolePlan() {
        LaunchPlan plan;
        plan.steamAppID = 570;
        auto client = role(LaunchRole::steamClient, GraphicsStack::wineD3D, "steam.exe");
        client.environment = {{"CLIENT", "1"}, {"SHARED", "client"}};
        auto game = role(LaunchRole::game, GraphicsStack::dxmt, "C:\\Games\\Dota\\bin\\game.exe");
        game.environment = {{"GAME", "1"}, {"SHARED", "game"}};
        game.windowsVersion = WindowsVersion::windows11;
        game.arguments = {"-novid"};
        plan.roles = {client, game};
        return plan;
    }

    AppState& ready() {
        AppState& state = make();
        drain();
        state.clearLaunchError();
        launch->calls.clear();
        return state;
    }

    std::vector<std::string> log() const { return state->activityLog(); }
    bool logged(const std::string& line) const {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Requests refused on the GUI thread: exact texts, and nothing else moves.
TEST_F(SteamGameLaunchTests, RefusalsAtTheRequest) {
    AppState& state = ready();
    state.setRemovingLauncher(true);
    state.launchGame(570);
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);
    state.setRemovingLauncher(false);

    launch->steamInstalled = false;
    state.launchGame(570);
    EXPECT_EQ(state.launch().launchError, "Install Steam from Add launcher first.");
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_FALSE(state.launch().isLaunching);
    launch->steamInstalled = true;
    state.clearLaunchError();

    state.launchGame(0);
    state.launchGame(-3);
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);

    host->listenGranted = false;
    state.launchGame(570);
    EXPECT_EQ(host->activations, 1);
    EXPECT_EQ(host->listenRequests, 1);
    EXPECT_EQ(state.launch().launchError,
              "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy & "
              "Security → Input Monitoring, quit and reopen Halvorn, then try again.");
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_EQ(worker.readyCount(), 0u);
}

// An accepted request publishes its state before any background work runs, and a second
// request while it runs changes nothing.
TEST_F(SteamGameLaunchTests, AnAcceptedRequestPublishesAtOnce) {
    AppState& state = ready();
    launch->steamInstalled = false;
    state.launchGame(570);
    ASSERT_TRUE(state.launch().launchError);
    launch->steamInstalled = true;
    state.launchGame(570);
    EXPECT_TRUE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);
    EXPECT_EQ(state.launch().launchingAppID, 570);
    EXPECT_EQ(state.launch().launchStage, "Preparing the engine…");
    EXPECT_EQ(state.lastGameAppID(), 570);
    EXPECT_FALSE(state.lastLaunchWasEpic());
    EXPECT_TRUE(launch->calls.empty());
    state.launchGame(571);
    EXPECT_EQ(state.launch().launchingAppID, 570);
}

struct FailureCase {
    std::string name;
    std::function<void(SteamGameLaunchTests&, FakeLaunchServices&, FakeHostServices&)> arrange;
    std::string message;
};

// Each failure of the launch task ends it with its sentence, stage and app cleared.
TEST_F(SteamGameLaunchTests, FailuresOfTheLaunchTask) {
    const std::vector<FailureCase> cases{
        {"no engine", [](auto&, auto& l, auto&) { l.located.reset(); },
         "No compatibility engine found. Open Settings and reset setup to reinstall it."},
        {"no recorded owner", [](auto&, auto& l, auto&) { l.recorded.reset(); l.clientRunning = true; },
         "This running Steam session has no recorded Wine owner. Quit Steam, then launch it once through Halvorn "
         "before starting a game."},
        {"anti-cheat", [](auto&, auto& l, auto&) { l.catalog[0].status = CompatProfile::Status::unsupportedAnticheat; },
         "Dota can't run locally: its anti-cheat blocks translated environments."},
        {"anti-cheat with fallback",
         [](auto&, auto& l, auto&) {
             l.catalog[0].status = CompatProfile::Status::unsupportedAnticheat;
             l.catalog[0].fallback = "GeForce NOW";
         },
         "Dota can't run locally: its anti-cheat blocks translated environments. Try cloud streaming instead "
         "(GeForce NOW)."},
        {"microphone denied",
         [](auto&, auto& l, auto& h) {
             l.catalog[0].requiresMicrophone = true;
             h.microphone = HostServices::MicrophoneAuthorization::denied;
         },
         "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System Settings → "
         "Privacy & Security → Microphone, then press Play again."},
        {"execution blocker", [](auto&, auto& l, auto&) { l.blocker = "This plan needs a newer engine."; },
         "This plan needs a newer engine."},
        {"runtime selector", [](auto&, auto& l, auto&) {
             l.select = [](RuntimePreference) -> WineRuntime {
                 throw kw::Error("No installed runtime satisfies managed with verified provenance.");
             };
         },
         "No installed runtime satisfies managed with verified provenance."},
        {"dependency", [](auto&, auto& l, auto&) { l.dependency = "vcrun2019 is missing."; }, "vcrun2019 is missing."},
        {"switch error", [](auto&, auto& l, auto&) {
             l.backendCheck = [](const std::string& backend) {
                 throw EngineSwitcher::SwitchError::backendUnavailable("Dota", backend, "no payload");
             };
         },
         EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "no payload").description()},
        {"split runtime", [](auto&, auto& l, auto&) {
             l.plan.strategy = GameLaunchStrategy::directWithSteam;
             l.splitCheck = [] {
                 throw EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "the game runtime differs");
             };
         },
         EngineSwitcher::SwitchError::backendUnavailable("Dota", "dxmt", "the game runtime differs").description()},
        {"client refuses", [](auto&, auto& l, auto&) {
             l.onLaunchGame = [](const SteamLauncher::GameLaunch&) { throw kw::Error("Steam refused."); };
         },
         "Steam refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch = std::make_shared<FakeLaunchServices>();
        launch->catalog.push_back(profileNamed(570, "Dota"));
        launch->plan = twoRolePlan();
        host->microphone = HostServices::MicrophoneAuthorization::authorized;
        state.reset();
        AppState& state = ready();
        c.arrange(*this, *launch, *host);
        state.launchGame(570);
        drain();
        EXPECT_FALSE(state.launch().isLaunching);
        EXPECT_EQ(state.launch().launchError, c.message);
        EXPECT_FALSE(state.launch().launchStage);
        EXPECT_FALSE(state.launch().launchingAppID);
        EXPECT_FALSE(launch->called("launchGame") && c.name != "client refuses");
    }
}

// A microphone question still open holds the launch before any plan is resolved.
TEST_F(SteamGameLaunchTests, TheMicrophoneIsAskedBeforeThePlan) {
    launch->catalog[0].requiresMicrophone = true;
    host->microphone = HostServices::MicrophoneAuthorization::notDetermined;
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_EQ(host->microphoneRequests, 1);
    EXPECT_FALSE(launch->called("resolvePlan"));
    EXPECT_TRUE(logged("Preflight: requesting macOS microphone access for multiplayer voice chat"));
    host->pendingMicrophone(true);
    drain();
    EXPECT_TRUE(logged("Preflight: microphone access authorized"));
    EXPECT_TRUE(launch->called("launchGame"));
    EXPECT_FALSE(state.launch().isLaunching);
}

// A game without a profile or library entry is planned as "App <id>", logged before "Using profile".
TEST_F(SteamGameLaunchTests, AnUnknownGameGetsTheAutomaticProfile) {
    AppState& state = ready();
    state.launchGame(4242);
    drain();
    auto lines = log();
    auto universal = std::find(lines.begin(), lines.end(), "Universal profile: stack=wined3d routed=");
    auto using_ = std::find(lines.begin(), lines.end(), "Using profile: App 4242 [tweaks-required]");
    ASSERT_NE(universal, lines.end());
    ASSERT_NE(using_, lines.end());
    EXPECT_LT(universal, using_);

    launch->games = {{77, "Seventy-Seven"}};
    launch->roots[77] = "/games/77";
    state.launchGame(77);
    drain();
    EXPECT_TRUE(logged("Universal profile: stack=wined3d routed=Bin/game.exe"));
    EXPECT_TRUE(logged("Using profile: Seventy-Seven [tweaks-required]"));
}

// What reaches the engine session and the Steam client for each plan shape.
TEST_F(SteamGameLaunchTests, PlanShapesReachTheEngineAndTheClient) {
    struct Shape {
        std::string name;
        std::function<void(LaunchPlan&, FakeLaunchServices&)> arrange;
        std::function<void(FakeLaunchServices&, const std::vector<std::string>&)> check;
    };
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::vector<Shape> shapes{
        {"no roles",
         [](LaunchPlan& plan, auto&) { plan.roles.clear(); },
         [&](FakeLaunchServices& l, const std::vector<std::string>& lines) {
             EXPECT_EQ(l.sessionPlanStack, GraphicsStack::wineD3D);
             EXPECT_FALSE(l.engineRequest->graphicsRoutingPlan);
             EXPECT_EQ(l.engineRequest->backend, "dxmt");  // the profile's backend
             EXPECT_EQ(l.backendChecked, "dxmt");
             EXPECT_TRUE(has(lines, "Engine: Steam=dxmt, game=dxmt in one validated session"));
             EXPECT_TRUE(has(lines, "Resolved plan: strategy=steam-applaunch game=unknown steam=unknown"));
             // Without a game role the session plan's variables go to the game unsanitised.
             EXPECT_EQ(l.gameLaunch->gameEnvironment, (LaunchServices::Environment{}));
             EXPECT_EQ(l.gameLaunch->trustedEnvironment.at("TRUSTED"), "wined3d");
             EXPECT_TRUE(l.engineRequest->windowsVersionRoutes.empty());
         }},
        {"steam launch",
         [](LaunchPlan&, auto&) {},
         [&](FakeLaunchServices& l, const std::vector<std::string>& lines) {
             EXPECT_EQ(l.engineRequest->backend, "wined3d");
             EXPECT_EQ(l.backendChecked, "dxmt");
             EXPECT_TRUE(l.engineRequest->graphicsRoutingPlan);
             EXPECT_FALSE(l.routedClientExecutable);
             EXPECT_EQ(l.sessionPlanRoles->size(), 0u);
             // The game's variables over the client's.
             EXPECT_EQ(l.engineRequest->steamEnvironment.at("SHARED"), "game");
             EXPECT_EQ(l.engineRequest->steamEnvironment.at("CLIENT"), "1");
             EXPECT_EQ(l.engineRequest->windowsVersionRoutes,
                       (std::map<std::string, std::string>{{"game.exe", "win11"}}));
             EXPECT_FALSE(l.gameLaunch->gameRuntime);
             EXPECT_FALSE(l.gameLaunch->directExe);
             EXPECT_EQ(l.gameLaunch->gameArgs, std::vector<std::string>{"-novid"});
             EXPECT_TRUE(has(lines, "Engine: Steam=wined3d, game=dxmt in one validated session"));
             EXPECT_TRUE(has(lines, "Resolved plan: strategy=steam-applaunch game=dxmt steam=wined3d"));
         }},
        {"direct",
         [](LaunchPlan& plan, auto&) {
             plan.strategy = GameLaunchStrategy::directWithSteam;
             plan.roles[1].workingDirectory = "C:\\Games\\Dota";
         },
         [&](FakeLaunchServices& l, const std::vector<std::string>& lines) {
             EXPECT_EQ(l.engineRequest->steamEnvironment.count("GAME"), 0u);
             EXPECT_EQ(l.engineRequest->steamEnvironment.at("SHARED"), "client");
             EXPECT_EQ(l.gameLaunch->gameEnvironment->at("GAME"), "1");
             EXPECT_EQ(l.gameLaunch->gameRuntime, fakeRuntime());
             EXPECT_EQ(l.gameLaunch->directExe, "C:\\Games\\Dota\\bin\\game.exe");
             EXPECT_EQ(l.gameLaunch->directWorkingDirectory, "C:\\Games\\Dota");
             EXPECT_TRUE(has(lines, "Engine: Steam=wined3d, game=dxmt direct (bin)"));
         }},
        {"client override",
         [](LaunchPlan&, FakeLaunchServices& l) { l.clientOverride = GraphicsStack::dxmt; },
         [&](FakeLaunchServices& l, const std::vector<std::string>&) {
             EXPECT_EQ(l.routedClientExecutable, "steam.exe");
             EXPECT_EQ(l.sessionPlanRoles->size(), 2u);
         }},
        {"two roles share a file name",
         [](LaunchPlan& plan, auto&) {
             auto helper = role(LaunchRole::helper, GraphicsStack::dxmt, "tools/game.exe");
             helper.windowsVersion = WindowsVersion::windows7;
             helper.requiredServices = {"svc"};
             helper.prelaunchReadiness = PrelaunchReadiness::rockstarLauncherOnline;
             plan.roles.push_back(helper);
         },
         [&](FakeLaunchServices& l, const std::vector<std::string>&) {
             EXPECT_EQ(l.engineRequest->windowsVersionRoutes,
                       (std::map<std::string, std::string>{{"game.exe", "win7"}}));
             EXPECT_EQ(l.gameLaunch->requiredServices, std::vector<std::string>{"svc"});
             EXPECT_EQ(l.gameLaunch->prelaunchExecutable, "tools/game.exe");
         }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        launch = std::make_shared<FakeLaunchServices>();
        launch->catalog.push_back(profileNamed(570, "Dota"));
        launch->plan = twoRolePlan();
        shape.arrange(launch->plan, *launch);
        state.reset();
        AppState& state = ready();
        state.launchGame(570);
        drain();
        ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError;
        ASSERT_TRUE(launch->engineRequest);
        ASSERT_TRUE(launch->gameLaunch);
        EXPECT_EQ(launch->gameLaunch->appID, 570);
        shape.check(*launch, log());
        EXPECT_TRUE(state.steam().isSteamRunning);
        EXPECT_EQ(state.launch().launchStage,
                  "Preparing the game — compiling shaders. The first run can take a few minutes…");
    }
}

// The success stage clears after 150 s, unless a newer launch took the stage meanwhile.
TEST_F(SteamGameLaunchTests, TheTimedStageClearRespectsTheToken) {
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_EQ(state.launch().launchingAppID, 570);
    advance(149.9);
    EXPECT_TRUE(state.launch().launchStage);
    advance(0.2);
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_FALSE(state.launch().launchingAppID);

    state.launchGame(570);
    drain();
    advance(100);
    state.launchGame(571);
    EXPECT_EQ(state.launch().launchStage, "Preparing the engine…");
    drain();
    advance(60);  // the first launch's clear came and went
    EXPECT_EQ(state.launch().launchingAppID, 571);
    EXPECT_TRUE(state.launch().launchStage);
    advance(100);
    EXPECT_FALSE(state.launch().launchingAppID);
}

// The game process's exit polls Steam once; a steam line during the launch replaces the stage.
TEST_F(SteamGameLaunchTests, ExitPollsAndLinesMoveTheStage) {
    AppState& state = ready();
    launch->onLaunchGame = [](const SteamLauncher::GameLaunch& launch) { launch.onLine("==> Launching app 570"); };
    state.launchGame(570);
    drain();
    EXPECT_TRUE(logged("==> Launching app 570"));
    launch->clientRunning = false;
    launch->calls.clear();
    launch->gameLaunch->onExit(0);
    drain();
    EXPECT_TRUE(launch->called("isClientRunning"));
    EXPECT_FALSE(state.steam().isSteamRunning);
}

TEST_F(SteamGameLaunchTests, LogLinesOfTheFirstHalf) {
    launch->noKill = true;
    launch->catalog[0].notes = {"first note", "second note"};
    launch->recipes = {LaunchServices::RecipeAction::installed, LaunchServices::RecipeAction::deferred};
    launch->receipt = []() -> std::optional<std::filesystem::path> {
        throw kw::Error("disk full");
    };
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_FALSE(state.launch().launchError);
    for (const std::string line :
         {"DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only", "Using profile: Dota [playable]",
          "Launcher compatibility: a newly installed helper may require one restart before its curated recipe can be "
          "applied.",
          "Diagnostics warning: could not write sanitized launch receipt (disk full)", "note: first note",
          "note: second note"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    launch->receipt = []() -> std::optional<std::filesystem::path> { return "/logs/latest-launch-receipt-app570.json"; };
    state.launchGame(570);
    drain();
    EXPECT_TRUE(logged("Diagnostics: wrote sanitized launch receipt latest-launch-receipt-app570.json"));
}

// --- Keyboard layout leases and the watcher ------------------------------------------------------

class GameKeyboardWatchTests : public SteamGameLaunchTests {
protected:
    GameKeyboardWatchTests() { launch->plan.effectiveScheme.keyboardInputMode = KeyboardInputMode::usPhysical; }

    std::filesystem::path processLog() const {
        return SteamInstaller::steamExe(AppState::mainBottle()).parent_path() / "logs" / "gameprocess_log.txt";
    }
    void appendLog(const std::string& fixture) {
        std::filesystem::create_directories(processLog().parent_path());
        std::ifstream in(std::filesystem::path(KW_TEST_SOURCE_DIR) / "Tests/Fixtures/Steam/gameprocess" / fixture,
                         std::ios::binary);
        std::ofstream out(processLog(), std::ios::binary | std::ios::app);
        out << in.rdbuf();
    }
};

// The U.S. layout is selected for the game and given back when the log shows the game ended;
// lines written before the launch do not count.
TEST_F(GameKeyboardWatchTests, TheLeaseEndsWhenTheGameExits) {
    appendLog("game-exited.txt");  // an earlier run, before the launch's offset
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_TRUE(logged("Input: selected the U.S. physical keyboard layout for reliable game key codes; the previous "
                       "layout will return when the game exits."));
    EXPECT_EQ(host->current, "com.apple.keylayout.US");
    EXPECT_EQ(keyboard.leases().size(), 1u);
    advance(30);
    EXPECT_EQ(keyboard.leases().size(), 1u);  // nothing of this run seen yet
    appendLog("game-running.txt");
    advance(2);
    EXPECT_EQ(keyboard.leases().size(), 1u);
    appendLog("game-exited.txt");
    advance(2);
    EXPECT_TRUE(keyboard.leases().empty());
    EXPECT_EQ(host->current, "com.apple.keylayout.German");
}

TEST_F(GameKeyboardWatchTests, AGameNeverSeenReleasesAfter300Seconds) {
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_EQ(launch->gameLaunch->appID, 570);
    advance(298);
    EXPECT_EQ(keyboard.leases().size(), 1u);
    advance(3);
    EXPECT_TRUE(keyboard.leases().empty());
}

TEST_F(GameKeyboardWatchTests, AGameRunningForADayReleasesThen) {
    AppState& state = ready();
    appendLog("game-running.txt");
    launch->readLog = [](const std::filesystem::path&, uint64_t, int64_t) {
        SteamGameProcessSnapshot snapshot;
        snapshot.state = SteamGameProcessState::gameRunning;
        snapshot.gameExecutable = "game.exe";
        return snapshot;
    };
    state.launchGame(570);
    drain();
    // Step the worker's clock in large strides: one pass per second either way.
    for (int hour = 0; hour < 24; ++hour) {
        worker.advance(std::chrono::hours(1) - std::chrono::milliseconds(1));
        drain();
        EXPECT_EQ(keyboard.leases().size(), 1u) << hour;
        worker.advance(std::chrono::milliseconds(1));
        drain();
    }
    advance(2);
    EXPECT_TRUE(keyboard.leases().empty());
}

// The client refusing the game gives the user's layout back before the error shows.
TEST_F(GameKeyboardWatchTests, AFailedHandOffRestoresTheLayoutFirst) {
    AppState& state = ready();
    launch->onLaunchGame = [](const SteamLauncher::GameLaunch&) { throw kw::Error("Steam refused."); };
    std::optional<std::string> layoutWhenErrorShown;
    QObject::connect(&state, &AppState::launchChanged, [&] {
        if (state.launch().launchError) layoutWhenErrorShown = host->current;
    });
    state.launchGame(570);
    drain();
    EXPECT_EQ(state.launch().launchError, "Steam refused.");
    EXPECT_EQ(layoutWhenErrorShown, "com.apple.keylayout.German");
    EXPECT_TRUE(keyboard.leases().empty());
}

TEST_F(GameKeyboardWatchTests, AlreadyUSMeansNoLeaseAndNoWatcher) {
    host->current = "com.apple.keylayout.US";
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_TRUE(logged("Input: U.S. physical keyboard layout already active."));
    EXPECT_TRUE(keyboard.leases().empty());
    EXPECT_EQ(worker.pendingCount(), 0u);
}

TEST_F(GameKeyboardWatchTests, ALayoutThatCannotBeSelectedFailsTheLaunch) {
    host->selectStatus = -50;
    host->sources = {{"com.apple.keylayout.German", true}, {"com.apple.keylayout.US", false}};
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_EQ(state.launch().launchError, "macOS could not select the U.S. keyboard layout (status -50).");
    EXPECT_FALSE(launch->called("launchGame"));
    // Enabled for the attempt, disabled again.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"enable:com.apple.keylayout.US", "select:com.apple.keylayout.US",
                                                     "disable:com.apple.keylayout.US"}));
}

}  // namespace
}  // namespace kw::app::test

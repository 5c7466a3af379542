// What AppState publishes around the core's Steam game launch: the request reaches the operation
// once, through one hop to the worker; its acceptance, refusals, failure and success land in the
// launch state with the same texts; the host answers its prompts and holds the keyboard layout.
// The launch's own steps, texts and order are the core's tests (SteamLaunchOperationTests).

#include "App/State/FakeServices.hpp"

#include "Steam/SteamInstaller.hpp"

#include <fstream>

namespace kw::app::test {
namespace {

class SteamGameLaunchTests : public AppStateFixture {
protected:
    SteamGameLaunchTests() {
        steamLaunch->catalog.push_back(profileNamed(570, "Dota"));
        LaunchPlan plan;
        plan.steamAppID = 570;
        plan.roles = {role(LaunchRole::steamClient, GraphicsStack::wineD3D, "steam.exe"),
                      role(LaunchRole::game, GraphicsStack::dxmt, "C:\\Games\\Dota\\bin\\game.exe")};
        steamLaunch->plan = plan;
    }

    AppState& ready() {
        AppState& state = make();
        drain();
        state.clearLaunchError();
        steamLaunch->calls.clear();
        return state;
    }

    bool logged(const std::string& line) const {
        auto lines = state->activityLog();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    long launches() { return std::count(steamLaunch->calls.begin(), steamLaunch->calls.end(), "launchGame"); }
};

const char* const inputMonitoringText =
    "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → Privacy & Security → "
    "Input Monitoring, quit and reopen Halvorn, then try again.";

// Refusals publish their sentence and nothing else; the Steam check runs on the worker, never
// on the GUI thread.
TEST_F(SteamGameLaunchTests, RefusalsPublishOnlyTheirText) {
    AppState& state = ready();
    state.setRemovingLauncher(true);
    state.launchGame(570);
    EXPECT_EQ(worker.readyCount(), 0u);
    drain();
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);
    state.setRemovingLauncher(false);

    steamLaunch->steamInstalled = false;
    state.launchGame(570);
    EXPECT_TRUE(steamLaunch->calls.empty());  // nothing read on the GUI thread
    EXPECT_FALSE(state.launch().launchError);
    EXPECT_TRUE(state.launch().isLaunching);  // held until the check answers
    drain();
    EXPECT_EQ(steamLaunch->calls, std::vector<std::string>{"isSteamInstalled"});
    EXPECT_EQ(state.launch().launchError, "Install Steam from Add launcher first.");
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_FALSE(state.launch().launchingAppID);
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.lastGameAppID());
    steamLaunch->steamInstalled = true;
    state.clearLaunchError();

    state.launchGame(0);
    drain();
    state.launchGame(-3);
    drain();
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);

    host->listenGranted = false;
    state.launchGame(570);
    drain();
    EXPECT_EQ(host->activations, 1);
    EXPECT_EQ(host->listenRequests, 1);
    EXPECT_EQ(state.launch().launchError, inputMonitoringText);
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_EQ(launches(), 0);
}

// The accepted launch publishes its state, requests meanwhile change nothing, and the success
// reads as it always did. (An open microphone question holds the launch.)
TEST_F(SteamGameLaunchTests, AcceptanceAndSuccessArePublished) {
    steamLaunch->catalog[0].requiresMicrophone = true;
    host->microphone = HostServices::MicrophoneAuthorization::notDetermined;
    AppState& state = ready();
    state.launchGame(570);
    EXPECT_TRUE(state.launch().isLaunching);  // held while the request is checked on the worker
    state.launchGame(571);
    state.launchSteam();
    drain();
    ASSERT_TRUE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);
    EXPECT_EQ(state.launch().launchingAppID, 570);
    EXPECT_EQ(state.launch().launchStage, "Preparing the engine…");
    EXPECT_EQ(state.lastGameAppID(), 570);
    EXPECT_FALSE(state.lastLaunchWasEpic());
    state.launchGame(571);
    drain();
    EXPECT_EQ(state.launch().launchingAppID, 570);

    host->pendingMicrophone(true);
    drain();
    EXPECT_EQ(launches(), 1);
    EXPECT_EQ(std::count(steamLaunch->calls.begin(), steamLaunch->calls.end(), "isSteamInstalled"), 1);
    EXPECT_FALSE(steamLaunch->called("launchClient"));
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_FALSE(state.launch().launchError);
    EXPECT_EQ(state.launch().launchingAppID, 570);
    EXPECT_EQ(state.launch().launchStage,
              "Preparing the game — compiling shaders. The first run can take a few minutes…");
    EXPECT_TRUE(state.steam().isSteamRunning);
    EXPECT_TRUE(logged("Using profile: Dota [playable]"));
}

TEST_F(SteamGameLaunchTests, AFailureClearsTheStageAndShowsItsText) {
    steamLaunch->located.reset();
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_FALSE(state.launch().isLaunching);
    EXPECT_EQ(state.launch().launchError,
              "No compatibility engine found. Open Settings and reset setup to reinstall it.");
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_FALSE(state.launch().launchingAppID);
    EXPECT_EQ(state.lastGameAppID(), 570);
    EXPECT_FALSE(state.steam().isSteamRunning);
}

// The host is asked about the microphone on the GUI thread; the launch waits for the answer.
TEST_F(SteamGameLaunchTests, TheMicrophoneQuestionGoesToTheHost) {
    steamLaunch->catalog[0].requiresMicrophone = true;
    host->microphone = HostServices::MicrophoneAuthorization::notDetermined;
    AppState& state = ready();
    state.launchGame(570);
    drain();
    EXPECT_EQ(host->microphoneRequests, 1);
    EXPECT_EQ(host->activations, 1);
    EXPECT_FALSE(steamLaunch->called("resolvePlan"));
    EXPECT_TRUE(state.launch().isLaunching);
    host->pendingMicrophone(true);
    drain();
    EXPECT_TRUE(logged("Preflight: microphone access authorized"));
    EXPECT_EQ(launches(), 1);
    EXPECT_FALSE(state.launch().isLaunching);

    host->microphone = HostServices::MicrophoneAuthorization::denied;
    state.launchGame(570);
    drain();
    EXPECT_EQ(state.launch().launchError,
              "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System Settings → "
              "Privacy & Security → Microphone, then press Play again.");
    EXPECT_EQ(launches(), 1);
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
    drain();
    advance(60);  // the first launch's clear came and went
    EXPECT_EQ(state.launch().launchingAppID, 571);
    EXPECT_TRUE(state.launch().launchStage);
    advance(100);
    EXPECT_FALSE(state.launch().launchingAppID);
}

// The game process's exit polls Steam once; a Steam line during the launch replaces the stage.
TEST_F(SteamGameLaunchTests, ExitPollsAndLinesMoveTheStage) {
    AppState& state = ready();
    std::vector<std::string> stages;
    QObject::connect(&state, &AppState::launchChanged, [&] {
        if (state.launch().launchStage && (stages.empty() || stages.back() != *state.launch().launchStage))
            stages.push_back(*state.launch().launchStage);
    });
    steamLaunch->onLaunchGame = [](const SteamLauncher::GameLaunch& launch) { launch.onLine("==> Launching app 570"); };
    state.launchGame(570);
    drain();
    EXPECT_TRUE(logged("==> Launching app 570"));
    EXPECT_EQ(stages, (std::vector<std::string>{"Preparing the engine…", "Launching the game via Steam…",
                                                "Preparing the game — compiling shaders. The first run can take a "
                                                "few minutes…"}));
    launch->clientRunning = false;
    launch->calls.clear();
    steamLaunch->gameLaunch->onExit(0);
    drain();
    EXPECT_TRUE(launch->called("isClientRunning"));
    EXPECT_FALSE(state.steam().isSteamRunning);
}

// --- The keyboard layout, held by the application for the core's watch ---------------------------

class GameKeyboardWatchTests : public SteamGameLaunchTests {
protected:
    GameKeyboardWatchTests() { steamLaunch->plan.effectiveScheme.keyboardInputMode = KeyboardInputMode::usPhysical; }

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

// The U.S. layout is selected for the game and given back when the log shows the game ended,
// on the worker's clock; lines written before the launch do not count.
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
    EXPECT_EQ(worker.pendingCount(), 0u);
}

TEST_F(GameKeyboardWatchTests, AGameNeverSeenReleasesAfter300Seconds) {
    AppState& state = ready();
    state.launchGame(570);
    drain();
    advance(298);
    EXPECT_EQ(keyboard.leases().size(), 1u);
    advance(3);
    EXPECT_TRUE(keyboard.leases().empty());
}

// The client refusing the game gives the user's layout back before the error shows.
TEST_F(GameKeyboardWatchTests, AFailedHandOffRestoresTheLayoutFirst) {
    AppState& state = ready();
    steamLaunch->onLaunchGame = [](const SteamLauncher::GameLaunch&) { throw kw::Error("Steam refused."); };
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
    EXPECT_EQ(launches(), 0);
    // Enabled for the attempt, disabled again.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"enable:com.apple.keylayout.US", "select:com.apple.keylayout.US",
                                                     "disable:com.apple.keylayout.US"}));
}

}  // namespace
}  // namespace kw::app::test

namespace kw::app::test {
namespace {

// A quit while a Steam start or a game launch runs: every wait of the core's operation is asked
// whether to stop, and answers yes from the moment the quit began; nothing new starts after it.
TEST_F(SteamGameLaunchTests, AQuitCancelsTheRunningStartOrLaunch) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> request;
    };
    const Case cases[] = {
        {"client start", [](AppState& state) { state.launchSteam(); }},
        {"game launch", [](AppState& state) { state.launchGame(570); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steamLaunch = std::make_shared<kw::test::FakeSteamLaunchServices>();
        steamLaunch->catalog.push_back(profileNamed(570, "Dota"));
        LaunchPlan plan;
        plan.steamAppID = 570;
        plan.roles = {role(LaunchRole::steamClient, GraphicsStack::wineD3D, "steam.exe"),
                      role(LaunchRole::game, GraphicsStack::dxmt, "C:\\Games\\Dota\\bin\\game.exe")};
        steamLaunch->plan = plan;
        AppState& state = ready();
        // What each wait of the core would ask, before and after the quit.
        std::vector<std::pair<std::string, CancellationCheck>> checks;
        steamLaunch->onLaunchClient = [&](const SteamLaunchServices::ClientStart& start) {
            checks.emplace_back("client start", start.launch.isCancelled);
        };
        steamLaunch->onLaunchGame = [&](const SteamLauncher::GameLaunch& launch) {
            checks.emplace_back("game launch", launch.isCancelled);
        };
        c.request(state);
        drain();
        ASSERT_EQ(checks.size(), 1u);
        ASSERT_TRUE(checks[0].second) << checks[0].first << " has no cancellation check";
        EXPECT_FALSE(checks[0].second());
        state.cancelForQuit();
        EXPECT_TRUE(checks[0].second());

        steamLaunch->calls.clear();
        state.launchSteam();
        state.launchGame(570);
        drain();
        EXPECT_TRUE(steamLaunch->calls.empty()) << "a request after the quit began reached the core";
        EXPECT_FALSE(state.launch().isLaunching);
    }
}

}  // namespace
}  // namespace kw::app::test

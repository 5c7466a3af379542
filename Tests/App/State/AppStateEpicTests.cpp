#include "App/State/FakeServices.hpp"

namespace kw::app::test {
namespace {

using EpicAccountTests = AppStateFixture;

TEST_F(EpicAccountTests, TheSheetIsLockedWhileConnecting) {
    AppState& state = make();
    drain();
    state.beginEpicConnection();
    EXPECT_TRUE(state.epic().showEpicConnection);
    state.connectEpic("abc123");
    EXPECT_EQ(state.launch().launchStage, "Connecting Epic account…");
    state.dismissEpicConnection();
    EXPECT_TRUE(state.epic().showEpicConnection);
    state.refreshEpicNativeState(true);
    EXPECT_FALSE(state.epic().isRefreshingEpicLibrary);
    drain();
    EXPECT_FALSE(state.epic().showEpicConnection);
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_TRUE(state.epic().isEpicConnected());
    EXPECT_EQ(state.activityLog().back(), "Epic account connected; 1 Windows games available.");

    epic->libraryHook = [](bool) { return std::vector<EpicNativeGame>{}; };
    state.beginEpicConnection();
    state.connectEpic("def456");
    drain();
    EXPECT_EQ(state.activityLog().back(), "Epic account connected; 0 Windows games available.");
}

TEST_F(EpicAccountTests, AFailedAttemptKeepsTheSheetAndThePreviousAccount) {
    AppState& state = make();
    drain();
    state.connectEpic("first");
    drain();
    auto before = state.epic().epicNativeStatus;
    epic->auth = [](const std::string&) -> EpicNativeStatus {
        throw kw::Error("That Epic authorization code is incomplete, expired, or invalid. Open a fresh "
                                 "sign-in page and try again.");
    };
    state.beginEpicConnection();
    state.connectEpic("second");
    drain();
    EXPECT_TRUE(state.epic().showEpicConnection);
    EXPECT_EQ(state.epic().epicConnectionError,
              "That Epic authorization code is incomplete, expired, or invalid. Open a fresh sign-in page and try again.");
    EXPECT_EQ(state.epic().epicNativeStatus, before);
    state.dismissEpicConnection();
    EXPECT_FALSE(state.epic().showEpicConnection);
    EXPECT_FALSE(state.epic().epicConnectionError);
}

// The one-time code is a credential: whatever the connector says, it shows nowhere.
TEST_F(EpicAccountTests, TheOneTimeCodeReachesNoLogStageOrError) {
    const std::string code = "7f3c9a1e5b2d4c6e8a0b1c2d3e4f5a6b";
    const std::vector<std::string> entries{code, "  " + code + "\n",
                                           R"({"redirectUrl":"x","authorizationCode":")" + code + R"("})"};
    for (const std::string& entered : entries) {
        SCOPED_TRACE(entered);
        state.reset();
        AppState& state = make();
        drain();
        std::vector<std::string> stages;
        QObject::connect(&state, &AppState::launchChanged, [&] { stages.push_back(state.launch().launchStage.value_or("")); });
        epic->installHook = [&](const EpicServices::LineHandler& onLine) {
            onLine("Running: legendary auth --code " + code);
            onLine("Launching app with code " + code);
        };
        epic->auth = [&](const std::string& given) -> EpicNativeStatus {
            EXPECT_EQ(given, entered);  // the connector gets exactly what was entered
            throw kw::Error("Login attempt failed for code " + code + ".");
        };
        state.connectEpic(entered);
        drain();
        ASSERT_TRUE(state.epic().epicConnectionError);
        EXPECT_EQ(state.epic().epicConnectionError->find(code), std::string::npos) << *state.epic().epicConnectionError;
        EXPECT_NE(state.epic().epicConnectionError->find("Login attempt failed"), std::string::npos);
        for (const auto& line : state.activityLog()) EXPECT_EQ(line.find(code), std::string::npos) << line;
        for (const auto& stage : stages) EXPECT_EQ(stage.find(code), std::string::npos) << stage;
        EXPECT_FALSE(state.activityLog().empty());
    }
}

TEST_F(EpicAccountTests, RefreshesReadTheLibraryOnlyForASignedInAccount) {
    AppState& state = make();
    drain();
    // Connector not installed: nothing changes.
    EXPECT_FALSE(state.epic().epicNativeStatus);
    EXPECT_FALSE(state.epic().isRefreshingEpicLibrary);

    epic->connector = true;
    epic->statusHook = [] { return EpicNativeStatus{"<not logged in>", 0, 0, false}; };
    state.refreshEpicNativeState(false);
    state.refreshEpicNativeState(false);  // one at a time unless forced
    drain();
    EXPECT_EQ(state.epic().epicNativeStatus->account, "<not logged in>");
    EXPECT_TRUE(state.epic().epicNativeGames.empty());
    EXPECT_EQ(epic->libraryReads, 0);

    epic->statusHook = [] { return EpicNativeStatus{"player", 2, 0, false}; };
    epic->libraryHook = [](bool force) {
        if (!force) throw kw::Error("offline");
        return std::vector<EpicNativeGame>{{"A", "Alpha"}};
    };
    state.refreshEpicNativeState(false);
    drain();
    EXPECT_TRUE(state.epic().epicNativeGames.empty());
    state.refreshEpicNativeState(false);
    state.refreshEpicNativeState(true);  // forced runs beside it
    drain();
    EXPECT_EQ(state.epic().epicNativeGames.size(), 1u);

    epic->statusHook = []() -> EpicNativeStatus { throw kw::Error("connector failed"); };
    state.refreshEpicNativeState(false);
    drain();
    EXPECT_FALSE(state.epic().epicNativeStatus);
    EXPECT_TRUE(state.epic().epicNativeGames.empty());
}

using EpicLauncherTests = AppStateFixture;

TEST_F(EpicLauncherTests, InstallThenStart) {
    AppState& state = make();
    drain();
    state.installEpic();
    EXPECT_TRUE(state.epic().isInstallingEpic);
    EXPECT_EQ(state.launch().launchStage, "Preparing Epic Games…");
    EXPECT_TRUE(state.lastLaunchWasEpic());
    state.launchEpic();  // excluded while installing
    worker.runReady();
    gui.runReady();
    EXPECT_TRUE(state.epic().isEpicInstalled);
    EXPECT_TRUE(state.epic().isLaunchingEpic);
    EXPECT_EQ(state.launch().launchStage, "Starting Epic Games…");
    drain();
    EXPECT_FALSE(state.epic().isLaunchingEpic);
    EXPECT_TRUE(state.epic().isEpicRunning);
    EXPECT_FALSE(state.launch().launchStage);
    state.launchEpic();  // running: nothing
    EXPECT_FALSE(state.epic().isLaunchingEpic);
}

TEST_F(EpicLauncherTests, FailuresReachTheLaunchError) {
    AppState& state = make();
    drain();
    launch->located.reset();
    state.installEpic();
    drain();
    EXPECT_EQ(state.launch().launchError, "No compatibility engine found. Open Settings and reset setup to reinstall it.");
    EXPECT_FALSE(state.epic().isInstallingEpic);
    EXPECT_FALSE(state.launch().launchStage);

    launch->located = fakeRuntime();
    epic->launchHook = [] { throw kw::Error("Epic Games Launcher is not installed in Halvorn yet."); };
    state.installEpic();
    drain();
    EXPECT_TRUE(state.epic().isEpicInstalled);
    EXPECT_FALSE(state.epic().isEpicRunning);
    EXPECT_EQ(state.launch().launchError, "Epic Games Launcher is not installed in Halvorn yet.");

    state.setRemovingLauncher(true);
    state.launchEpic();
    EXPECT_FALSE(state.epic().isLaunchingEpic);
}

}  // namespace
}  // namespace kw::app::test

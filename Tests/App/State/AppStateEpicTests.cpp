/*
 * Drives AppState's Epic account and launcher requests against the fixture's fake services and
 * checks what it publishes. A request changes some state at once and queues the rest, so
 * expectations placed before drain() see the pending state and those after it the outcome. The
 * tests that step worker.runReady() and gui.runReady() by hand do so to look in between. Hooks on
 * the epic fake decide what the connector answers, so they must be set before the queued work
 * runs.
 */
#include "App/State/FakeServices.hpp"
#include "Foundation/Error.hpp"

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
    // Dismissing is ignored while the connection is pending, so the sheet cannot vanish before its
    // outcome is known.
    state.dismissEpicConnection();
    EXPECT_TRUE(state.epic().showEpicConnection);
    // Even a forced refresh is turned away here; the connection reads the library itself, as the
    // count logged below shows.
    state.refreshEpicNativeState(true);
    EXPECT_FALSE(state.epic().isRefreshingEpicLibrary);
    drain();
    EXPECT_FALSE(state.epic().showEpicConnection);
    EXPECT_FALSE(state.launch().launchStage);
    EXPECT_TRUE(state.epic().isEpicConnected());
    EXPECT_EQ(state.activityLog().back(), "Epic account connected; 1 Windows games available.");

    // An empty library is still a successful connection, reported with a count of 0 and not as an
    // error.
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
    // Held by value, so the comparison after the failure is against the account as it was, not
    // against the live state.
    auto before = state.epic().epicNativeStatus;
    // The body only throws, so without the stated return type the lambda would deduce void and not
    // fit a hook that yields a status.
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
    // With no connection running any more the same call is accepted, and it takes the error away
    // along with the sheet.
    state.dismissEpicConnection();
    EXPECT_FALSE(state.epic().showEpicConnection);
    EXPECT_FALSE(state.epic().epicConnectionError);
}

// The one-time code is a credential: whatever the connector says, it shows nowhere.
TEST_F(EpicAccountTests, TheOneTimeCodeReachesNoLogStageOrError) {
    const std::string code = "7f3c9a1e5b2d4c6e8a0b1c2d3e4f5a6b";
    // The code is entered bare, padded with whitespace, and inside a JSON reply. In the last two
    // the entered text differs from the code the connector later prints, so masking only the exact
    // input would let the code through.
    const std::vector<std::string> entries{code, "  " + code + "\n",
                                           R"({"redirectUrl":"x","authorizationCode":")" + code + R"("})"};
    for (const std::string& entered : entries) {
        SCOPED_TRACE(entered);
        // This is still the fixture's owning pointer; the reference declared on the next line
        // hides it for the rest of the body.
        state.reset();
        AppState& state = make();
        drain();
        std::vector<std::string> stages;
        // Records the stage at each change, because a code shown briefly and then replaced would
        // be missed by looking only at the final stage.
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
        // Only the code may go: a blank or generic error would pass the check above but lose the
        // reason for the failure.
        EXPECT_NE(state.epic().epicConnectionError->find("Login attempt failed"), std::string::npos);
        for (const auto& line : state.activityLog()) EXPECT_EQ(line.find(code), std::string::npos) << line;
        for (const auto& stage : stages) EXPECT_EQ(stage.find(code), std::string::npos) << stage;
        // Without this an empty log would satisfy the loop over its lines without proving
        // anything.
        EXPECT_FALSE(state.activityLog().empty());
    }
}

// A refresh that read the account before a connection landed answers late: it is dropped, and
// the connection's account and library stand.
TEST_F(EpicAccountTests, ARefreshFromBeforeAConnectionIsDropped) {
    epic->connector = true;
    epic->statusHook = [] { return EpicNativeStatus{"<not logged in>", 0, 0, false}; };
    AppState& state = make();
    drain();
    // Only queued here; its status read happens in the worker run further down, after the hook has
    // been replaced.
    state.refreshEpicNativeState(false);
    bool connected = false;
    // The first read finds the flag false, sets it, and completes a whole connection before
    // returning the outdated signed-out answer. Any later read finds the flag true and gets the
    // signed-in account, so the hook does not start a second connection.
    epic->statusHook = [&] {
        if (std::exchange(connected, true)) return EpicNativeStatus{"player@example.com", 3, 0, false};
        state.connectEpic("abc123");
        worker.runReady();  // the connection runs and lands while the refresh still reads
        gui.runReady();
        EXPECT_EQ(state.epic().epicNativeStatus->account, "player@example.com");
        return EpicNativeStatus{"<not logged in>", 0, 0, false};
    };
    worker.runReady();
    gui.runReady();
    ASSERT_TRUE(state.epic().epicNativeStatus);
    EXPECT_EQ(state.epic().epicNativeStatus->account, "player@example.com");
    // Had the late answer been applied, its signed-out account would have replaced the connected
    // one and the list would be at risk too. Both busy flags must still drop although the answer
    // is discarded.
    EXPECT_EQ(state.epic().epicNativeGames.size(), 1u);
    EXPECT_FALSE(state.epic().isRefreshingEpicLibrary);
    EXPECT_FALSE(state.epic().isConnectingEpic);
}

// Whatever the pasted code is made of (the mask's own bullets included), each stretch of text
// that shows it becomes one mask, and masking ends.
TEST_F(EpicAccountTests, EveryCodeIsMaskedOnceWhereverItShows) {
    std::string longCode;
    // 1024 rounds of four characters give a code of 4096 characters.
    for (int i = 0; i < 1024; ++i) longCode += "7f3c";
    struct Case {
        const char* name;
        std::string code;
        std::string masked;   // how <code> reads in the log and the error
        std::string printed;  // what the connector prints between < and >, when not the code itself
    };
    // The empty code matches at every position, so it must mask nothing. The mask itself consists
    // of bullets, so a pass that searched its own output for a one-bullet code would never finish.
    // In the last case c0dec0de is found at offsets 0 and 4 of c0dec0dec0de; the matches share the
    // middle four characters, and all twelve must become one mask, since replacing just the first
    // match would leave c0de readable.
    const std::vector<Case> cases = {
        {"empty", "", "<>", ""},
        {"one bullet", "•", "<•••>", ""},
        {"four bullets", "••••", "<•••>", ""},
        {"multi-byte", "ключ-コード-🎮", "<•••>", ""},
        {"long", longCode, "<•••>", ""},
        {"normal", "7f3c9a1e5b2d4c6e8a0b1c2d3e4f5a6b", "<•••>", ""},
        {"overlapping itself", "c0dec0de", "<•••>", "c0dec0dec0de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& state = make();
        drain();
        // An empty printed field means the connector prints the code itself; only the overlapping
        // case differs.
        const std::string printed = c.printed.empty() ? c.code : c.printed;
        epic->installHook = [&](const EpicServices::LineHandler& onLine) {
            // Printed twice with text between, so a mask that stops after the first match, or
            // swallows the gap, fails.
            onLine("Running: legendary auth --code <" + printed + "> then <" + printed + ">");
        };
        epic->auth = [&](const std::string&) -> EpicNativeStatus {
            throw kw::Error("Login attempt failed for code <" + printed + ">.");
        };
        state.connectEpic(c.code);
        drain();
        EXPECT_EQ(state.epic().epicConnectionError, "Login attempt failed for code " + c.masked + ".");
        const auto& log = state.activityLog();
        const auto line = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("Running:"); });
        ASSERT_NE(line, log.end());
        EXPECT_EQ(*line, "Running: legendary auth --code " + c.masked + " then " + c.masked);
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
    // A signed-out status ends the refresh before the library is asked for.
    EXPECT_EQ(epic->libraryReads, 0);

    epic->statusHook = [] { return EpicNativeStatus{"player", 2, 0, false}; };
    // Failing only unforced reads lets the test tell which of two overlapping refreshes supplied
    // the games.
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
    // The unforced read fails and the forced one returns Alpha; the failure must not empty the
    // list the other one filled.
    EXPECT_EQ(state.epic().epicNativeGames.size(), 1u);

    // When the status itself cannot be read, the account and the games published earlier are both
    // dropped.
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
    // One worker step and one GUI step finish the install and begin the start that follows it by
    // itself; a full drain would run past this moment.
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
    // The install succeeds and only the start chained to it fails, so the launcher must stay
    // marked as installed while the error shows.
    epic->launchHook = [] { throw kw::Error("Epic Games Launcher is not installed in Halvorn yet."); };
    state.installEpic();
    drain();
    EXPECT_TRUE(state.epic().isEpicInstalled);
    EXPECT_FALSE(state.epic().isEpicRunning);
    EXPECT_EQ(state.launch().launchError, "Epic Games Launcher is not installed in Halvorn yet.");

    // A launcher removal in progress blocks the start at the call itself, so no drain is needed to
    // see it.
    state.setRemovingLauncher(true);
    state.launchEpic();
    EXPECT_FALSE(state.epic().isLaunchingEpic);
}

}  // namespace
}  // namespace kw::app::test

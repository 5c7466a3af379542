/*
 * Drives AppState through a fixture that replaces its services with fakes and its threads with two
 * hand-run queues, worker and gui. A test sets the fakes and stored preferences first, because
 * construction already reads them, then calls make() and lets queued work run with drain() or
 * advance(). What is checked before a drain was therefore settled in the call itself; what is
 * checked after it went through the queues. The tests cover the starting phase and preferences,
 * the repeating poll, the compatibility override store, and the activity log with its stage texts.
 */
#include "App/State/FakeServices.hpp"

#include "Compatibility/CompatibilityOverrideDocument.hpp"
#include "State/UIError.hpp"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <thread>

namespace kw::app::test {
namespace {

using AppStateStartTests = AppStateFixture;

// The phase comes from the setup marker, or from the workspace's record of a removed main Steam
// environment; the workspace is asked only when the setup is not complete.
TEST_F(AppStateStartTests, PhaseFromTheSetupAndTheWorkspace) {
    struct Case {
        bool complete;
        bool uninstalled;
        AppPhase phase;
        bool workspaceAsked;
    };
    // The second row shows the precedence: a complete setup gives the main phase without a look at
    // the workspace, even though a removal is recorded there.
    const Case cases[] = {
        {true, false, AppPhase::main, false},
        {true, true, AppPhase::main, false},
        {false, true, AppPhase::main, true},
        {false, false, AppPhase::onboarding, true},
    };
    for (const auto& c : cases) {
        setup->complete = c.complete;
        workspace->mainSteamUninstalled = c.uninstalled;
        // Zeroed before the new state is built, since the query to be counted happens during
        // construction.
        workspace->uninstalledQueries = 0;
        this->state.reset();
        AppState& state = make();
        // Checked without a drain: the phase has to be right as soon as the state exists, not
        // after a first refresh.
        EXPECT_EQ(state.setup().phase, c.phase);
        EXPECT_EQ(state.setup().setupFinished, c.complete);
        EXPECT_EQ(workspace->uninstalledQueries > 0, c.workspaceAsked);
    }
}

// Only the exact raw values select an engine; reading never writes the preference back.
TEST_F(AppStateStartTests, EngineOverrideFromItsStoredText) {
    // Matching is exact, so "DXMT" in capitals falls back to automatic just like the unknown
    // "metal". The empty text is a stored value, distinct from no value at all.
    const std::pair<std::optional<std::string>, EngineOverride> cases[] = {
        {std::nullopt, EngineOverride::automatic}, {"dxmt", EngineOverride::dxmt},
        {"d3dmetal", EngineOverride::d3dmetal},   {"DXMT", EngineOverride::automatic},
        {"", EngineOverride::automatic},          {"metal", EngineOverride::automatic},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or("(none)"));
        // The preferences outlive each round's state, so without this the no-value case could read
        // a text left by an earlier round.
        defaults->remove("engineOverride");
        if (stored) defaults->setString(StringPreferenceKey{"engineOverride"}, *stored);
        this->state.reset();
        AppState& state = make();
        EXPECT_EQ(state.toolkit().engineOverride, expected);
        // An unrecognised text such as "metal" must survive the read unchanged, although automatic
        // is what takes effect.
        EXPECT_EQ(defaults->string(StringPreferenceKey{"engineOverride"}), stored);
    }
}

// Start-up posts the refreshes and the first poll but runs nothing itself; the poll repeats
// every 5 seconds for as long as the state lives.
TEST_F(AppStateStartTests, BackgroundWorkIsPostedAndThePollRepeats) {
    AppState& state = make();
    EXPECT_FALSE(state.steam().hasLoadedSteamLibrary);
    EXPECT_GT(worker.readyCount(), 0u);
    drain();
    EXPECT_TRUE(state.steam().hasLoadedSteamLibrary);
    EXPECT_EQ(setup->seeded, 1);
    EXPECT_EQ(state.runtimeFacts().engineVersion, launch->version);
    EXPECT_EQ(state.components().statuses.size(), 5u);

    launch->clientRunning = true;
    // 4.9 seconds stops just short of the 5-second tick and the next 0.2 crosses it, at 5.1. The
    // later step of 5 reaches 10.1 and so crosses the tick at 10.
    advance(4.9);
    EXPECT_FALSE(state.steam().isSteamRunning);
    advance(0.2);
    EXPECT_TRUE(state.steam().isSteamRunning);
    launch->clientRunning = false;
    advance(5);
    EXPECT_FALSE(state.steam().isSteamRunning);

    // Gone: the timer and every result find nothing to act on.
    state.pollSteamNow();
    // The member needs this-> because the local reference hides it, and that reference dangles
    // from here on. One poll is still queued, and the 10 seconds that follow would cover two more
    // ticks; the test passes if none of them touches the destroyed state.
    this->state.reset();
    advance(10);
}

TEST_F(AppStateStartTests, EpicConnectedOnlyWithARealAccount) {
    // The placeholder is compared as a whole and untrimmed: with a trailing space it counts as an
    // account.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"<not logged in>", false}, {"<not logged in> ", true}, {"a@b", true}};
    for (const auto& [account, connected] : cases) {
        EpicState epicState;
        if (account) epicState.epicNativeStatus = EpicNativeStatus{*account, 0, 0, false};
        EXPECT_EQ(epicState.isEpicConnected(), connected) << account.value_or("(none)");
    }
    EXPECT_EQ(UIError::unsupportedGame("").description(), "");
}

// --- Overrides --------------------------------------------------------------------------------

using OverrideStoreTests = AppStateFixture;

// Sets the one field only, which is why the stored JSON expected below has a single key per app.
CompatibilityUserOverride stackOverride(GraphicsStack stack) {
    CompatibilityUserOverride value;
    value.graphicsStack = stack;
    return value;
}

TEST_F(OverrideStoreTests, SetRemoveAndIgnoreInvalidIDs) {
    AppState& state = make();
    QSignalSpy changed(&state, &AppState::overridesChanged);
    state.setCompatibilityOverride(stackOverride(GraphicsStack::dxvk), 70);
    EXPECT_EQ(state.compatibilityOverride(70), stackOverride(GraphicsStack::dxvk));
    EXPECT_EQ(changed.count(), 1);
    // No drain comes before this check: the change is written to the store within the call.
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), R"({"70":{"graphics_stack":"dxvk"}})");

    // App IDs below 1 change nothing and write nothing.
    defaults->setData(CompatibilityPreferences::overridesKey, "sentinel");
    state.setCompatibilityOverride(stackOverride(GraphicsStack::dxmt), 0);
    state.setCompatibilityOverride(stackOverride(GraphicsStack::dxmt), -4);
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), "sentinel");
    EXPECT_EQ(state.compatibilityOverrides().size(), 1u);

    // The empty override removes the entry; for an app without one it still rewrites the store.
    state.setCompatibilityOverride({}, 70);
    // Looking up an app without an entry yields the empty override, so absent and empty read the
    // same.
    EXPECT_EQ(state.compatibilityOverride(70), CompatibilityUserOverride{});
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), "{}");
    defaults->setData(CompatibilityPreferences::overridesKey, "sentinel");
    state.setCompatibilityOverride({}, 12);
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), "{}");
    // One signal for setting app 70 and one for removing it. The rejected IDs and the rewrite for
    // app 12 leave the overrides as they were and announce nothing.
    EXPECT_EQ(changed.count(), 2);
}

// An undecodable store is kept aside and not overwritten at start-up; the first change replaces it.
TEST_F(OverrideStoreTests, AnUndecodableStoreWaitsForTheUsersNextChange) {
    defaults->setData(CompatibilityPreferences::overridesKey, "not json");
    AppState& state = make();
    EXPECT_TRUE(state.compatibilityOverrides().empty());
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), "not json");
    EXPECT_EQ(defaults->data(CompatibilityOverrideDocument::recoveryKey), "not json");
    // The migration's marker stays unset while the store cannot be decoded, so the migration is
    // not recorded as done.
    EXPECT_FALSE(defaults->booleanValue(CompatibilityOverrideMigration::mecchaDXMTShippingMarker).has_value());
    state.setCompatibilityOverride(stackOverride(GraphicsStack::dxvk), 5);
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), R"({"5":{"graphics_stack":"dxvk"}})");
}

TEST_F(OverrideStoreTests, TheOlderPerGameEngineMapIsCarriedOverAtStart) {
    // "metal" names no graphics stack, so app 12 is dropped while app 70 is carried over.
    defaults->setDictionary(CompatibilityOverrideDocument::perGameEngineKey,
                            nlohmann::json{{"70", "dxvk"}, {"12", "metal"}});
    AppState& state = make();
    ASSERT_EQ(state.compatibilityOverrides().size(), 1u);
    EXPECT_EQ(state.compatibilityOverride(70), stackOverride(GraphicsStack::dxvk));
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey), R"({"70":{"graphics_stack":"dxvk"}})");
    // The older map is copied, not moved: it is still in the preferences afterwards.
    EXPECT_TRUE(defaults->dictionary(CompatibilityOverrideDocument::perGameEngineKey).has_value());
}

// --- Activity log and stage texts --------------------------------------------------------------

using ActivityLogTests = AppStateFixture;

TEST_F(ActivityLogTests, StageTextsFirstMatchingRowWins) {
    // "Starting Steam, then Launching app 570" fits two rows and gets the text of the earlier one.
    // Matching is case-sensitive, so "launching app 570" has no stage.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"First launch: Steam will download 300 MB", "Updating the Steam client — this first run takes a few minutes…"},
        {"==> Launching Steam client", "Starting Steam…"},
        {"Starting Steam (pid 4)", "Starting Steam…"},
        {"==> Waiting for Steam sign-in", "Waiting for Steam sign-in…"},
        {"==> Steam session is signed in — launching the game.", "Steam is ready — launching the game…"},
        {"Starting under the D3DMetal engine", "Starting the game with Apple D3DMetal…"},
        {"==> Launching app 570", "Launching the game via Steam…"},
        {"Starting Steam, then Launching app 570", "Starting Steam…"},
        {"launching app 570", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(AppState::stage(line), text) << line;
}

// Lines are trimmed, blank ones dropped, 400 kept; a mapped line lands in the log and the stage.
TEST_F(ActivityLogTests, LinesAreTrimmedCappedAndMappedToTheStage) {
    AppState& state = make();
    drain();
    auto sink = state.logSink();
    sink("  \n \t ");
    sink("  first line \n");
    for (int index = 2; index <= 401; ++index) sink("line " + std::to_string(index));
    sink("==> Waiting for Steam sign-in");
    EXPECT_TRUE(state.activityLog().empty());  // nothing until the GUI thread runs
    drain();
    ASSERT_EQ(state.activityLog().size(), 400u);
    EXPECT_EQ(state.activityLog().front(), "line 3");
    EXPECT_EQ(state.activityLog()[398], "line 401");
    EXPECT_EQ(state.activityLog().back(), "==> Waiting for Steam sign-in");
    EXPECT_EQ(state.launch().launchStage, "Waiting for Steam sign-in…");

    // Unlike the sink, appendLog shows its line at once, without a drain.
    state.appendLog(" direct ");
    EXPECT_EQ(state.activityLog().back(), "direct");
}

// Lines from several threads keep each thread's order and arrive in one GUI hop per batch.
TEST_F(ActivityLogTests, LinesFromOtherThreadsKeepTheirOrder) {
    AppState& state = make();
    drain();
    QSignalSpy changed(&state, &AppState::logChanged);
    auto sink = state.logSink();
    // Two times 150 lines stay under the cap of 400, so a missing line would mean a lost one, not
    // a trimmed one.
    std::thread a([&] { for (int i = 0; i < 150; ++i) sink("a " + std::to_string(i)); });
    std::thread b([&] { for (int i = 0; i < 150; ++i) sink("b " + std::to_string(i)); });
    a.join();
    b.join();
    EXPECT_EQ(gui.readyCount(), 1u);
    drain();
    EXPECT_EQ(changed.count(), 1);
    // How the two threads interleave is left open. Each counter follows its own thread's lines,
    // and the sum of 300 proves that none is missing.
    int nextA = 0, nextB = 0;
    for (const auto& line : state.activityLog()) {
        if (line[0] == 'a') {
            EXPECT_EQ(line, "a " + std::to_string(nextA++));
        } else {
            EXPECT_EQ(line, "b " + std::to_string(nextB++));
        }
    }
    EXPECT_EQ(nextA + nextB, 300);
}

TEST_F(ActivityLogTests, AHandlerOutlivingItsStateDropsLines) {
    AppState& state = make();
    drain();
    auto sink = state.logSink();
    this->state.reset();
    // This text maps to a stage, so a live state would change both its log and its stage. Here the
    // call and the drain only have to finish without reaching the destroyed state.
    sink("Launching app 1");
    drain();
    SUCCEED();
}

TEST_F(ActivityLogTests, ShowLogsFolderCreatesAndOpensLogs) {
    AppState& state = make();
    state.showLogsFolder();
    drain();
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(host->openedFolders.size(), 1u);
    EXPECT_EQ(host->openedFolders[0], root / "Logs");
    EXPECT_TRUE(std::filesystem::is_directory(root / "Logs"));
}

}  // namespace
}  // namespace kw::app::test

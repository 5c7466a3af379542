// Route and launch decisions of opening a launcher, starting its games, stopping and restarting,
// against recording stand-ins for the publishers, engines, sessions and client graphics.

#include "LauncherOperations/LauncherLaunch.hpp"

#include "Core/LauncherOperations/LauncherOperationsTesting.hpp"
#include "Foundation/FilePaths.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::refusal;
using test::CallLog;

// Every record in these tests is saved under this one ID, so a second record() call in the same
// test takes the place of the first, and bottle() and marker() then follow the newer entry.
const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
const std::string gameID = "6A1D0C42-1B7E-4F43-9E1A-00000000000A";
const std::string epicClient = "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
const std::string battleNetClient = "Program Files (x86)/Battle.net/Battle.net Launcher.exe";
const std::string overwatchExe = "Program Files (x86)/Overwatch/_retail_/Overwatch.exe";
// The link expected for the ids fn, cat and Fortnite: they are joined by %3A, the percent-encoded
// colon, in that order. Both the idle and the running Epic request must carry exactly this text.
const std::string epicInstall = "com.epicgames.launcher://apps/fn%3Acat%3AFortnite?action=installer";


// Only the title is set, because that is what the recorded calls show: plan("Fortnite plan")
// appears in the log as "demand Fortnite plan".
LaunchPlan plan(const std::string& title) {
    LaunchPlan result;
    result.title = title;
    return result;
}

class LaunchTest : public ::testing::Test {
public:
    // Members are initialised in declaration order, and later ones use earlier ones: engines and
    // services hold on to log, and workspace needs support.path() and engines. Keep log and
    // support above them.
    test::TempSupportRoot support{"launch"};
    CallLog log;
    // Shared with the workspace, so a test can set bindingError or duringPreparation here after
    // the workspace has been built and the next operation sees it.
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>(log);
    test::RecordingServices services{log};
    LauncherWorkspace workspace{{support.path(), {}, {}, std::nullopt, engines, {}}};
    std::vector<std::string> progress;
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };

    // Saves the entry first and then, if an executable is given, writes a small file at the place
    // the workspace resolves it to. The directory helper is given paths relative to the support
    // root, hence fs::relative. With std::nullopt no file is written, which the tests for a
    // missing executable rely on.
    LauncherEntry record(LauncherKind kind, const std::string& name, const std::optional<std::string>& executable) {
        workspace.initialize();
        LauncherEntry entry(launcherID, name, kind);
        entry.executable = executable;
        workspace.save(entry);
        if (executable) support.dir().write(fs::relative(workspace.executableURL(*executable, entry), support.path()), "MZ");
        return entry;
    }
    // Reads the entry from the workspace again on each call, so the result matches the latest
    // record() or save() and not an older copy held by the test.
    Bottle bottle() const { return workspace.bottle(workspace.entry(launcherID)); }
    fs::path marker() const { return bottle().prefix / LauncherWorkspace::cancelMarkerName; }
    // The calls without the scans, which a route may repeat.
    std::vector<std::string> calls() const {
        // Keeps the recorded order and drops only "scan", so the comparisons with whole lists stay
        // exact about everything else, including repeats such as the two "resolveGame Solitaire"
        // calls of a direct start.
        std::vector<std::string> result;
        for (const auto& call : log.calls())
            if (call != "scan") result.push_back(call);
        return result;
    }
};

// One launch request against one environment, idle and running.
struct RouteCase {
    // Becomes the test name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    std::string name;
    // Runs on a fresh fixture before the running state is set, so it must not depend on whether
    // the bottle is active.
    std::function<void(LaunchTest&)> arrange;
    std::function<RunningProcess(LaunchTest&)> act;
    // Compared as a complete ordered list: an added, missing or moved call fails the case.
    std::vector<std::string> idleCalls;
    std::vector<std::string> idleProgress;
    std::vector<std::string> runningCalls;
    std::vector<std::string> runningProgress;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.name; }

// A fixture made inside a parameterised test.
struct Access : LaunchTest {
    // TestBody is pure virtual in testing::Test, so a body is needed before the fixture can be
    // created as a plain local object. GoogleTest does not call SetUp on such an object, so the
    // setup in LaunchTest has to stay in its member initialisers.
    void TestBody() override {}

    // Static functions taking the fixture, so that the table can store them directly as a case's
    // act. The empty braces pass no cancellation check.
    static RunningProcess open(LaunchTest& t) { return openLauncher(t.workspace, launcherID, {}, t.sink, t.services); }
    static RunningProcess game(LaunchTest& t) {
        return launchGame(t.workspace, gameID, launcherID, {}, t.sink, t.services);
    }
    static RunningProcess epic(LaunchTest& t) {
        return requestEpicInstallation(t.workspace, launcherID, "fn", "cat", "Fortnite", t.sink, t.services);
    }
    // Puts one environment and what discovery will report about it in place. Lists left out are
    // empty, and without ownPlan the game has no plan of its own, which is the difference between
    // the cases that expect a "demand" with a plan title and those that do not.
    static void arrange(LaunchTest& t, LauncherKind kind, const std::string& name, const std::optional<std::string>& exe,
                        std::vector<LauncherGame> games, std::vector<LibraryInstallObservation> epic = {},
                        std::vector<BattleNetInstallation> installations = {}, std::optional<LaunchPlan> ownPlan = {}) {
        t.record(kind, name, exe);
        t.services.games = std::move(games);
        t.services.epicObservations = std::move(epic);
        t.services.installations = std::move(installations);
        t.services.ownPlan = std::move(ownPlan);
    }
    // Takes a path inside the bottle's C drive, as in LauncherGame::executable, and turns it into
    // one relative to the support root. The entry must have been recorded before, since bottle()
    // reads it.
    static void makeFile(LaunchTest& t, const std::string& relative) {
        t.support.dir().write(fs::relative(t.bottle().driveC() / relative, t.support.path()), "MZ");
    }
};

// The executable is the varying part: a path that matches the game's sends the start through Epic,
// while another path, such as Games/Other/other.exe, leaves the game to a direct start.
LibraryInstallObservation epicObservation(const std::string& executable) {
    LibraryInstallObservation observation;
    observation.sourceID = "epic:Fortnite";
    observation.title = "Fortnite";
    observation.installed = true;
    observation.executable = executable;
    return observation;
}

// The games share gameID, so a test lists one of them at a time; with two in services.games the ID
// would no longer say which is meant.
const LauncherGame ownedGame{gameID, "Portal", "", true, std::string("Program Files (x86)/Steam/steamapps/common/Portal")};
const LauncherGame fortnite{gameID, "Fortnite", "Games/Fortnite/FortniteLauncher.exe"};
const LauncherGame overwatch{gameID, "Overwatch", overwatchExe};
const LauncherGame solitaire{gameID, "Solitaire", "Games/Solitaire/sol.exe"};

// In each case the first pair of lists is for an idle bottle and the second for a running one.
// Idle starts go through "prepareRuntime" and end on the prepared runtime; running ones prepare
// nothing and end by forwarding to the bound one. Cases that start a game also ask "restartCheck"
// when running, while opening a client or requesting an install does not.
std::vector<RouteCase> routeCases() {
    return {
        {"SteamClient",
         [](LaunchTest& t) { Access::arrange(t, LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe", {}); },
         Access::open,
         {"rendererCheck wined3d", "prepareRuntime", "clientCommand", "applying wined3d", "run prepared steam.exe"},
         {"Starting Steam\u2026"},
         {"rendererCheck wined3d", "clientCommand", "forwardCommand bound steam.exe"},
         {"Opening Steam\u2026"}},
        {"EpicInstallRequest",
         [](LaunchTest& t) { Access::arrange(t, LauncherKind::epic, "Epic", epicClient, {}); },
         Access::epic,
         {"rendererCheck dxmt", "prepareRuntime", "launchEpic " + epicInstall + " prepared"},
         {"Preparing Epic services and graphics\u2026"},
         {"rendererCheck dxmt", "clientCommand " + epicInstall, "forwardCommand bound EpicGamesLauncher.exe"},
         {"Opening Epic\u2026"}},
        {"LauncherOwnedGame",
         [](LaunchTest& t) {
             // A game owned by its launcher starts by way of the client, so the idle list equals
             // that of SteamClient. Only the running list differs, by the added "restartCheck".
             Access::arrange(t, LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe", {ownedGame});
         },
         Access::game,
         {"rendererCheck wined3d", "prepareRuntime", "clientCommand", "applying wined3d", "run prepared steam.exe"},
         {"Starting Steam\u2026"},
         {"rendererCheck wined3d", "restartCheck", "clientCommand", "forwardCommand bound steam.exe"},
         {"Opening Steam\u2026"}},
        {"EpicGameWithDifferentCase",
         [](LaunchTest& t) {
             // The observed path differs from the game's only in letter case, as in games/FORTNITE
             // against Games/Fortnite. The "epicCommand Fortnite" call shows that the two still
             // match; a case-sensitive comparison would fall through to a direct start.
             Access::arrange(t, LauncherKind::epic, "Epic", epicClient, {fortnite},
                             {epicObservation("games/FORTNITE/fortnitelauncher.EXE")}, {}, plan("Fortnite plan"));
         },
         Access::game,
         {"gamePlan Fortnite", "demand Fortnite plan", "prepareRuntime plan=Fortnite plan", "epicGraphics", "epicUpdater",
          "epicOnline", "epicCEF", "epicCommand Fortnite", "resolveGame Fortnite", "run prepared EpicGamesLauncher.exe"},
         {"Preparing Epic services and graphics\u2026"},
         {"gamePlan Fortnite", "demand Fortnite plan", "restartCheck", "epicCommand Fortnite", "resolveGame Fortnite",
          "forwardGame bound EpicGamesLauncher.exe"},
         {"Opening Fortnite\u2026"}},
        {"Overwatch",
         [](LaunchTest& t) {
             // The matching installation comes second and is spelled in another case, so
             // "battleNetCommand pro" proves that it was picked by its path without regard to case
             // and not by its place in the list.
             Access::arrange(t, LauncherKind::battlenet, "Battle.net", battleNetClient, {overwatch}, {},
                             {{"wow", "World of Warcraft", "World of Warcraft/Wow.exe", std::nullopt},
                              {"pro", "Overwatch", "program files (x86)/overwatch/_retail_/OVERWATCH.exe", std::nullopt}},
                             plan("Overwatch plan"));
         },
         Access::game,
         {"gamePlan Overwatch", "demand Overwatch plan", "prepareRuntime plan=Overwatch plan", "prepareBattleNet",
          "battleNetCommand pro prepared", "resolveGame Overwatch", "applying wined3d",
          "run prepared Battle.net Launcher.exe"},
         {"Preparing Battle.net's browser\u2026", "Starting Overwatch\u2026"},
         {"gamePlan Overwatch", "demand Overwatch plan", "restartCheck", "battleNetCommand pro bound",
          "resolveGame Overwatch", "forwardGame bound Battle.net Launcher.exe"},
         {"Opening Overwatch\u2026"}},
        {"DirectStart",
         [](LaunchTest& t) {
             Access::arrange(t, LauncherKind::custom, "Games", std::nullopt, {solitaire});
             // The file has to exist, or the direct start refuses with the message that the game
             // has moved. When idle, the game is resolved both before and after the runtime is
             // prepared, so the file must still be there the second time.
             Access::makeFile(t, solitaire.executable);
         },
         Access::game,
         {"resolveGame Solitaire", "demand", "prepareRuntime", "resolveGame Solitaire", "run prepared sol.exe"},
         {"Starting Solitaire\u2026"},
         {"resolveGame Solitaire", "demand", "restartCheck", "forwardCommand bound sol.exe"},
         {"Starting Solitaire\u2026"}},
    };
}

class RouteTableTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTableTest, IdleBottlesStartAndRunningOnesForward) {
    const RouteCase& route = GetParam();
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "idle");
        // A new fixture for each state, so the running pass starts with its own support folder, an
        // empty log and no progress lines left from the idle pass.
        Access t;
        route.arrange(t);
        // Set after arrange and before act: this flag alone decides between the two pairs of
        // expected lists.
        t.services.active = running;
        RunningProcess process = route.act(t);
        EXPECT_GT(process.pid(), 0);
        process.wait();
        EXPECT_EQ(t.calls(), running ? route.runningCalls : route.idleCalls);
        EXPECT_EQ(t.progress, running ? route.runningProgress : route.idleProgress);
    }
}

// Uses the case name in place of an index, so a failure reads as
// Routes/RouteTableTest.IdleBottlesStartAndRunningOnesForward/Overwatch.
INSTANTIATE_TEST_SUITE_P(Routes, RouteTableTest, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(LaunchTest, AGameThroughItsLauncherRunsUnderTheOneLockLaunchGameHolds) {
    // Every game that goes through its client used to take the workspace lock a second time
    // inside launchGame and fail as busy.
    record(LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe");
    services.games = {ownedGame};
    // Stays empty if the hook below never runs, so the later comparison with busyMessage also
    // proves that the hook was reached.
    std::string busy;
    services.onRunnerCall = [&](const CancellationCheck&) {
        // Tries the lock from another thread while the launch is under way. Joining at once makes
        // the answer available before the launch goes on and keeps the captured references valid.
        std::thread([&] { busy = refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }); }).join();
    };
    RunningProcess process = launchGame(workspace, gameID, launcherID, {}, sink, services);
    process.wait();
    EXPECT_EQ(busy, LauncherWorkspace::busyMessage) << "the start runs under the lock";
    EXPECT_EQ(refusal([&] { workspace.withMutation([](const WorkspaceLock&) {}); }), "") << "and releases it";
}

TEST_F(LaunchTest, TheManagedSessionsStartGamesThroughTheseOperations) {
    record(LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe");
    services.games = {ownedGame};
    launchGame(workspace, gameID, launcherID, {}, sink, services).wait();
    // The calls of a plain launchGame serve as the expected list, so this test follows changes to
    // the route without an edit. The log is cleared afterwards because both runs write to the same
    // one.
    const auto direct = calls();
    log.clear();

    LauncherGameWorkspaceOperations operations(services);
    EXPECT_EQ(operations.scanInstalledGames(workspace, workspace.entry(launcherID)).games, services.games);
    auto process = operations.launchGame(workspace, gameID, launcherID, {}, sink);
    // The operation returns an optional, and reading it while empty would be undefined, so the
    // test ends here if no process came back.
    ASSERT_TRUE(process.has_value());
    process->wait();
    EXPECT_EQ(calls(), direct);
}

TEST_F(LaunchTest, ABattleNetGameOtherThanOverwatchStartsDirectlyWithWriteCopySimulation) {
    record(LauncherKind::battlenet, "Battle.net", battleNetClient);
    const LauncherGame wow{gameID, "World of Warcraft", "World of Warcraft/Wow.exe"};
    services.games = {wow};
    // The game is a known Battle.net installation and its path matches, yet it is still started
    // from its own file. The route through the client is taken for Overwatch in the table above.
    services.installations = {{"wow", "World of Warcraft", wow.executable, std::nullopt}};
    support.dir().write(fs::relative(bottle().driveC() / wow.executable, support.path()), "MZ");
    launchGame(workspace, gameID, launcherID, {}, sink, services).wait();
    ASSERT_TRUE(services.lastCommand);
    // Compares the whole map, so any further variable in the command fails the test as well as a
    // missing one.
    EXPECT_EQ(services.lastCommand->environment, (std::map<std::string, std::string>{{"WINE_SIMULATE_WRITECOPY", "1"}}));
    EXPECT_TRUE(log.has("run prepared Wow.exe"));
}

TEST_F(LaunchTest, ARunningSessionOnTheWrongEngineAsksForARestartBeforeTheMarkerIsReset) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct start" : "through the launcher");
        log.clear();
        // The kind and the game together choose the route: Solitaire in a custom environment
        // starts directly, Portal in Steam goes through the client.
        record(direct ? LauncherKind::custom : LauncherKind::steam, "Env", "Program Files (x86)/Steam/steam.exe");
        services.games = {direct ? solitaire : ownedGame};
        if (direct) support.dir().write(fs::relative(bottle().driveC() / solitaire.executable, support.path()), "MZ");
        services.active = true;
        services.restartNeeded = true;
        // Written anew in each pass, so its presence afterwards depends only on the launch just
        // made.
        support.dir().write(fs::relative(marker(), support.path()), "cancelled");
        EXPECT_THROW(launchGame(workspace, gameID, launcherID, {}, sink, services), LauncherGameRestartRequired);
        // The launch path asks before it resets the marker; the direct start resets it first.
        EXPECT_EQ(entryExists(marker()), !direct);
        EXPECT_FALSE(log.has("forwardCommand bound steam.exe"));
        EXPECT_FALSE(log.has("prepareRuntime"));
    }
}

TEST_F(LaunchTest, AnIncompatibleRendererStopsTheLaunchBeforeAnythingIsPrepared) {
    record(LauncherKind::battlenet, "Battle.net", battleNetClient);
    services.installations = {{"pro", "Overwatch", overwatchExe, std::nullopt}};
    services.incompatibility = "DXVK and MoltenVK do not work together.";
    // EXPECT_THROW would check the type alone. Catching the error here checks the message too, and
    // an exception of another type still fails the test.
    try {
        openLauncher(workspace, launcherID, {}, sink, services);
        FAIL() << "the launch went ahead";
    } catch (const GraphicsStackSessionPlanError& error) {
        EXPECT_STREQ(error.what(), "DXVK and MoltenVK do not work together.");
    }
    // Overwatch's stack is checked on the bottle's engine; without a valid binding on none.
    EXPECT_EQ(calls(), (std::vector<std::string>{"overwatchDefault bound", "rendererCheck dxmt"}));
    // The invalid binding is not what the caller sees: the renderer check still runs, now with no
    // engine, and its incompatibility is what ends the launch.
    engines->bindingError = "This environment has no valid launcher engine binding.";
    log.clear();
    EXPECT_THROW(openLauncher(workspace, launcherID, {}, sink, services), GraphicsStackSessionPlanError);
    EXPECT_EQ(calls(), (std::vector<std::string>{"overwatchDefault none", "rendererCheck dxmt"}));
}

TEST_F(LaunchTest, AStopBeforeTheLaunchIsForgottenAndAStopDuringItCancels) {
    record(LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe");
    // Leaves the marker as an earlier stop would. The launch must clear it at its start, otherwise
    // one stop would cancel every later launch.
    support.dir().write(fs::relative(marker(), support.path()), "cancelled");
    openLauncher(workspace, launcherID, {}, sink, services).wait();
    EXPECT_TRUE(log.has("run prepared steam.exe"));
    EXPECT_FALSE(entryExists(marker()));

    // stop() takes no lock, so it reaches the launch that holds it.
    engines->duringPreparation = [&] { stop(workspace, launcherID, services); };
    log.clear();
    EXPECT_THROW(openLauncher(workspace, launcherID, {}, sink, services), CancellationError);
    EXPECT_FALSE(log.has("run prepared steam.exe"));

    // The preparation hook is still set, so the same stop now hits a direct start. Solitaire is
    // not owned by the client and runs from its own file, which is therefore created first.
    services.games = {solitaire};
    support.dir().write(fs::relative(bottle().driveC() / solitaire.executable, support.path()), "MZ");
    log.clear();
    EXPECT_THROW(launchGame(workspace, gameID, launcherID, {}, sink, services), CancellationError);
    EXPECT_FALSE(log.has("run prepared sol.exe"));
}

TEST_F(LaunchTest, ACancelledCallerStopsBeforeTheRecordIsRead) {
    // Nothing has been recorded, so reading the entry would fail in another way. Getting
    // CancellationError shows that the caller's check comes first.
    EXPECT_THROW(openLauncher(workspace, launcherID, [] { return true; }, sink, services), CancellationError);
    EXPECT_THROW(launchGame(workspace, gameID, launcherID, [] { return true; }, sink, services), CancellationError);
}

TEST_F(LaunchTest, RefusalsOfTheLaunchPath) {
    record(LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe");
    // The Epic install request is checked before the lock is taken.
    const std::string notEpic = workspace.withMutation([&](const WorkspaceLock&) {
        return refusal([&] { requestEpicInstallation(workspace, launcherID, "fn", "cat", "app", sink, services); });
    });
    EXPECT_EQ(notEpic, "Choose the Epic Games environment.");
    // The slash in "c/t" is refused as an identifier. The environment is still Steam, so this
    // message also shows that the identifiers are checked before the kind of launcher.
    EXPECT_EQ(refusal([&] { requestEpicInstallation(workspace, launcherID, "fn", "c/t", "app", sink, services); }),
              "The publisher's game identifier is invalid.");

    // The file exists, since record() writes it, but it is not the launcher's program. With the
    // bottle marked as running, the refusal covers the forwarding path as well.
    record(LauncherKind::battlenet, "Battle.net", "Program Files (x86)/Battle.net/Agent.exe");
    services.active = true;
    EXPECT_EQ(refusal([&] { openLauncher(workspace, launcherID, {}, sink, services); }),
              "Choose Battle.net's launcher executable first.");

    record(LauncherKind::custom, "Games", std::nullopt);
    EXPECT_EQ(refusal([&] { openLauncher(workspace, launcherID, {}, sink, services); }),
              "Choose the launcher's executable first.");
    // The same refusal has to come from an idle bottle, which takes the starting path instead of
    // the forwarding one.
    services.active = false;
    EXPECT_EQ(refusal([&] { openLauncher(workspace, launcherID, {}, sink, services); }),
              "Choose the launcher's executable first.");

    // Discovery lists the game but its file was never written, so it is the direct start's own
    // look at the disk that refuses.
    services.games = {solitaire};
    EXPECT_EQ(refusal([&] { launchGame(workspace, gameID, launcherID, {}, sink, services); }),
              "The game file has moved or was uninstalled. Remove its shortcut and add it again.");
    services.games = {};
    EXPECT_EQ(refusal([&] { launchGame(workspace, gameID, launcherID, {}, sink, services); }),
              "This game is no longer in the selected library.");
    // An Epic game whose manifest no longer matches starts directly.
    record(LauncherKind::epic, "Epic", epicClient);
    services.games = {fortnite};
    // The game expects Games/Fortnite/FortniteLauncher.exe and the observation names another file,
    // so there is no match. The direct start then finds no file, and its message proves which
    // route was taken.
    services.epicObservations = {epicObservation("Games/Other/other.exe")};
    EXPECT_EQ(refusal([&] { launchGame(workspace, gameID, launcherID, {}, sink, services); }),
              "The game file has moved or was uninstalled. Remove its shortcut and add it again.");
}

TEST_F(LaunchTest, TheRequestedPlanOfAClientAndItsGames) {
    const LauncherEntry steam = record(LauncherKind::steam, "Steam", std::nullopt);
    // No saved choices and no game of its own plan: none, without reading the executable.
    EXPECT_EQ(requestedGraphicsPlan(workspace, steam, bottle(), std::nullopt, std::nullopt, services), std::nullopt);
    services.games = {ownedGame};
    EXPECT_EQ(requestedGraphicsPlan(workspace, steam, bottle(), gameID, std::nullopt, services), std::nullopt);
    // With saved choices the client's command is needed to work out the plan, so the missing
    // executable, which did not matter in the calls above, now causes a refusal.
    services.savedChoices = true;
    services.savedPlan = plan("saved");
    EXPECT_EQ(refusal([&] { requestedGraphicsPlan(workspace, steam, bottle(), gameID, std::nullopt, services); }),
              "Choose the launcher's executable first.");
    services.demandError = "GPTK and the other selected game renderer need different engines. Start one game from "
                           "Halvorn, or set the launcher renderer to Automatic.";
    // Needed as a separate value: steam above is a copy from before and still has no executable.
    const LauncherEntry withClient = record(LauncherKind::steam, "Steam", "Program Files (x86)/Steam/steam.exe");
    EXPECT_EQ(refusal([&] { requestedGraphicsPlan(workspace, withClient, bottle(), gameID, std::nullopt, services); }),
              services.demandError);
    services.demandError.clear();
    EXPECT_EQ(requestedGraphicsPlan(workspace, withClient, bottle(), gameID, std::nullopt, services), plan("saved"));

    // Battle.net: the client command carries Overwatch's managed default and routing only while it is installed.
    const LauncherEntry battleNet = record(LauncherKind::battlenet, "Battle.net", battleNetClient);
    // The saved choices and plan from the Steam part remain set, which is why both lists below end
    // in "demand saved".
    log.clear();
    requestedGraphicsPlan(workspace, battleNet, bottle(), std::nullopt, std::nullopt, services);
    EXPECT_EQ(calls(), (std::vector<std::string>{"applying wined3d", "demand saved"}));
    services.installations = {{"pro", "Overwatch", overwatchExe, std::nullopt}};
    log.clear();
    requestedGraphicsPlan(workspace, battleNet, bottle(), std::nullopt, std::nullopt, services);
    EXPECT_EQ(calls(), (std::vector<std::string>{"overwatchDefault bound", "battleNetPlan dxmt", "applying dxmt routed",
                                                 "demand saved"}));
    services.installations.clear();
    // Here the broken binding itself is reported, unlike in the renderer check of openLauncher,
    // which goes on without an engine.
    engines->bindingError = "This environment has no valid launcher engine binding.";
    EXPECT_EQ(refusal([&] { requestedGraphicsPlan(workspace, battleNet, bottle(), std::nullopt, std::nullopt, services); }),
              engines->bindingError);
}

TEST_F(LaunchTest, ARoutedBattleNetStartInstallsItsComponentsInOrderWhileNoBottleRuns) {
    record(LauncherKind::battlenet, "Battle.net", battleNetClient);
    services.battleNetRouted = true;
    LauncherEntry entry = workspace.entry(launcherID);
    // Saved back to the workspace because openLauncher gets only the ID and reads the entry
    // itself; changing the local copy would have no effect.
    entry.graphics = GraphicsStack::vkd3d;
    workspace.save(entry);
    openLauncher(workspace, launcherID, {}, sink, services).wait();
    std::vector<std::string> installs;
    for (const auto& call : log.calls())
        if (call.rfind("install ", 0) == 0) installs.push_back(call);
    EXPECT_EQ(installs, (std::vector<std::string>{"install dxvk", "install dxvk-macos", "install vkd3d-proton",
                                                  "install moltenvk"}));

    // The publish guard refuses once the launch bottle runs.
    log.clear();
    // The bottle counts as idle until "prepareBattleNet" is logged and as running from then on.
    // The launch therefore enters the starting path and is caught only by the later guard. The log
    // must be empty beforehand, or the bottle could look active from the outset.
    services.activeTest = [&](const Bottle&) { return log.has("prepareBattleNet"); };
    EXPECT_EQ(refusal([&] { openLauncher(workspace, launcherID, {}, sink, services); }),
              LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_FALSE(log.has("run prepared Battle.net Launcher.exe"));
}

TEST_F(LaunchTest, StopWritesTheMarkerAndEndsTheSession) {
    record(LauncherKind::steam, "Steam", std::nullopt);
    // Never created: the prefix is made and holds only the marker.
    stop(workspace, launcherID, services);
    EXPECT_EQ(test::slurp(marker()), "cancelled");
    EXPECT_EQ(std::distance(fs::directory_iterator(bottle().prefix), fs::directory_iterator()), 1);
    EXPECT_FALSE(log.has("kill bound"));

    // Without a binding file but with processes alive: refused after the marker.
    fs::remove(marker());
    services.active = true;
    EXPECT_EQ(refusal([&] { stop(workspace, launcherID, services); }), LauncherWorkspace::stopEnvironmentMessage);
    EXPECT_TRUE(entryExists(marker()));

    // With one: the wineserver is killed, running or not, and nothing more is asked.
    support.dir().write(fs::relative(bottle().metadataURL(), support.path()), "{}");
    services.active = false;
    stop(workspace, launcherID, services);
    EXPECT_TRUE(log.has("kill bound"));

    // A program the server's end did not reach (one still starting) is killed by signal; one that
    // outlives that too makes the stop fail instead of reporting everything stopped.
    for (const bool survivesTheSignal : {false, true}) {
        SCOPED_TRACE(survivesTheSignal);
        log.clear();
        // In the first pass the bottle is alive until "signal" is logged, so the stop succeeds. In
        // the second it stays alive whatever is done, so the same two calls are made and the stop
        // then fails.
        services.activeTest = [&](const Bottle&) { return survivesTheSignal || !log.has("signal"); };
        if (survivesTheSignal)
            EXPECT_EQ(refusal([&] { stop(workspace, launcherID, services); }), LauncherWorkspace::stopIncompleteMessage);
        else
            stop(workspace, launcherID, services);
        EXPECT_EQ(calls(), (std::vector<std::string>{"kill bound", "signal"}));
    }
    // Hands the decision back to services.active, which the remaining checks set directly.
    services.activeTest = nullptr;

    // A binding that fails verification runs no engine; the processes are ended by signal.
    log.clear();
    engines->bindingError = "The launcher engine binding changed. The operation was stopped.";
    // The error is reported only after the signal has been sent, so a caller that sees this
    // failure must not conclude that nothing was done to the processes.
    EXPECT_EQ(refusal([&] { stop(workspace, launcherID, services); }), engines->bindingError);
    EXPECT_EQ(calls(), std::vector<std::string>{"signal"});

    // The binding error is still set at this point, so isRunning gives its answer without needing
    // a valid binding.
    EXPECT_FALSE(isRunning(workspace, launcherID, services));
    services.active = true;
    EXPECT_TRUE(isRunning(workspace, launcherID, services));
}

TEST_F(LaunchTest, RestartStopsWaitsAndStarts) {
    record(LauncherKind::custom, "Games", std::nullopt);
    services.games = {solitaire};
    support.dir().write(fs::relative(bottle().driveC() / solitaire.executable, support.path()), "MZ");
    // Without the metadata file there would be no "kill bound" in the expected list, as the stop
    // test shows for a bottle that has none.
    support.dir().write(fs::relative(bottle().metadataURL(), support.path()), "{}");

    // The calls are compared as exact strings, so "demand " with its trailing space, from the
    // check before the stop, and "demand", from the start itself, are different entries.
    restartAndLaunchGame(workspace, gameID, launcherID, {}, sink, services).wait();
    // The game's plan is resolved before anything is stopped.
    EXPECT_EQ(calls(), (std::vector<std::string>{"gamePlan Solitaire", "demand ", "kill bound", "wait bound 15",
                                                 "resolveGame Solitaire", "demand",
                                                 "prepareRuntime", "resolveGame Solitaire", "run prepared sol.exe"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"Restarting Games\u2026", "Starting Solitaire\u2026"}));

    // A wineserver that does not end: stopped all the same, not started.
    log.clear();
    services.wineserverEnds = false;
    EXPECT_EQ(refusal([&] { restartAndLaunchGame(workspace, gameID, launcherID, {}, sink, services); }),
              "The launcher is still closing. Try Play again in a moment.");
    EXPECT_TRUE(log.has("kill bound"));
    EXPECT_FALSE(log.has("run prepared sol.exe"));

    // Cancelled during the wait: ends after it.
    log.clear();
    services.wineserverEnds = true;
    // Turns true only inside the wait, so the checks before it pass and the stop has already been
    // carried out. The kill is expected in the log although the restart ends in a cancellation.
    bool cancelled = false;
    services.duringWait = [&] { cancelled = true; };
    EXPECT_THROW(restartAndLaunchGame(workspace, gameID, launcherID, [&] { return cancelled; }, sink, services),
                 CancellationError);
    EXPECT_TRUE(log.has("kill bound"));
    services.duringWait = {};

    // Still running after the wait.
    services.activeTest = [&](const Bottle&) { return log.has("wait bound 15"); };
    log.clear();
    EXPECT_EQ(refusal([&] { restartAndLaunchGame(workspace, gameID, launcherID, {}, sink, services); }),
              LauncherWorkspace::stopEnvironmentMessage);
    services.activeTest = {};

    // A game discovery no longer lists, or a plan that fails, stops nothing.
    log.clear();
    // The plan check fails before the stop, so the running session is left alone when the selected
    // game could not be started anyway.
    services.demandError = "These games need different session settings. Start the selected game from Halvorn.";
    services.ownPlan = plan("own");
    EXPECT_EQ(refusal([&] { restartAndLaunchGame(workspace, gameID, launcherID, {}, sink, services); }),
              services.demandError);
    // The demand error is still set, but the missing game is reported, so the lookup comes before
    // the plan is checked.
    services.games = {};
    EXPECT_EQ(refusal([&] { restartAndLaunchGame(workspace, gameID, launcherID, {}, sink, services); }),
              "This game is no longer installed.");
    // Covers both refusals above, because the log was last cleared before the first of them.
    EXPECT_FALSE(log.has("kill bound"));
}

} // namespace
} // namespace kw

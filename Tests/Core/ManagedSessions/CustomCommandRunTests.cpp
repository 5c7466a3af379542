// The run and the forwarding against a fixture bottle, the real activator and routing
// transaction, a fake runtime and a registry in memory. The session lookup and the clock are
// injected, so nothing waits for real.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"

#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using Checkpoint = CustomCommandRunner::RuntimeIdentityCheckpoint;
using test::RunnerBottle;
using test::thrown;

// The plan spells the program Games\Game Launcher.exe; the key keeps only the file name, in lower
// case. The tests read the written Windows version from here.
const std::string versionKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game launcher.exe";

// Builds a plan with a single game role. The default windows7 reaches the registry as win7; the
// forwarding test passes windows10 to get a plan that differs from the prepared one in nothing
// else.
LaunchPlan managedPlan(GraphicsStack stack, WindowsVersion version = WindowsVersion::windows7) {
    LaunchRolePlan game;
    game.role = LaunchRole::game;
    game.executable = "Games\\Game Launcher.exe";
    game.graphicsStack = stack;
    game.windowsVersion = version;
    LaunchPlan plan;
    plan.title = "Stand In";
    plan.roles = {game};
    return plan;
}

// A publisher game's command: a managed plan on DXMT and its routes.
CustomCommandSpec managedCommand(const RunnerBottle& fixture, WindowsVersion version = WindowsVersion::windows7) {
    // The components are installed before the command is built, so that a run can prepare DXMT and
    // its routes from them.
    for (const GraphicsComponentID id : allGraphicsComponentIDs) test::installGraphicsComponent(id);
    auto spec = fixture.command(GraphicsStack::dxmt);
    spec.managedLaunchPlan = managedPlan(GraphicsStack::dxmt, version);
    // The routes are derived from the same plan and the same stack as the command. A routing plan
    // that selects another stack would make the runner refuse the command.
    spec.executableRoutingPlan = GraphicsExecutableRouter::derive(*spec.managedLaunchPlan, GraphicsStack::dxmt);
    return spec;
}

// Delays wineserver's answer by five seconds. The tests that use it allow 0.1 seconds for
// settling, so the wait for the server is bound to run out.
test::FakeWineRuntime::Answer slowServer() {
    test::FakeWineRuntime::Answer answer;
    answer.delaySeconds = 5;
    return answer;
}

// What one run leaves behind for the checks: the reported lines and the checkpoints, both in the
// order they came, and the process, which is empty until the runner returns it.
struct Run {
    std::vector<std::string> lines;
    std::vector<Checkpoint> checkpoints;
    std::optional<RunningProcess> process;
};

// Runs the command and waits for its program to end. The runner is new for each call, so when a
// test runs twice on one fixture, whatever the second run knows of the first comes from the
// bottle, the registry and the files, not from the runner's memory.
Run run(RunnerBottle& fixture, const CustomCommandSpec& spec, double settleSeconds = 15.0,
        std::function<void(Checkpoint)> hook = {}) {
    auto base = fixture.services();
    base.settleSeconds = settleSeconds;
    CustomCommandRunner runner(fixture.fake.runtime(), base);
    Run result;
    // The checkpoint is recorded before the hook is called. A hook that throws ends the run by
    // exception, and the caller then gets no Run at all.
    runner.beforeRuntimeIdentityCheck = [&](Checkpoint point) {
        result.checkpoints.push_back(point);
        if (hook) hook(point);
    };
    result.process = runner.run(spec, [&](const std::string& line) { result.lines.push_back(line); }, {}, {});
    result.process->wait();
    return result;
}

// What wine is given to start the game with `arguments`: through the shipped exit relay, which
// takes the game's Windows path, so that the caller learns its whole exit code.
std::vector<std::string> gameStart(const RunnerBottle& fixture, std::vector<std::string> arguments) {
    // The relay stands first and the game's Windows path second, with the game's own arguments
    // after them. Without the relay, wine gets the game's path on the host instead.
    if (const auto relay = KWResources::url("exitrelay.exe"))
        arguments.insert(arguments.begin(), {relay->string(), "C:\\Games\\Game Launcher.exe"});
    else
        arguments.insert(arguments.begin(), fixture.game.string());
    return arguments;
}

// Looks for a wine call that begins as the game's start does, whatever arguments follow. Other
// calls, such as wineboot -u, do not match. The size is compared first because std::equal would
// otherwise read past the end of a shorter call.
bool programStarted(const RunnerBottle& fixture) {
    const auto start = gameStart(fixture, {});
    for (const auto& call : fixture.fake.calls("wine"))
        if (call.arguments.size() >= start.size() && std::equal(start.begin(), start.end(), call.arguments.begin()))
            return true;
    return false;
}

// Every entry of a folder with its size, to see that nothing changed.
std::string listing(const fs::path& folder) {
    std::ostringstream out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out << entry.path().lexically_relative(folder).string();
        if (entry.is_regular_file()) out << " " << entry.file_size();
        out << "\n";
    }
    return out.str();
}

TEST(CustomCommandRunTests, A32BitProgramThatCannotRunHereIsRefusedBeforeTheBottleChanges) {
    RunnerBottle fixture;
    test::PEBuilder::x86().build().writeTo(fixture.game);
    // Makes the system answer that it runs no 32-bit code. The object lives to the end of the
    // test, so the .NET program further down starts under the same answer.
    const test::ThirtyTwoBitCodeAnswer kernel(false);
    const std::string before = listing(fixture.bottle.prefix);
    EXPECT_EQ(thrown([&] { fixture.runner().run(managedCommand(fixture), {}, {}, {}); }),
              "Game Launcher.exe is a 32-bit Windows program, and this computer cannot run 32-bit programs: its "
              "system runs no 32-bit code.");
    // The managed command still has graphics to prepare, so an unchanged prefix and the absence of
    // calls show that the program is checked before any preparation.
    EXPECT_TRUE(fixture.fake.calls().empty());
    EXPECT_EQ(listing(fixture.bottle.prefix), before);

    // A .NET program built for any CPU runs as a 64-bit process: it starts.
    test::PEBuilder::dotNet(0x1).build().writeTo(fixture.game);
    run(fixture, managedCommand(fixture));
    EXPECT_TRUE(programStarted(fixture));
}

// The fixture's syswow64 holds the graphics stacks' 32-bit DLLs and none of Wine's own modules, as in
// a bottle made before the engine had its 32-bit half: the run adds that half, through Wine's
// prefix update, before it prepares anything else or starts the program.
TEST(CustomCommandRunTests, AnOldBottleGetsIts32BitHalfBeforeTheProgramStarts) {
    RunnerBottle fixture;
    // The engine gets a 32-bit ntdll on both its Unix and its Windows side, so it has the half
    // that the bottle lacks. The assertion on needsFill below confirms that starting point.
    for (const char* file : {"lib/wine/i386-unix/ntdll.so", "lib/wine/i386-windows/ntdll.dll"}) {
        fs::create_directories((fixture.fake.root() / file).parent_path());
        std::ofstream(fixture.fake.root() / file) << "i386";
    }
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(fixture.bottle));
    // Counts the exact call wineboot -u; each comparison adds 0 or 1.
    const auto updates = [&] {
        std::size_t count = 0;
        for (const auto& call : fixture.fake.calls("wine"))
            count += call.arguments == std::vector<std::string>{"wineboot", "-u"};
        return count;
    };

    // In use: Wine's update would join the running session; the run refuses as it did before.
    fixture.busy = true;
    // The command has no routes, so a busy bottle is refused with CustomCommandError; with routes
    // it would be the restart request.
    EXPECT_THROW(fixture.runner().run(fixture.command(), {}, {}, {}), CustomCommandError);
    EXPECT_EQ(updates(), 0U);
    fixture.busy = false;

    // The stand-in Wine's update adds nothing: the run says so, keeps the failure, and starts its
    // 64-bit program all the same.
    test::PEBuilder::x64().build().writeTo(fixture.game);
    // The part shared by two messages: the run reports it after "The", and the later refusal of a
    // 32-bit program repeats it after its own opening. Both must carry the same kept failure.
    const std::string failure =
        "Windows environment 'main' has no 32-bit half: Wine's update did not add it. Details are in the local "
        "log. The update runs again once the Wine engine or that environment's drive_c/windows/syswow64 changes.";
    const auto failed = run(fixture, fixture.command());
    EXPECT_EQ(updates(), 1U);
    EXPECT_TRUE(programStarted(fixture));
    EXPECT_NE(std::find(failed.lines.begin(), failed.lines.end(), "==> The " + failure), failed.lines.end());

    // Nothing it depended on changed: the next run starts the program without running it again.
    fixture.fake.clearCalls();
    run(fixture, fixture.command());
    EXPECT_EQ(updates(), 0U);
    EXPECT_TRUE(programStarted(fixture));

    // A 32-bit program of the bottle is refused with the kept failure before anything starts.
    test::PEBuilder::x86().build().writeTo(fixture.game);
    fixture.fake.clearCalls();
    // The calls were cleared just before, so the counts below belong to this run alone. The same
    // failure did not stop the 64-bit program, but a 32-bit one cannot do without the missing
    // half.
    EXPECT_EQ(thrown([&] { run(fixture, fixture.command()); }),
              "Game Launcher.exe is a 32-bit Windows program, and the " + failure);
    EXPECT_EQ(updates(), 0U);
    EXPECT_FALSE(programStarted(fixture));

    // Once the update leaves Wine's modules there, the run finishes the fill, then starts the program.
    for (const char* module : BottleThirtyTwoBitHalf::coreModules)
        test::PEBuilder::x86().build().writeTo(BottleThirtyTwoBitHalf::sysWow64(fixture.bottle) / module);
    fixture.fake.clearCalls();
    // The new modules change the syswow64 folder that the kept failure depended on, so the update
    // is tried again. The fake update still adds nothing itself; the fill counts as done because
    // the modules are found there afterwards.
    const auto filled = run(fixture, fixture.command());
    const auto calls = fixture.fake.calls("wine");
    ASSERT_FALSE(calls.empty());
    // The update must be the very first wine call, ahead of the registry work and the program.
    EXPECT_EQ(calls.front().arguments, (std::vector<std::string>{"wineboot", "-u"}));
    EXPECT_TRUE(programStarted(fixture));
    EXPECT_NE(std::find(filled.lines.begin(), filled.lines.end(), "==> 32-bit Windows support added to main"),
              filled.lines.end());
    EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(fixture.bottle));

    // A filled bottle is not updated again.
    fixture.fake.clearCalls();
    run(fixture, fixture.command());
    EXPECT_EQ(updates(), 0U);
    EXPECT_TRUE(programStarted(fixture));
}

TEST(CustomCommandRunTests, RefusedStacksTouchNothing) {
    RunnerBottle fixture;
    for (const GraphicsStack stack : {GraphicsStack::softwareCEF, GraphicsStack::dxvkMacOS}) {
        auto spec = fixture.command(stack);
        // The bottle name is invalid as well. Getting the sentence about the stack shows that the
        // stack is judged before the bottle is looked at.
        spec.bottleName = "../nowhere";
        EXPECT_EQ(thrown([&] { fixture.runner().run(spec, {}, {}, {}); }),
                  "Graphics stack '" + toString(stack) + "' is not available to custom game commands.");
    }
    auto spec = fixture.command(GraphicsStack::dxmt);
    GraphicsExecutableRoutingPlan routing;
    // DXMT is accepted on its own; here it is refused because the routing plan selects DXVK, and
    // the sentence names the command's stack, not that of the routes.
    routing.selectedGameStack = GraphicsStack::dxvk;
    spec.executableRoutingPlan = routing;
    EXPECT_EQ(thrown([&] { fixture.runner().run(spec, {}, {}, {}); }),
              "Graphics stack 'dxmt' is not available to custom game commands.");
    EXPECT_TRUE(fixture.fake.calls().empty());
}

TEST(CustomCommandRunTests, ABusyBottleAsksForARestartOnlyWithRoutes) {
    RunnerBottle fixture;
    fixture.busy = true;
    const auto routed = managedCommand(fixture);
    // The same busy bottle gives two types of error. With routes, a restart of the launcher can
    // help, so the run asks for one; a plain command gets the missing WineD3D baseline instead.
    EXPECT_THROW(fixture.runner().run(routed, {}, {}, {}), LauncherGameRestartRequired);
    try {
        fixture.runner().run(fixture.command(), {}, {}, {});
        ADD_FAILURE() << "a busy bottle was prepared";
    } catch (const CustomCommandError& error) {
        EXPECT_EQ(error.kind(), CustomCommandError::Kind::unsafeWineD3DBaseline) << error.what();
        EXPECT_NE(std::string(error.what()).find("Bottle 'main' does not have a safe WineD3D rollback baseline"),
                  std::string::npos);
    }
    EXPECT_FALSE(programStarted(fixture));
}

TEST(CustomCommandRunTests, APreparedBottleReportsOnlyTheStackAndSynchronization) {
    RunnerBottle fixture;
    const auto first = run(fixture, fixture.command());
    // The whole list is compared, so a line about preparing would fail the test: this bottle
    // already stands on WineD3D.
    const std::vector<std::string> expected = {"==> Custom graphics stack: wined3d",
                                               "==> Wine synchronization: requested auto, effective disabled."};
    EXPECT_EQ(first.lines, expected);
    // duringGraphicsMutation is absent because nothing had to be changed; the other three
    // checkpoints are reached even so, and in this order.
    EXPECT_EQ(first.checkpoints, (std::vector<Checkpoint>{Checkpoint::beforePreflight, Checkpoint::beforeGraphicsPreparation,
                                                          Checkpoint::beforeSpawn}));
    const auto calls = fixture.fake.calls("wine");
    ASSERT_FALSE(calls.empty());
    // The program's start is the last wine call of a run, with the command's arguments after the
    // relay and the game's path.
    EXPECT_EQ(calls.back().arguments, gameStart(fixture, {"--run-ms", "10"}));
    // The program starts in its own folder, and the command's environment reaches wine along with
    // it.
    EXPECT_EQ(fs::path(calls.back().workingDirectory), fixture.game.parent_path());
    EXPECT_EQ(calls.back().environment.at("GAME_OPTION"), "1");
    EXPECT_FALSE(fs::exists(KWPaths::appSupport() / "Logs")) << "no log without createLog";
}

TEST(CustomCommandRunTests, AnUnpreparedBottleIsPreparedFirstAndLogged) {
    RunnerBottle fixture;
    auto spec = managedCommand(fixture);
    spec.createLog = true;
    // The session lookup now finds a server, which the run needs before it can write a receipt.
    fixture.session = LauncherUninstallActivity::SessionIdentity{4242, "Mon Dec 14 07:00:00 2026"};
    const auto result = run(fixture, spec);
    // An assertion, because the lines are read by index below. Only the first three are pinned;
    // what follows them is left open.
    ASSERT_GE(result.lines.size(), 4u);
    EXPECT_EQ(result.lines[0], "==> Preparing custom graphics stack dxmt\u2026");
    EXPECT_EQ(result.lines[1], "==> Preparing per-executable graphics\u2026");
    EXPECT_EQ(result.lines[2], "==> Custom graphics stack: dxmt");
    EXPECT_EQ(result.checkpoints.front(), Checkpoint::beforePreflight);
    EXPECT_EQ(result.checkpoints.back(), Checkpoint::beforeSpawn);
    // The checkpoint is searched for and not counted, so how often a preparation passes it may
    // change.
    EXPECT_NE(std::find(result.checkpoints.begin(), result.checkpoints.end(), Checkpoint::duringGraphicsMutation),
              result.checkpoints.end());

    EXPECT_TRUE(GraphicsExecutableRouter::isPrepared(*spec.executableRoutingPlan, fixture.bottle));
    // The windows7 of the plan arrives as win7 under the lower-case file name.
    EXPECT_EQ(fixture.registry->values(versionKey), (RegistryStringValues{{"Version", "win7"}}));

    bool logged = false;
    // Only the beginning of the log's name is checked. The space in Game Launcher has become a
    // hyphen there.
    for (const auto& entry : fs::directory_iterator(KWPaths::appSupport() / "Logs"))
        logged = logged || entry.path().filename().string().rfind("custom-command-main-Game-Launcher", 0) == 0;
    EXPECT_TRUE(logged);

    // Later forwards are judged by this receipt, so it has to name the server, the stack, the
    // routes and the runtime that were really in force.
    const auto receipt = ManagedCommandSession::Receipt::decode(slurp(ManagedCommandSession::receiptURL(fixture.bottle)));
    EXPECT_EQ(receipt.identity, *fixture.session);
    EXPECT_EQ(receipt.graphicsStack, GraphicsStack::dxmt);
    EXPECT_EQ(receipt.routeExecutables, (std::vector<std::string>{"Game Launcher.exe"}));
    EXPECT_EQ(receipt.executableRoutingPlan, spec.executableRoutingPlan);
    // The receipt holds the path of wine with symbolic links resolved, so the expected path is
    // resolved as well.
    EXPECT_EQ(receipt.runtime, fs::canonical(fixture.fake.runtime().wineBinary).string());

    // A second run finds everything in force and writes nothing more.
    const auto writes = fixture.registry->count("setString") + fixture.registry->count("applyRoutes");
    const auto again = run(fixture, spec);
    // With the stack line first, neither of the two lines about preparing was reported.
    EXPECT_EQ(again.lines.front(), "==> Custom graphics stack: dxmt");
    EXPECT_EQ(fixture.registry->count("setString") + fixture.registry->count("applyRoutes"), writes);
}

TEST(CustomCommandRunTests, NoSessionWithinTheWindowMeansNoReceipt) {
    RunnerBottle fixture;
    auto spec = managedCommand(fixture);
    // The fixture's session was left unset, so no lookup finds a server.
    const auto result = run(fixture, spec);
    EXPECT_FALSE(fs::exists(ManagedCommandSession::receiptURL(fixture.bottle)));
    // The time is the fixture's injected clock, which the run's polling moves forward. Three
    // seconds shared among sixty lookups is one about every 0.05 seconds.
    EXPECT_GE(fixture.clock, 3.0);
    EXPECT_GE(fixture.sessionLookups, 60);
    EXPECT_TRUE(programStarted(fixture)) << "the program still runs and is returned";
}

TEST(CustomCommandRunTests, TheReceiptNamesTheServerThatStaysNotItsStartingParent) {
    RunnerBottle fixture;
    const auto spec = managedCommand(fixture);
    auto services = fixture.services();
    int lookups = 0;
    // Wine's server starts as a parent (pid 10) that forks the real server (pid 11) and exits.
    services.wineSession = [&](const Bottle&, const WineRuntime&) {
        ++lookups;
        // The first two lookups give pid 10 and later ones pid 11, with the same start time. A
        // receipt written on the first answer would name a process about to exit, and later
        // commands would not recognise the session.
        return std::optional(LauncherUninstallActivity::SessionIdentity{lookups <= 2 ? 10 : 11, "Mon Dec 14 07:00:00 2026"});
    };
    CustomCommandRunner(fixture.fake.runtime(), services).run(spec, {}, {}, {}).wait();
    const auto receipt = ManagedCommandSession::Receipt::decode(slurp(ManagedCommandSession::receiptURL(fixture.bottle)));
    EXPECT_EQ(receipt.identity.pid, 11);
}

TEST(CustomCommandRunTests, AHookThrowingAtACheckpointEndsTheRunThere) {
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stopped by the hook") {}
    };
    for (const Checkpoint point : {Checkpoint::beforePreflight, Checkpoint::beforeGraphicsPreparation,
                                   Checkpoint::duringGraphicsMutation, Checkpoint::beforeSpawn}) {
        // Each point needs its own fixture: a run stopped at beforeSpawn has already prepared the
        // bottle, so another run on it would have no graphics to change and might never reach
        // duringGraphicsMutation.
        RunnerBottle fixture;
        const auto spec = managedCommand(fixture);
        EXPECT_EQ(thrown([&] {
                      run(fixture, spec, 15.0, [point](Checkpoint reached) {
                          if (reached == point) throw Stop();
                      });
                  }),
                  "stopped by the hook")
            << static_cast<int>(point);
        // This holds for beforeSpawn too, where all preparation is done: the program and the
        // receipt come only after the last checkpoint.
        EXPECT_FALSE(programStarted(fixture)) << static_cast<int>(point);
        EXPECT_FALSE(fs::exists(ManagedCommandSession::receiptURL(fixture.bottle)));
    }
}

TEST(CustomCommandRunTests, SettleFailuresSayWhatIsStillBusy) {
    {
        RunnerBottle fixture;
        const auto spec = managedCommand(fixture);
        // With routes in the command, the wait that runs out is the one after preparing them, and
        // the sentence speaks of the launcher.
        fixture.fake.setWineserverAnswer(slowServer());
        EXPECT_EQ(thrown([&] { run(fixture, spec, 0.1); }),
                  "The launcher's graphics preparation is still busy. Close its windows and try again.");
    }
    {
        RunnerBottle fixture;
        auto spec = managedCommand(fixture);
        // The launch plan stays in the command, so its Windows version is still written. The wait
        // after that work now runs out and has a sentence of its own.
        spec.executableRoutingPlan.reset();
        fixture.fake.setWineserverAnswer(slowServer());
        EXPECT_EQ(thrown([&] { run(fixture, spec, 0.1); }),
                  "The game's compatibility settings are still being applied. Try Play again in a moment.");
        EXPECT_FALSE(programStarted(fixture));
    }
}

// The registry commands' server has ended, but the processes it served are still leaving the table
// (for a while on a busy machine): the run looks again within the settle time, and says what is
// still busy only when they outlast it.
TEST(CustomCommandRunTests, ASessionWhoseProcessesOutliveItsServerIsWaitedOut) {
    struct Case {
        const char* name;
        int lingeringLooks; // looks at the bottle that still find it in use after each server wait
        bool routed;
        std::optional<std::string> refusal;
    } cases[] = {
        {"the routes' and versions' sessions", 5, true, std::nullopt},
        {"the versions' session", 5, false, std::nullopt},
        {"processes that outlast the settle time", 1000, true,
         "The launcher's graphics preparation is still busy. Close its windows and try again."},
        {"processes that outlast the settle time, versions only", 1000, false,
         "The game's compatibility settings are still being applied. Try Play again in a moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerBottle fixture;
        auto spec = managedCommand(fixture);
        // Without routes only the versions' session is left to wait for, which separates the two
        // waits and their sentences.
        if (!c.routed) spec.executableRoutingPlan.reset();
        auto services = fixture.services();
        services.settleSeconds = 5;
        std::size_t waitsSeen = 0;
        int lingering = 0;
        // Each new wineserver call refills the counter, and each look at the bottle uses up one.
        // With 5, five looks find it in use and the sixth finds it free; with 1000, the settle
        // time of five seconds ends first. Until the first server call the counter is 0, so the
        // run gets past its opening check for a busy bottle.
        services.isBottleActive = [&](const Bottle&) {
            const std::size_t waits = fixture.fake.calls("wineserver").size();
            if (waits != waitsSeen) {
                waitsSeen = waits;
                lingering = c.lingeringLooks;
            }
            return lingering > 0 && lingering-- > 0;
        };
        CustomCommandRunner runner(fixture.fake.runtime(), services);
        if (c.refusal) {
            EXPECT_EQ(thrown([&] { runner.run(spec, {}, {}, {}); }), *c.refusal);
            EXPECT_FALSE(programStarted(fixture));
        } else {
            runner.run(spec, {}, {}, {}).wait();
            EXPECT_TRUE(programStarted(fixture));
            // Proves that the bottle was looked at after a server wait; otherwise the case could
            // pass without any lingering process.
            EXPECT_GE(waitsSeen, 1u);
        }
    }
}

TEST(CustomCommandRunTests, ForwardingJoinsAPreparedSessionAndChangesNothing) {
    RunnerBottle fixture;
    const auto spec = managedCommand(fixture);
    fixture.session = LauncherUninstallActivity::SessionIdentity{4242, "Mon Dec 14 07:00:00 2026"};
    // This run prepares the bottle and writes the receipt that the forwards below are compared
    // with.
    run(fixture, spec);
    const std::string receipt = slurp(ManagedCommandSession::receiptURL(fixture.bottle));
    const auto writes = fixture.registry->count("setString") + fixture.registry->count("applyRoutes");
    // Set only after the run, which would itself have refused a busy bottle. Forwarding is meant
    // for just this state.
    fixture.busy = true; // the game runs
    fixture.fake.clearCalls();

    auto runner = fixture.runner();
    // Forwarding the same command again is accepted, because its stack, routes and versions equal
    // those in force.
    runner.forwardPreparedGame(spec, nullptr, {}).wait();
    EXPECT_TRUE(programStarted(fixture));

    // A plain launcher command takes the running game's stack, routes and synchronisation.
    auto client = fixture.command(GraphicsStack::wineD3D);
    // The command asks for WineD3D while the session runs on DXMT. It is still accepted, and the
    // receipt stays the same to the byte.
    runner.forwardPreparedCommand(client, nullptr, {}).wait();
    EXPECT_EQ(slurp(ManagedCommandSession::receiptURL(fixture.bottle)), receipt);
    EXPECT_EQ(fixture.registry->count("setString") + fixture.registry->count("applyRoutes"), writes);

    // A changed setting, a replaced server, a command without routes: a restart is needed.
    const auto changed = managedCommand(fixture, WindowsVersion::windows10);
    // Only the Windows version differs, win10 against the prepared win7. Applying it would mean
    // writing to the registry under a running game.
    EXPECT_THROW(runner.forwardPreparedGame(changed, nullptr, {}), LauncherGameRestartRequired);
    auto withoutRoutes = spec;
    withoutRoutes.executableRoutingPlan.reset();
    EXPECT_THROW(runner.forwardPreparedGame(withoutRoutes, nullptr, {}), LauncherGameRestartRequired);
    int lookups = 0;
    auto services = fixture.services();
    services.wineSession = [&](const Bottle&, const WineRuntime&) {
        // The first lookup gives pid 4242, which matches the receipt, and later ones give 4243.
        // The server is thus replaced between two checks of one forward, which a single check at
        // the start would miss.
        return std::optional(LauncherUninstallActivity::SessionIdentity{4242 + (lookups++ > 0), "Mon Dec 14 07:00:00 2026"});
    };
    EXPECT_THROW(CustomCommandRunner(fixture.fake.runtime(), services).forwardPreparedGame(spec, nullptr, {}),
                 LauncherGameRestartRequired);
    // Neither the accepted forwards nor the refused ones wrote to the registry.
    EXPECT_EQ(fixture.registry->count("setString") + fixture.registry->count("applyRoutes"), writes);
}

TEST(CustomCommandRunTests, ForwardingWithoutASessionRunsTheCommandAsItIs) {
    RunnerBottle fixture;
    auto runner = fixture.runner();
    // There is no session to join and no receipt to compare with, so the command starts with its
    // own settings.
    runner.forwardPreparedCommand(fixture.command(), nullptr, {}).wait();
    EXPECT_TRUE(programStarted(fixture));
    EXPECT_EQ(fixture.sessionLookups, 1) << "no second session check without a receipt";
    // Forwarding passes the beforeSpawn checkpoint as well, so a hook can still stop it just
    // before the program starts.
    runner.beforeRuntimeIdentityCheck = [](Checkpoint point) {
        if (point == Checkpoint::beforeSpawn) throw std::runtime_error("stop");
    };
    // The first forward did start the program; its calls must go, or the last check would find
    // them.
    fixture.fake.clearCalls();
    EXPECT_EQ(thrown([&] { runner.forwardPreparedCommand(fixture.command(), nullptr, {}); }), "stop");
    EXPECT_FALSE(programStarted(fixture));
}

} // namespace
} // namespace kw

// Custom commands and a managed launcher game against Debian's Wine, in private copies of the
// shared prefix, with the mingw game stand-in recording what it saw.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/KWPaths.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "Launchers/ManagedWindowsVersions.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"
#include "ManagedSessions/ManagedGameProcessObservation.hpp"
#include "ManagedSessions/ManagedGameProcessOwner.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using PIDs = ManagedGameProcessObservation::PIDs;

bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

struct LauncherBottle {
    Bottle bottle;
    fs::path game;

    LauncherBottle(const fs::path& support, const std::string& name)
        : bottle(test::WinePrefix::makePrivate(support / "Bottles" / name, name)),
          game(bottle.prefix / "drive_c/Games/Game.exe") {
        BottleMetadata metadata;
        metadata.runtimeBin = test::DebianWineRuntime::shared().runtime().wineBinary.string();
        metadata.createdAt = "2026-12-14T07:00:00Z";
        std::ofstream(bottle.metadataURL(), std::ios::trunc) << metadata.encode();
        fs::create_directories(game.parent_path());
        fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures/game.exe", game);
    }
    ~LauncherBottle() { test::WinePrefix::killServer(bottle.prefix); }

    ManagedGameProcessObservation::Target target() const {
        return {"L", "G", fs::canonical(game), fs::canonical(bottle.prefix)};
    }
    std::string record() const { return slurp(game.parent_path() / "game-record.txt"); }
};

CustomCommandSpec managedGame(const LauncherBottle& launcher, WindowsVersion version, std::vector<std::string> arguments) {
    CustomCommandSpec spec(launcher.bottle.name, launcher.game, std::move(arguments), {{"GAME_OPTION", "managed"}},
                           GraphicsStack::wineD3D, MoltenVKSelection::automatic(), false);
    LaunchRolePlan game;
    game.role = LaunchRole::game;
    game.executable = "Games\\Game.exe";
    game.graphicsStack = GraphicsStack::wineD3D;
    game.windowsVersion = version;
    LaunchPlan plan;
    plan.title = "Stand In";
    plan.roles = {game};
    spec.managedLaunchPlan = plan;
    spec.executableRoutingPlan = GraphicsExecutableRouter::derive(plan, GraphicsStack::wineD3D);
    return spec;
}

TEST(CustomCommandWineTests, CommandsAndAManagedGameInALauncherBottle) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    test::TempSupportRoot support("sessions-wine");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    LauncherBottle main(support.path(), "main");
    LauncherBottle other(support.path(), "other");
    const CustomCommandRunner runner(runtime);
    // The server's end, then its processes' (they leave the table moments later): a run that
    // starts before they are gone finds the session still running and asks for a restart.
    const auto settle = [&](const LauncherBottle& b) {
        WineProcess(runtime, b.bottle).waitForWineserver(60);
        EXPECT_TRUE(eventually(30, [&] { return !LauncherUninstallActivity::isActive(b.bottle); }));
    };

    // A plain command: its lines, its exit code and its log.
    std::vector<std::string> lines;
    std::optional<int32_t> exitCode;
    CustomCommandSpec plain("main", main.game, {"--exit", "7"}, {{"GAME_OPTION", "plain"}}, GraphicsStack::wineD3D,
                            MoltenVKSelection::automatic(), true);
    auto process = runner.run(plain, [&](const std::string& line) { lines.push_back(line); },
                              [&](int32_t code) { exitCode = code; }, {});
    EXPECT_EQ(process.wait(), 7);
    EXPECT_TRUE(eventually(5, [&] { return exitCode == 7; }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "==> Custom graphics stack: wined3d"), lines.end());
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(KWPaths::appSupport() / "Logs"))
        logged = logged || entry.path().filename().string().rfind("custom-command-main-Game", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_NE(main.record().find("\nGAME_OPTION=plain\n"), std::string::npos) << main.record();
    settle(main);

    // The same game runs in the bottle beside it; it never counts for the main bottle.
    CustomCommandSpec beside("other", other.game, {"--run-ms", "20000"}, {}, GraphicsStack::wineD3D,
                             MoltenVKSelection::automatic(), false);
    auto besideProcess = runner.run(beside, {}, {}, {});
    const test::ProgramEnd besideEnd(other.bottle.prefix, besideProcess);
    ASSERT_TRUE(eventually(30, [&] {
        const auto seen = ManagedGameProcessObservation::runningPIDs(other.target());
        return seen && !seen->empty();
    }));
    EXPECT_EQ(ManagedGameProcessObservation::runningPIDs(main.target()), PIDs{});

    // A managed game on Windows 7 (running long enough for the registry reads of the forwarding): routes, version, receipt naming the real server, observed.
    const auto game = managedGame(main, WindowsVersion::windows7, {"--run-ms", "40000", "--exit", "3"});
    auto gameProcess = runner.run(game, {}, {}, {});
    const test::ProgramEnd gameEnd(main.bottle.prefix, gameProcess);
    std::optional<PIDs> seen;
    ASSERT_TRUE(eventually(30, [&] {
        seen = ManagedGameProcessObservation::runningPIDs(main.target());
        return seen && !seen->empty();
    }));
    // The game is connected to its own bottle's server, not to the server beside it. Other Wine
    // tests may run at the same time, their servers starting and ending while an answer is being
    // established, so each answer is asked again until the machine's servers hold still. Servers
    // that have ended and wait to be reaped, which come and go all the time, never hold it open.
    {
        auto& facts = ProcessFacts::system();
        const auto names = facts.serverProgramNames();
        const int32_t pid = *seen->begin();
        const auto answer = [&](const fs::path& prefix) {
            const auto servers = ManagedGameSocketOwner::serverPIDs(facts.nameScan().value_or(""),
                                                                    std::set<std::string>(names.begin(), names.end()));
            return ManagedGameSocketOwner::belongs(pid, prefix, servers);
        };
        EXPECT_TRUE(eventually(10, [&] { return answer(main.bottle.prefix) == true; }));
        EXPECT_TRUE(eventually(10, [&] { return answer(other.bottle.prefix) == false; }));
    }
    const auto session = LauncherUninstallActivity::wineSession(main.bottle, runtime);
    ASSERT_TRUE(session);
    const auto receipt = ManagedCommandSession::activeReceipt(main.bottle, runtime, session);
    ASSERT_TRUE(receipt) << slurp(ManagedCommandSession::receiptURL(main.bottle));
    EXPECT_TRUE(GraphicsExecutableRouter::isPrepared(*game.executableRoutingPlan, main.bottle));
    ASSERT_TRUE(eventually(10, [&] { return main.record().find("\nwindows ") != std::string::npos; }));
    EXPECT_NE(main.record().find("\nwindows 6.1.7601\n"), std::string::npos) << main.record();

    // Forwarded into the running session: it starts and changes nothing.
    const std::string receiptBytes = slurp(ManagedCommandSession::receiptURL(main.bottle));
    const std::string userRegistry = slurp(main.bottle.prefix / "user.reg");
    auto forwarded = runner.forwardPreparedGame(managedGame(main, WindowsVersion::windows7, {"--exit", "0"}), nullptr, {});
    EXPECT_EQ(forwarded.wait(), 0);
    EXPECT_EQ(slurp(ManagedCommandSession::receiptURL(main.bottle)), receiptBytes);
    EXPECT_THROW(runner.forwardPreparedGame(managedGame(main, WindowsVersion::windows10, {}), nullptr, {}),
                 LauncherGameRestartRequired)
        << "a changed setting needs a restart";
    EXPECT_EQ(slurp(ManagedCommandSession::receiptURL(main.bottle)), receiptBytes);

    EXPECT_EQ(gameProcess.wait(), 3);
    EXPECT_TRUE(eventually(20, [&] { return ManagedGameProcessObservation::runningPIDs(main.target()) == PIDs{}; }));
    besideProcess.terminate();
    besideProcess.wait();
    settle(main);
    EXPECT_EQ(slurp(main.bottle.prefix / "user.reg").find("win10"), userRegistry.find("win10"));

    // Windows 10 end to end, after the session ended.
    auto ten = runner.run(managedGame(main, WindowsVersion::windows10, {"--exit", "0"}), {}, {}, {});
    EXPECT_EQ(ten.wait(), 0);
    ASSERT_TRUE(eventually(10, [&] { return main.record().find("\nwindows ") != std::string::npos; }));
    EXPECT_NE(main.record().find("\nwindows 10.0."), std::string::npos) << main.record();

    // Wine 8 does not know "win11": the value is written and read back all the same.
    {
        WineGraphicsExecutableRegistryBackend backend{WineProcess(runtime, main.bottle)};
        ManagedWindowsVersions::prepareRegistry({{"eleven.exe", "win11"}}, backend, {});
        EXPECT_TRUE(ManagedWindowsVersions::registryMatches({{"eleven.exe", "win11"}}, backend));
        // Several routes, one beyond ASCII, land in one import and read back exactly.
        const ManagedWindowsVersions::Routes several{
            {"eleven.exe", "win7"}, {"sp\u00e9cial \u30b2\u30fc\u30e0.exe", "win10"}, {"third.exe", "win11"}};
        ManagedWindowsVersions::prepareRegistry(several, backend, {});
        EXPECT_TRUE(ManagedWindowsVersions::registryMatches(several, backend));
        backend.settle();
    }

    test::WinePrefix::killServer(main.bottle.prefix);
    test::WinePrefix::killServer(other.bottle.prefix);
    EXPECT_TRUE(eventually(30, [&] {
        return !LauncherUninstallActivity::isActive(main.bottle) && !LauncherUninstallActivity::isActive(other.bottle);
    })) << "no Wine process of either bottle remains";
}


TEST(CustomCommandWineTests, TheWholeExitCodeReachesTheCaller) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    // Wine's own exit status keeps 8 bits: 3010, "restart required", would arrive as 194.
    test::TempSupportRoot support("exit-code-wine");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    LauncherBottle main(support.path(), "main");
    const fs::path folder = main.bottle.prefix / "drive_c/Program Files/\xC3\x9Cni Tools";
    fs::create_directories(folder);
    fs::copy_file(main.game, folder / "Game.exe");
    const CustomCommandRunner runner(runtime);

    struct Case {
        std::string code;
        int32_t status;
    };
    for (const Case& c : std::vector<Case>{{"3010", 3010}, {"-1073741819", -1073741819}}) {
        std::promise<int32_t> exited;
        CustomCommandSpec spec("main", folder / "Game.exe", {"h\xC3\xA9llo", "--exit", c.code}, {},
                               GraphicsStack::wineD3D, MoltenVKSelection::automatic(), false);
        auto process = runner.run(spec, {}, [&](int32_t code) { exited.set_value(code); }, {});
        EXPECT_EQ(process.wait(), c.status) << c.code;
        auto onExit = exited.get_future();
        ASSERT_EQ(onExit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(onExit.get(), c.status) << c.code;
        // The program saw the command line a direct start gives it.
        const std::string record = slurp(folder / "game-record.txt");
        EXPECT_EQ(record.substr(0, record.find('\n')),
                  "\"C:\\Program Files\\\xC3\x9Cni Tools\\Game.exe\" h\xC3\xA9llo --exit " + c.code);
        // The next run prepares the bottle, which it does only once the session has ended.
        WineProcess(runtime, main.bottle).waitForWineserver(60);
    }

    // A forwarded command too.
    CustomCommandSpec forwarded("main", folder / "Game.exe", {"--exit", "3010"}, {}, GraphicsStack::wineD3D,
                                MoltenVKSelection::automatic(), false);
    EXPECT_EQ(runner.forwardPreparedCommand(forwarded, nullptr, {}).wait(), 3010);
    test::WinePrefix::killServer(main.bottle.prefix);
}

// A 30,000-character last line without a line feed, written just before the program exits, from a
// folder whose name is not ASCII: it races the exit (and, through the exit-code relay, the relay's
// own end) and still arrives whole, once. The run starts the bottle's Wine session, whose
// background processes keep the output pipe until the session ends: for a moment after the
// program, or for as long as another program of the bottle runs. The line comes at the exit all
// the same, while the pipe is still held.
TEST(CustomCommandWineTests, ALongLastLineArrivesWholeHoweverTheExitRacesIt) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    test::TempSupportRoot support("long-line-wine");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    LauncherBottle main(support.path(), "main");
    const fs::path folder = main.bottle.prefix / "drive_c/Program Files/\xC3\x9Cni Tools";
    fs::create_directories(folder);
    fs::copy_file(main.game, folder / "Game.exe");
    const std::string line(30'000, 'x');

    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another program of the bottle runs on" : "alone");
        fs::remove(folder / "game-record.txt");
        // Shared with the runner's reader, which may outlive a failed wait.
        struct Lines {
            std::mutex mutex;
            std::vector<std::string> all;
            long count(const std::string& wanted) {
                const std::lock_guard guard(mutex);
                return std::count(all.begin(), all.end(), wanted);
            }
            std::string sizes() {
                const std::lock_guard guard(mutex);
                std::string text;
                for (const auto& got : all) text += std::to_string(got.size()) + " ";
                return text;
            }
        };
        const auto lines = std::make_shared<Lines>();
        // With another program, this one waits a moment first, so that the other joins its session.
        const CustomCommandSpec spec("main", folder / "Game.exe",
                                     {"--run-ms", another ? "3000" : "0", "--line", std::to_string(line.size()),
                                      "--exit", "5"},
                                     {}, GraphicsStack::wineD3D, MoltenVKSelection::automatic(), false);
        const auto process = CustomCommandRunner(runtime).run(spec, [lines](const std::string& got) {
            const std::lock_guard guard(lines->mutex);
            lines->all.push_back(got);
        }, {}, {});
        const test::ProgramEnd processEnd(main.bottle.prefix, process);
        std::optional<RunningProcess> other;
        if (another) {
            // Once the program has written its record, the session it started is up: the other
            // program joins it.
            ASSERT_TRUE(eventually(60, [&] { return fs::exists(folder / "game-record.txt"); }));
            other = WineProcess(runtime, main.bottle).spawn({main.game.string(), "--run-ms", "120000"}, 4096);
        }
        const test::ProgramEnd otherEnd(main.bottle.prefix, other);

        EXPECT_EQ(process.wait(), 5);
        EXPECT_TRUE(eventually(60, [&] { return lines->count(line) > 0; })) << "line sizes: " << lines->sizes();
        if (another) {
            EXPECT_TRUE(other->isRunning());
            EXPECT_FALSE(process.waitForOutput(0.0)) << "the session let go of the pipe: nothing was shown";
        }
        EXPECT_EQ(lines->count(line), 1) << "line sizes: " << lines->sizes();
    }
}

// The workspace operations of a launcher whose start requests run the game through the runner,
// after the launcher's own delay, or never.
struct RunnerLaunches : ManagedGameWorkspaceOperations {
    LauncherGame game;
    bool startsGame = true;
    std::vector<RunningProcess> started;
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace&, const LauncherEntry&) override {
        return LauncherGameDiscoverySnapshot({game}, {});
    }
    std::optional<RunningProcess> launchGame(const LauncherWorkspace& workspace, const std::string&,
                                             const std::string& launcherID, const CancellationCheck&,
                                             const LauncherProgress&) override {
        if (!startsGame) return std::nullopt;
        const LauncherEntry entry = workspace.entry(launcherID);
        const Bottle bottle = workspace.bottle(entry);
        CustomCommandSpec spec(bottle.name, workspace.executableURL(game.executable, entry), {"--run-ms", "8000"}, {},
                               GraphicsStack::wineD3D, MoltenVKSelection::automatic(), false);
        return CustomCommandRunner(workspace.boundRuntime(bottle)).run(spec, {}, {}, {});
    }
    std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                                       const std::string& launcherID, const CancellationCheck& isCancelled,
                                                       const LauncherProgress& onProgress) override {
        return launchGame(workspace, gameID, launcherID, isCancelled, onProgress);
    }
};

struct DebianEngine final : LauncherEngineServices {
    WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&,
                               const LauncherEntry&, const LaunchPlan*, const CancellationCheck&,
                               const LauncherProgress&) const override {
        return test::DebianWineRuntime::shared().runtime();
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle&) const override {
        return test::DebianWineRuntime::shared().runtime();
    }
};

TEST(CustomCommandWineTests, ALauncherGameIsConfirmedByObservationOrReportedUnconfirmed) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    test::TempSupportRoot support("acknowledge-wine");
    const LauncherWorkspace workspace({support.path(), {}, {}, std::nullopt, std::make_shared<DebianEngine>(), {}});
    const LauncherEntry entry = workspace.add(LauncherKind::gog, "Stand In Launcher");
    const Bottle bottle = workspace.bottle(entry);
    fs::create_directories(bottle.prefix.parent_path());
    LauncherBottle launcher(support.path(), bottle.name);
    RunnerLaunches operations;
    operations.game = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "Stand In", "Games/Game.exe", false};

    std::vector<std::string> lines;
    auto result = ManagedGameLaunchAcknowledgement::launch(operations.game.id, entry.id, workspace, operations, false, {},
                                                           [&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(result.wasAlreadyRunning);
    ASSERT_TRUE(result.requestProcess);
    EXPECT_EQ(lines, std::vector<std::string>{"Waiting for Stand In to start\u2026"});
    EXPECT_EQ(result.requestProcess->wait(), 0);
    test::WinePrefix::killServer(launcher.bottle.prefix);

    // A launcher that never starts the game: unconfirmed once the (injected) window has passed.
    operations.startsGame = false;
    double clock = 0;
    try {
        ManagedGameLaunchAcknowledgement::launch(operations.game.id, entry.id, workspace, operations, false, {}, {},
                                                 {.uptime = [&] { return clock; }, .sleep = [&](double s) { clock += s; }});
        ADD_FAILURE() << "a start nobody made was confirmed";
    } catch (const ManagedGameLaunchAcknowledgement::UnconfirmedStart& unconfirmed) {
        EXPECT_EQ(unconfirmed.description(), "Halvorn couldn't confirm that Stand In started. Open Stand In Launcher to "
                                             "check for sign-in, updates or an error, then try Play again.");
        EXPECT_FALSE(unconfirmed.hasStarted(workspace, operations, {}));
    }
    EXPECT_DOUBLE_EQ(clock, 120);
    EXPECT_TRUE(eventually(30, [&] { return !LauncherUninstallActivity::isActive(launcher.bottle); }));
}

} // namespace
} // namespace kw

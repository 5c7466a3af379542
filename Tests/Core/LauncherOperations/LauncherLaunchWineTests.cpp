// Opening, forwarding into, starting games in, stopping and restarting a Steam launcher
// environment on Debian's Wine with the stand-in Steam client and the stand-in game. The command
// runner is a small stand-in here that starts the command's executable in the bottle; the rest of
// the launch path is the real one.

#include "LauncherOperations/LauncherLaunch.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/FilePaths.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/TestDirectories.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::DebianEngine;

const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
const std::string gameID = "6A1D0C42-1B7E-4F43-9E1A-00000000000A";
const std::string steamExe = "Program Files (x86)/Steam/steam.exe";

fs::path fixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

WineRuntime debianWine() { return test::DebianWineRuntime::shared().runtime(); }

// The client command and the game's settings as plain commands; the runner starts them in the
// bottle and records which of its operations ran.
class WineServices final : public LauncherOperationServices {
public:
    explicit WineServices(fs::path root) : root_(std::move(root)) {}

    CustomCommandSpec clientCommand(const LauncherEntry& entry, const Bottle& bottle, const fs::path& exe,
                                    const std::optional<std::string>&) const override {
        return CustomCommandSpec(bottle.name, exe, entry.arguments, {}, entry.graphics, MoltenVKSelection{}, true);
    }
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                                         const Bottle&, const CustomCommandSpec& base) const override {
        CustomCommandSpec command = base;
        command.arguments = {"--run-ms", "120000"};
        return command;
    }
    RunningProcess run(const WineRuntime& runtime, const CustomCommandSpec& command,
                       const CancellationCheck& isCancelled) const override {
        return start("run", runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedCommand(const WineRuntime& runtime, const CustomCommandSpec& command,
                                          const CancellationCheck& isCancelled) const override {
        return start("forward", runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedGame(const WineRuntime& runtime, const CustomCommandSpec& command,
                                       const CancellationCheck& isCancelled) const override {
        return start("forward", runtime, command, isCancelled);
    }
    std::optional<std::string> rendererIncompatibility(GraphicsStack) const override { return std::nullopt; }
    // Debian's Wine is the one engine here: no other copy to restart on.
    bool needsThreadContextRestart(const LauncherWorkspace&, const LauncherEntry&, const Bottle&,
                                   const std::optional<LaunchPlan>&, const CancellationCheck&,
                                   const LauncherProgress&) const override {
        return false;
    }
    LaunchPlan gamePlan(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                        const Bottle&) const override {
        return {};
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    RunningProcess start(const std::string& name, const WineRuntime& runtime, const CustomCommandSpec& command,
                         const CancellationCheck& isCancelled) const {
        if (isCancelled && isCancelled()) throw CancellationError();
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(name);
        }
        const Bottle bottle{command.bottleName, root_ / "Bottles" / command.bottleName};
        std::vector<std::string> arguments{command.executable.string()};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        return WineProcess(runtime, bottle, command.environment).spawn(arguments, 4096);
    }

    fs::path root_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

class LauncherLaunchWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DebianWineRuntime::available() || !fs::exists(fixturePath("steam-standin.exe")) ||
            !fs::exists(fixturePath("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        support = std::make_unique<test::TempSupportRoot>("launch-wine");
        engines = std::make_shared<DebianEngine>();
        workspace = std::make_unique<LauncherWorkspace>(
            LauncherWorkspace::Configuration{support->path(), {}, {}, std::nullopt, engines, {}});
        services = std::make_unique<WineServices>(support->path());
        workspace->initialize();
        LauncherEntry entry(launcherID, "Steam", LauncherKind::steam);
        entry.executable = steamExe;
        entry.games = std::vector<LauncherGame>{{gameID, "Solo", "Games/Solo/game.exe"}};
        workspace->save(entry);
        bottle = test::WinePrefix::makePrivate(workspace->bottle(entry).prefix, workspace->bottle(entry).name);
        const fs::path steam = bottle.driveC() / "Program Files (x86)/Steam";
        fs::create_directories(steam / "bin/cef/cef.win64");
        fs::create_directories(steam / "steamapps/common/Stand In Game/bin");
        fs::create_directories(steam / "logs");
        fs::copy_file(fixturePath("steam-standin.exe"), steam / "steam.exe");
        fs::copy_file(fixturePath("steam-standin.exe"), steam / "bin/cef/cef.win64/steamwebhelper.exe");
        fs::copy_file(fixturePath("game.exe"), steam / "steamapps/common/Stand In Game/bin/game.exe");
        std::ofstream(steam / "steamapps/appmanifest_570.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
               "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";
        fs::create_directories(bottle.driveC() / "Games/Solo");
        fs::copy_file(fixturePath("game.exe"), bottle.driveC() / "Games/Solo/game.exe");
    }
    void TearDown() override {
        if (support) test::WinePrefix::killServer(bottle.prefix);
    }

    bool running() const { return isRunning(*workspace, launcherID, *services); }
    fs::path soloRecord() const { return bottle.driveC() / "Games/Solo/game-record.txt"; }
    fs::path steamGameRecord() const {
        return bottle.driveC() / "Program Files (x86)/Steam/steamapps/common/Stand In Game/bin/game-record.txt";
    }

    std::unique_ptr<test::TempSupportRoot> support;
    std::shared_ptr<DebianEngine> engines;
    std::unique_ptr<LauncherWorkspace> workspace;
    std::unique_ptr<WineServices> services;
    Bottle bottle;
    std::vector<std::string> progress;
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };
};

TEST_F(LauncherLaunchWineTest, AClientIsOpenedForwardedIntoStoppedAndRestarted) {
    EXPECT_FALSE(running());

    // Open the client in the idle bottle: the engine is prepared, the client starts.
    openLauncher(*workspace, launcherID, {}, sink, *services);
    EXPECT_EQ(engines->preparations, 1);
    EXPECT_TRUE(eventually(60, [&] { return running(); }));
    ASSERT_TRUE(eventually(60, [&] {
        return entryExists(bottle.driveC() / "Program Files (x86)/Steam/logs/bootstrap_log.txt");
    }));

    // A second command joins the running session: the client's mutex is found and the running
    // client starts the game it names.
    LauncherEntry edited = workspace->entry(launcherID);
    edited.arguments = {"-applaunch", "570", "--run-ms", "1000"};
    workspace->save(edited);
    progress.clear();
    RunningProcess forwarded = openLauncher(*workspace, launcherID, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Steam\u2026"});
    EXPECT_EQ(engines->preparations, 1);
    EXPECT_EQ(forwarded.waitFor(60), std::optional<int32_t>(0)) << "the second client did not hand over and end";
    EXPECT_TRUE(eventually(60, [&] { return entryExists(steamGameRecord()); }))
        << "the running client did not start the forwarded game";

    // A game started directly joins the running session.
    progress.clear();
    launchGame(*workspace, gameID, launcherID, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Starting Solo\u2026"});
    EXPECT_EQ(engines->preparations, 1);
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()); }));

    // Stop: the marker is written and the session ends.
    stop(*workspace, launcherID, *services);
    EXPECT_EQ(test::slurp(bottle.prefix / LauncherWorkspace::cancelMarkerName), "cancelled");
    EXPECT_TRUE(WineProcess(debianWine(), bottle).waitForWineserver(30));
    EXPECT_TRUE(eventually(30, [&] { return !running(); }));

    // A direct start in the idle bottle prepares the engine again and starts a new session.
    fs::remove(soloRecord());
    launchGame(*workspace, gameID, launcherID, {}, sink, *services);
    EXPECT_EQ(engines->preparations, 2);
    EXPECT_FALSE(entryExists(bottle.prefix / LauncherWorkspace::cancelMarkerName));
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()) && running(); }));

    // Restart: stopped, waited for, started afresh.
    fs::remove(soloRecord());
    progress.clear();
    restartAndLaunchGame(*workspace, gameID, launcherID, {}, sink, *services);
    EXPECT_EQ(progress, (std::vector<std::string>{"Restarting Steam\u2026", "Starting Solo\u2026"}));
    EXPECT_EQ(engines->preparations, 3);
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()) && running(); }));

    stop(*workspace, launcherID, *services);
    EXPECT_TRUE(WineProcess(debianWine(), bottle).waitForWineserver(30));
    EXPECT_TRUE(eventually(30, [&] { return !running(); }));
    EXPECT_EQ(services->calls(), (std::vector<std::string>{"run", "forward", "forward", "run", "run"}));
}

TEST_F(LauncherLaunchWineTest, AStopReachesALaunchThatHoldsTheLock) {
    // The engine preparation is where a real launch spends its time; a stop then cancels it.
    class SlowEngine final : public LauncherEngineServices {
    public:
        std::function<void()> during;
        WineRuntime prepareRuntime(const LauncherWorkspace&, const LauncherEntry&, const LaunchPlan*,
                                   const CancellationCheck& isCancelled, const LauncherProgress&) const override {
            during();
            if (isCancelled && isCancelled()) throw CancellationError();
            return debianWine();
        }
        WineRuntime boundRuntime(const LauncherWorkspace& workspace, const Bottle& bottle) const override {
            return DebianEngine().boundRuntime(workspace, bottle);
        }
    };
    auto slow = std::make_shared<SlowEngine>();
    const LauncherWorkspace held({support->path(), {}, {}, std::nullopt, slow, {}});
    BottleManager(debianWine()).bindRuntime(debianWine(), bottle);
    slow->during = [&] { stop(held, launcherID, *services); };
    EXPECT_THROW(openLauncher(held, launcherID, {}, sink, *services), CancellationError);
    EXPECT_TRUE(services->calls().empty());
    EXPECT_FALSE(running());
}

} // namespace
} // namespace kw

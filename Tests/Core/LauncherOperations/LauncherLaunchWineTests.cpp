// Opening, forwarding into, starting games in, stopping and restarting launcher environments on
// Debian's Wine with the stand-in clients (steam_standin for Steam, epic_standin under every other
// kind's client name) and the stand-in game. The command runner is a small stand-in here that
// starts the command's executable in the bottle from its folder, as the real runner does; the
// rest of the launch path is the real one.

#include "LauncherOperations/LauncherLaunch.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/FilePaths.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "Publishers/BattleNetLibrary.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Wine/WineProcess.hpp"

#include "../Publishers/ProductDatabaseEncoder.hpp"
#include "LauncherOperationsTesting.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/TestDirectories.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::DebianEngine;

const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
const std::string gameID = "6A1D0C42-1B7E-4F43-9E1A-00000000000A";
const std::string steamExe = "Program Files (x86)/Steam/steam.exe";

fs::path fixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

// Polls every 200 ms until the condition holds or the time is up, then asks once more, so a change
// during the last sleep still counts and a limit of 0 still checks once. The condition can run
// many times and must bear being repeated. The steady clock keeps the limit independent of changes
// to the system time. A slow condition can overrun the limit, as time is only looked at between
// calls.
bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

WineRuntime debianWine() { return test::DebianWineRuntime::shared().runtime(); }

// The game's settings as a plain command; the runner starts commands in the bottle and records
// which of its operations ran. Epic's own client start (its services and DXMT route, covered with
// this stand-in by the publishers' tests) and component installs are left out: no DXMT or
// component store here.
class WineServices final : public LauncherOperationServices {
public:
    // The root has to be the support folder the workspace was configured with, because start()
    // works out the bottle's folder below it from the bottle's name alone.
    explicit WineServices(fs::path root) : root_(std::move(root)) {}

    // A game started directly runs on for two minutes; a publisher command is left as it is.
    CustomCommandSpec resolveGameCommand(const LauncherWorkspace& workspace, const LauncherGame& game,
                                         const LauncherEntry& entry, const Bottle&,
                                         const CustomCommandSpec& base) const override {
        // Compares the command's executable with the game's own path. When they match, the
        // arguments are replaced, not extended, and 120000 ms keeps the game alive long enough for
        // the checks that a session is running. When the executable is a publisher's client, the
        // arguments that name the game for it must pass through untouched.
        CustomCommandSpec command = base;
        if (command.executable == workspace.executableURL(game.executable, entry))
            command.arguments = {"--run-ms", "120000"};
        return command;
    }
    RunningProcess launchEpic(const WineRuntime& runtime, const Bottle& bottle,
                              const std::optional<std::string>& installRequest, const CancellationCheck& isCancelled,
                              const LauncherProgress&) const override {
        // The flags come from the real launcher code, so a test can look for them in the client's
        // log. The entry's own arguments are not used at all, and an install request goes last.
        std::vector<std::string> arguments = EpicGamesLauncher::argumentsForLaunch(
            false, EpicCEFRenderingMode::software, EpicCEFGPUProcessMode::outOfProcess);
        if (installRequest) arguments.push_back(*installRequest);
        // The value() call throws when no Epic client is found in the bottle, so a test has to
        // place the client before it opens Epic. The mscoree=b override picks Wine's built-in .NET
        // loader, and the client test looks for it among the logged variables.
        const CustomCommandSpec command(bottle.name, epicInstalledExecutable(bottle).value(), arguments,
                                        {{"WINEDLLOVERRIDES", "mscoree=b"}}, GraphicsStack::dxmt,
                                        MoltenVKSelection{}, true);
        return start("launchEpic", runtime, command, isCancelled);
    }
    void prepareEpicGraphics(const WineRuntime&, const Bottle&, const CancellationCheck&,
                             const LauncherProgress&) const override {
        // Nothing is prepared, but the name enters the call list, so a test can check that this
        // step came before the client's start.
        record("epicGraphics");
    }
    void installComponent(GraphicsComponentID component, const CancellationCheck&, const std::function<void()>&,
                          const LauncherProgress&) const override {
        // The lists of calls the tests expect hold no component entry, so an install that happens
        // against expectation makes those comparisons fail.
        record("component " + std::string(toString(component)));
    }
    RunningProcess run(const WineRuntime& runtime, const CustomCommandSpec& command,
                       const CancellationCheck& isCancelled) const override {
        return start("run", runtime, command, isCancelled);
    }
    RunningProcess forwardPreparedCommand(const WineRuntime& runtime, const CustomCommandSpec& command,
                                          const CancellationCheck& isCancelled) const override {
        // Forwarded commands and forwarded games are both recorded as "forward". The call list
        // therefore tells a joined session from a new one ("run"), but not a client from a game;
        // the tests use the logs and game records for that.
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
        // Answering true would ask for a restart in the middle of a launch that the tests expect
        // to join the running session.
        return false;
    }
    LaunchPlan gamePlan(const LauncherWorkspace&, const LauncherGame&, const LauncherEntry&,
                        const Bottle&) const override {
        return {};
    }

    std::vector<std::string> calls() const {
        // Returns a copy made under the lock, so the caller can compare it while a launch may
        // still be adding names.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    RunningProcess start(const std::string& name, const WineRuntime& runtime, const CustomCommandSpec& command,
                         const CancellationCheck& isCancelled) const {
        // Cancellation is checked before the name is recorded, so a launch cancelled by this point
        // leaves no trace in calls(). The name is recorded before the spawn, so a start that fails
        // to spawn is still listed.
        if (isCancelled && isCancelled()) throw CancellationError();
        record(name);
        // The bottle is rebuilt from its name as root/Bottles/name. This has to be the folder the
        // workspace uses for the same bottle, or the process would start in another prefix and
        // never meet the running session.
        const Bottle bottle{command.bottleName, root_ / "Bottles" / command.bottleName};
        std::vector<std::string> arguments{command.executable.string()};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        // The working folder is the executable's own folder. The tests rely on it when they
        // compare the folder in the client's log or the game's record with the parent of the
        // executable.
        return WineProcess(runtime, bottle, command.environment)
            .spawn(arguments, 4096, {.currentDirectory = command.executable.parent_path()});
    }
    void record(const std::string& name) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(name);
    }

    fs::path root_;
    // Mutable, like the list it guards, because the service operations are const and still have to
    // record their names.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

class LauncherLaunchWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The check comes before anything is created, so a skipped test leaves support empty and
        // TearDown has no Wine server to end.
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
        // The entry is saved before the bottle is filled. The prefix is then made at the place and
        // under the name the workspace gives for this entry, so launches by ID find the files
        // copied below.
        workspace->save(entry);
        bottle = test::WinePrefix::makePrivate(workspace->bottle(entry).prefix, workspace->bottle(entry).name);
        const fs::path steam = bottle.driveC() / "Program Files (x86)/Steam";
        fs::create_directories(steam / "bin/cef/cef.win64");
        fs::create_directories(steam / "steamapps/common/Stand In Game/bin");
        fs::create_directories(steam / "logs");
        fs::copy_file(fixturePath("steam-standin.exe"), steam / "steam.exe");
        fs::copy_file(fixturePath("steam-standin.exe"), steam / "bin/cef/cef.win64/steamwebhelper.exe");
        fs::copy_file(fixturePath("game.exe"), steam / "steamapps/common/Stand In Game/bin/game.exe");
        // Describes app 570, the number the test later passes to -applaunch. The folder "Stand In
        // Game" below steamapps/common joined with bin\game.exe gives the copy of game.exe made
        // just above. The backslash is doubled once for C++ and once for the manifest's own
        // quoting, so the file holds bin\\game.exe.
        std::ofstream(steam / "steamapps/appmanifest_570.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
               "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";
        fs::create_directories(bottle.driveC() / "Games/Solo");
        // This second copy lies outside Steam's folders, so the place where a record turns up
        // shows whether the game was started directly or by the client.
        fs::copy_file(fixturePath("game.exe"), bottle.driveC() / "Games/Solo/game.exe");
    }
    void TearDown() override {
        // Ends the bottle's Wine server even when a check failed half way, so that no client or
        // two-minute game outlives the test.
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
    // Collects the progress lines in order. The tests clear the list before a step, so they can
    // compare exactly what that step reported.
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };
};

TEST_F(LauncherLaunchWineTest, AClientIsOpenedForwardedIntoStoppedAndRestarted) {
    EXPECT_FALSE(running());

    // Open the client in the idle bottle: the engine is prepared, the client starts.
    openLauncher(*workspace, launcherID, {}, sink, *services);
    EXPECT_EQ(engines->preparations, 1);
    EXPECT_TRUE(eventually(60, [&] { return running(); }));
    // A session can count as running before the client is ready, so the test also waits for the
    // client's own log before it sends the second command. An ASSERT is used because the steps
    // after this need a live client.
    ASSERT_TRUE(eventually(60, [&] {
        return entryExists(bottle.driveC() / "Program Files (x86)/Steam/logs/bootstrap_log.txt");
    }));

    // A second command joins the running session: the client's mutex is found and the running
    // client starts the game it names.
    LauncherEntry edited = workspace->entry(launcherID);
    // The arguments are saved in the entry because openLauncher takes them from there. The 570
    // matches the manifest written in SetUp, and 1000 ms lets this game end quickly.
    edited.arguments = {"-applaunch", "570", "--run-ms", "1000"};
    workspace->save(edited);
    progress.clear();
    RunningProcess forwarded = openLauncher(*workspace, launcherID, {}, sink, *services);
    // Exactly one line and an unchanged preparation count show that the launch joined the session
    // and did not set up the engine again.
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Steam\u2026"});
    EXPECT_EQ(engines->preparations, 1);
    // The process started by the second command has to end by itself with code 0, while the first
    // client lives on and starts the game.
    EXPECT_EQ(forwarded.waitFor(60), std::optional<int32_t>(0)) << "the second client did not hand over and end";
    EXPECT_TRUE(eventually(60, [&] { return entryExists(steamGameRecord()); }))
        << "the running client did not start the forwarded game";

    // A game started directly joins the running session.
    progress.clear();
    launchGame(*workspace, gameID, launcherID, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Starting Solo\u2026"});
    EXPECT_EQ(engines->preparations, 1);
    // The record in Games/Solo can only come from the direct start, since the forwarded game
    // writes its record below Steam's folder.
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()); }));

    // Stop: the marker is written and the session ends.
    stop(*workspace, launcherID, *services);
    EXPECT_EQ(test::slurp(bottle.prefix / LauncherWorkspace::cancelMarkerName), "cancelled");
    // The Wine server is waited for first, because processes take a moment to go after the stop.
    // Only then is the bottle expected to count as idle, which the next launch depends on to begin
    // a new session.
    EXPECT_TRUE(WineProcess(debianWine(), bottle).waitForWineserver(30));
    EXPECT_TRUE(eventually(30, [&] { return !running(); }));

    // A direct start in the idle bottle prepares the engine again and starts a new session.
    fs::remove(soloRecord());
    launchGame(*workspace, gameID, launcherID, {}, sink, *services);
    // The count rises from 1 to 2 because the stop ended the session, so this launch finds an idle
    // bottle. The launch must also have removed the marker that the stop wrote.
    EXPECT_EQ(engines->preparations, 2);
    EXPECT_FALSE(entryExists(bottle.prefix / LauncherWorkspace::cancelMarkerName));
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()) && running(); }));

    // Restart: stopped, waited for, started afresh.
    fs::remove(soloRecord());
    progress.clear();
    restartAndLaunchGame(*workspace, gameID, launcherID, {}, sink, *services);
    // A restart reports two lines, one for the stop and one for the new start, and prepares the
    // engine for the third time.
    EXPECT_EQ(progress, (std::vector<std::string>{"Restarting Steam\u2026", "Starting Solo\u2026"}));
    EXPECT_EQ(engines->preparations, 3);
    EXPECT_TRUE(eventually(60, [&] { return entryExists(soloRecord()) && running(); }));

    stop(*workspace, launcherID, *services);
    EXPECT_TRUE(WineProcess(debianWine(), bottle).waitForWineserver(30));
    EXPECT_TRUE(eventually(30, [&] { return !running(); }));
    // In order: the client opened in the idle bottle (run), the -applaunch command (forward), Solo
    // into the running session (forward), Solo in the idle bottle after the stop (run), and Solo
    // after the restart (run).
    EXPECT_EQ(services->calls(), (std::vector<std::string>{"run", "forward", "forward", "run", "run"}));
}

TEST_F(LauncherLaunchWineTest, AStopReachesALaunchThatHoldsTheLock) {
    // The engine preparation is where a real launch spends its time; a stop then cancels it.
    class SlowEngine final : public LauncherEngineServices {
    public:
        // Called in the middle of the preparation. It is set after the workspace is built, because
        // the function needs the workspace that already holds this engine.
        std::function<void()> during;
        WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&,
                                   const LauncherEntry&, const LaunchPlan*,
                                   const CancellationCheck& isCancelled, const LauncherProgress&) const override {
            // Runs the stop on the launching thread while the launch holds the workspace lock. The
            // stop must therefore get through without waiting for that lock, or the test would
            // hang here. The cancellation check then has to report it; otherwise the runtime is
            // returned and the launch goes on.
            during();
            if (isCancelled && isCancelled()) throw CancellationError();
            return debianWine();
        }
        WineRuntime boundRuntime(const LauncherWorkspace& workspace, const Bottle& bottle) const override {
            return DebianEngine().boundRuntime(workspace, bottle);
        }
    };
    auto slow = std::make_shared<SlowEngine>();
    // A second workspace over the same support folder. It reads the entry and bottle that SetUp
    // saved and differs only in its engine.
    const LauncherWorkspace held({support->path(), {}, {}, std::nullopt, slow, {}});
    // Bound by hand, because the slow engine's preparation binds nothing itself and the stop runs
    // before any launch has finished in this bottle.
    BottleManager(debianWine()).bindRuntime(debianWine(), bottle);
    slow->during = [&] { stop(held, launcherID, *services); };
    EXPECT_THROW(openLauncher(held, launcherID, {}, sink, *services), CancellationError);
    // The launch was cancelled during the preparation, before any service was asked to start a
    // process, so the list is empty and the bottle idle.
    EXPECT_TRUE(services->calls().empty());
    EXPECT_FALSE(running());
}


// --- The other kinds' clients ------------------------------------------------------------------

// Where each kind's installer puts its client, under the name the workspace prefers for the kind.
struct ClientPlacement {
    LauncherKind kind;
    std::string name;
    std::string executable; // drive_c-relative
};

// The order matters. The tests take Epic at index 4 and Battle.net at index 5 and assert the kind,
// and the test that walks the table uses its last row for the check on a client that leaves a
// child behind. The table is static, so references into it stay valid.
const std::vector<ClientPlacement>& clientPlacements() {
    static const std::vector<ClientPlacement> table{
        {LauncherKind::gog, "GOG GALAXY", "Program Files (x86)/GOG Galaxy/GalaxyClient.exe"},
        {LauncherKind::ubisoft, "Ubisoft Connect", "Program Files (x86)/Ubisoft/Ubisoft Game Launcher/UbisoftConnect.exe"},
        {LauncherKind::ea, "EA app", "Program Files/Electronic Arts/EA Desktop/EA Desktop/EADesktop.exe"},
        {LauncherKind::rockstar, "Rockstar Games Launcher", "Program Files/Rockstar Games/Launcher/Launcher.exe"},
        {LauncherKind::epic, "Epic Games",
         "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe"},
        {LauncherKind::battlenet, "Battle.net", "Program Files (x86)/Battle.net/Battle.net Launcher.exe"},
    };
    return table;
}

// "C:\Program Files\…": how a program in the bottle sees a drive_c-relative path.
std::string onDriveC(const std::string& relative) {
    // For example, "Games/Solo/game.exe" becomes "C:\Games\Solo\game.exe". The input must not
    // begin with a slash, or the result would have two backslashes after the colon.
    std::string text = "C:\\" + relative;
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// One start of the stand-in client as its log tells it.
struct ClientStart {
    std::string commandLine;
    std::string folder;
    std::map<std::string, std::string> variables; // WINE_SIMULATE_WRITECOPY, WINEDLLOVERRIDES, …
    std::string mutex;                            // "created" or "found"
};

struct ClientLog {
    std::vector<ClientStart> starts; // those that reached the mutex
    // Paths in the order they were logged. A game the client could not find is kept with "missing
    // " in front, so it never equals an expected path.
    std::vector<std::string> games;  // what the running client started
    bool childStarted = false;
    bool childRunning = false;
};

fs::path clientLogPath(const Bottle& bottle, LauncherKind kind) {
    return bottle.driveC() / (kind == LauncherKind::epic ? "epic-launcher-log.txt" : "client-log.txt");
}

// Reads the log as a sequence of starts. A line with no known key opens a start and is its command
// line, folder and variable lines fill it, and the mutex line completes it. So "C:\a.exe -x",
// "folder=C:\", "WINEDEBUG=-all", "mutex=created" give one start. A start still being written has
// no mutex line yet and is left out, which makes the function fit for polling.
ClientLog readClientLog(const fs::path& path) {
    ClientLog log;
    // No file yet means no starts yet, so a test can poll before the client has written anything.
    if (!entryExists(path)) return log;
    std::istringstream lines(test::slurp(path));
    ClientStart current;
    std::string line;
    while (std::getline(lines, line)) {
        // The log can have Windows line ends and getline only cuts at the newline, so the carriage
        // return is taken off here. Left in, "created" would not compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto value = [&](const std::string& key) -> std::optional<std::string> {
            // Matches only at the start of the line and includes the equals sign, so "game" does
            // not match a "game-missing=" line. The rest is kept whole:
            // "WINEDLLOVERRIDES=mscoree=b" gives "mscoree=b".
            if (line.rfind(key + "=", 0) != 0) return std::nullopt;
            return line.substr(key.size() + 1);
        };
        if (const auto game = value("game")) {
            log.games.push_back(*game);
        } else if (const auto missing = value("game-missing")) {
            log.games.push_back("missing " + *missing);
        } else if (const auto child = value("child")) {
            (*child == "started" ? log.childStarted : log.childRunning) = true;
        } else if (const auto folder = value("folder")) {
            current.folder = *folder;
        } else if (const auto mutex = value("mutex")) {
            current.mutex = *mutex;
            log.starts.push_back(current);
            // Cleared so that the next start does not inherit the folder or variables of this one.
            current = {};
        } else {
            bool variable = false;
            for (const char* name : {"WINE_SIMULATE_WRITECOPY", "WINEDLLOVERRIDES", "WINEDEBUG", "HALVORN_DXMT_DLL_PATH",
                                     "HALVORN_DXMT_EXES", "DXMT_LOG_LEVEL", "DXMT_LOG_PATH", "DXVK_LOG_LEVEL"})
                if (const auto text = value(name)) {
                    current.variables[name] = *text;
                    variable = true;
                }
            if (!variable) current = ClientStart{line, {}, {}, {}};
        }
    }
    return log;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The environment section of a game record, one NAME=value per entry.
std::map<std::string, std::string> recordedEnvironment(const fs::path& record) {
    std::map<std::string, std::string> environment;
    std::istringstream lines(test::slurp(record));
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inside) {
            // The search begins at the second character because Windows keeps entries whose names
            // begin with an equals sign. "=C:=C:\Games" is split into "=C:" and "C:\Games"; a
            // search from the first character would give an empty name.
            const auto equals = line.find('=', 1);
            if (equals != std::string::npos) environment[line.substr(0, equals)] = line.substr(equals + 1);
        } else if (line == "environment") {
            inside = true;
        }
    }
    return environment;
}

// The folder a game record names as the game's current folder.
std::string recordedFolder(const fs::path& record) {
    std::istringstream lines(test::slurp(record));
    std::string line;
    std::getline(lines, line);
    // The folder is on the record's second line, so the first one is read and overwritten.
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

class PublisherClientWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DebianWineRuntime::available() || !fs::exists(fixturePath("epic-standin.exe")) ||
            !fs::exists(fixturePath("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        support = std::make_unique<test::TempSupportRoot>("clients-wine");
        engines = std::make_shared<DebianEngine>();
        workspace = std::make_unique<LauncherWorkspace>(
            LauncherWorkspace::Configuration{support->path(), {}, {}, std::nullopt, engines, {}});
        services = std::make_unique<WineServices>(support->path());
        workspace->initialize();
    }
    void TearDown() override {
        // A prefix moved on to a later record no longer exists at its old path, so only those
        // still in place have their Wine server ended. After a skipped SetUp the list is empty.
        for (const fs::path& prefix : prefixes)
            if (entryExists(prefix)) test::WinePrefix::killServer(prefix);
    }

    // A record of the kind with the client stand-in at `executable` in a bottle of its own, or in
    // `reused` (a prefix of an earlier record, moved over) when given.
    LauncherEntry makeClient(const std::string& id, const ClientPlacement& placement,
                             const std::optional<fs::path>& reused = std::nullopt) {
        LauncherEntry entry(id, placement.name, placement.kind);
        // Saved twice: first so that the record exists before its bottle is filled, and again
        // below once the client is in place and its path can be set. The returned entry matches
        // what was saved last.
        workspace->save(entry);
        const Bottle bottle = workspace->bottle(entry);
        if (reused) {
            // Moving is only sound once the earlier record's Wine session has ended, as a running
            // server would go on using the old path. Callers use stopAndWait first.
            fs::rename(*reused, bottle.prefix);
        } else {
            test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        }
        prefixes.push_back(bottle.prefix);
        const fs::path client = bottle.driveC() / placement.executable;
        fs::create_directories(client.parent_path());
        // The reused prefix brings its earlier files along, and without this option the copy would
        // throw if the target already existed.
        fs::copy_file(fixturePath("epic-standin.exe"), client, fs::copy_options::overwrite_existing);
        entry.executable = placement.executable;
        workspace->save(entry);
        return entry;
    }

    bool running(const std::string& id) const { return isRunning(*workspace, id, *services); }

    // Stops the environment and waits until its Wine session is gone.
    void stopAndWait(const LauncherEntry& entry) {
        // Waits for the Wine server and then for the workspace to see the bottle as idle. Both are
        // needed before the prefix may be moved or the next launch is expected to start a new
        // session.
        stop(*workspace, entry.id, *services);
        EXPECT_TRUE(WineProcess(debianWine(), workspace->bottle(entry)).waitForWineserver(30));
        EXPECT_TRUE(eventually(30, [&] { return !running(entry.id); }));
    }

    std::unique_ptr<test::TempSupportRoot> support;
    std::shared_ptr<DebianEngine> engines;
    std::unique_ptr<LauncherWorkspace> workspace;
    std::unique_ptr<WineServices> services;
    std::vector<fs::path> prefixes;
    std::vector<std::string> progress;
    LauncherProgress sink = [this](const std::string& line) { progress.push_back(line); };
};

// One Wine prefix goes from kind to kind (moved into each record's bottle once the previous
// session has ended), so the table costs one prefix copy.
TEST_F(PublisherClientWineTest, EachKindsClientStartsInAnIdleBottleAndTakesASecondStartIntoItsSession) {
    std::optional<fs::path> prefix;
    std::optional<LauncherEntry> last;
    int index = 0;
    for (const ClientPlacement& placement : clientPlacements()) {
        SCOPED_TRACE(placement.name);
        // Adding 10 to the index keeps the number at two digits, so the last group of the ID has
        // its twelve characters. The six rows get the endings 4010 to 4015.
        const std::string id = "5C0E7A11-2B3D-4E5F-8A9B-0C1D2E3F40" + std::to_string(10 + index++);
        LauncherEntry entry = makeClient(id, placement, prefix);
        entry.arguments = {"--from-record"};
        workspace->save(entry);
        const Bottle bottle = workspace->bottle(entry);
        prefix = bottle.prefix;
        last = entry;
        // The moved prefix can carry the log of the kind before it, which already holds two
        // starts. With that left in place, the wait for exactly one start would never succeed.
        fs::remove(clientLogPath(bottle, placement.kind));
        // The stand-in sits where the workspace looks first for this kind's client.
        const auto executables = workspace->discoverExecutables(entry);
        ASSERT_FALSE(executables.empty());
        // This says more than that the file exists: the moved prefix still holds the clients of
        // the kinds before, so the one that fits this entry's kind has to come first.
        EXPECT_EQ(executables.front(), placement.executable);

        EXPECT_FALSE(running(id));
        progress.clear();
        openLauncher(*workspace, id, {}, sink, *services);
        // A start is counted once its mutex line is written, so after this wait the second start
        // is sure to meet a client that holds the mutex.
        ASSERT_TRUE(eventually(60, [&] { return readClientLog(clientLogPath(bottle, placement.kind)).starts.size() == 1; }))
            << "the client did not start";
        // Only the last line is compared, because lines about the preparation may come before it.
        EXPECT_EQ(progress.back(), placement.kind == LauncherKind::epic ? "Preparing Epic services and graphics\u2026"
                                                                        : "Starting " + placement.name + "\u2026");
        const ClientStart first = readClientLog(clientLogPath(bottle, placement.kind)).starts.at(0);
        EXPECT_EQ(first.mutex, "created");
        EXPECT_TRUE(contains(first.commandLine, onDriveC(placement.executable))) << first.commandLine;
        EXPECT_EQ(first.folder, onDriveC(fs::path(placement.executable).parent_path().string()));
        EXPECT_EQ(first.variables.at("WINE_SIMULATE_WRITECOPY"),
                  placement.kind == LauncherKind::battlenet ? "1" : "(unset)");
        if (placement.kind == LauncherKind::epic) {
            // Epic's client takes its own flags, not the record's, and the built-in .NET.
            EXPECT_TRUE(contains(first.commandLine, "-SkipBuildPatchPrereq")) << first.commandLine;
            EXPECT_FALSE(contains(first.commandLine, "--from-record")) << first.commandLine;
            EXPECT_TRUE(contains(first.variables.at("WINEDLLOVERRIDES"), "mscoree=b"))
                << first.variables.at("WINEDLLOVERRIDES");
        } else {
            EXPECT_TRUE(contains(first.commandLine, "--from-record")) << first.commandLine;
        }
        if (placement.kind == LauncherKind::battlenet) {
            EXPECT_TRUE(contains(first.commandLine, "--disable-gpu")) << first.commandLine;
        }
        EXPECT_TRUE(running(id));

        // A second start joins the session: it finds the client's mutex, hands over and ends.
        progress.clear();
        RunningProcess second = openLauncher(*workspace, id, {}, sink, *services);
        EXPECT_EQ(progress, std::vector<std::string>{"Opening " + placement.name + "\u2026"});
        EXPECT_EQ(second.waitFor(60), std::optional<int32_t>(0));
        // Read once without polling: the second process has ended, so its lines are already in the
        // log.
        const ClientLog log = readClientLog(clientLogPath(bottle, placement.kind));
        ASSERT_EQ(log.starts.size(), 2u);
        EXPECT_EQ(log.starts[1].mutex, "found");
        EXPECT_TRUE(contains(log.starts[1].commandLine, onDriveC(placement.executable))) << log.starts[1].commandLine;
        EXPECT_TRUE(log.games.empty());

        // The session has to be over before the next round moves this prefix into another bottle.
        stopAndWait(entry);
    }
    // One preparation for each kind, although every client was opened twice, because the second
    // start joined the session.
    EXPECT_EQ(engines->preparations, static_cast<int>(clientPlacements().size()));

    // A client that leaves a child behind: the bottle stays in use after the client has ended.
    ASSERT_TRUE(last);
    const Bottle bottle = workspace->bottle(*last);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the client starts and reads it.
    std::ofstream(bottle.driveC() / "client-child.txt") << "outlive";
    fs::remove(clientLogPath(bottle, last->kind));
    RunningProcess client = openLauncher(*workspace, last->id, {}, sink, *services);
    EXPECT_EQ(client.waitFor(60), std::optional<int32_t>(0));
    ASSERT_TRUE(eventually(60, [&] { return readClientLog(clientLogPath(bottle, last->kind)).childRunning; }));
    EXPECT_TRUE(readClientLog(clientLogPath(bottle, last->kind)).childStarted);
    // The client has exited with code 0, yet the child it left keeps the bottle in use. The
    // uninstall plan has to be refused for the same reason.
    EXPECT_TRUE(running(last->id));
    EXPECT_EQ(test::refusal([&] { planUninstall(*workspace, last->id); }), LauncherWorkspace::stopEnvironmentMessage);
    stopAndWait(*last);
}


TEST_F(PublisherClientWineTest, EpicGamesStartThroughTheClientInAnIdleAndARunningBottle) {
    const ClientPlacement& placement = clientPlacements().at(4);
    ASSERT_EQ(placement.kind, LauncherKind::epic);
    const LauncherEntry entry = makeClient("5C0E7A11-2B3D-4E5F-8A9B-0C1D2E3F4020", placement);
    const Bottle bottle = workspace->bottle(entry);
    // What the Epic installer leaves: the updater (its service registered) and the client's settings.
    const fs::path client = bottle.driveC() / placement.executable;
    fs::copy_file(fixturePath("epic-standin.exe"), client.parent_path() / "EpicGamesUpdater.exe");
    std::ofstream(client.parent_path() / "updater-service-registered");
    // The first candidate path is taken and its folder created, so the settings file exists before
    // the launch looks for it.
    const fs::path ini = EpicGamesLauncher::engineBaseConfigCandidates(bottle).front();
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[ConsoleVariables]\r\n";
    // One installed game, its manifest naming the executable inside the install folder.
    const fs::path game = bottle.driveC() / "Games/Solo/bin/game.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(fixturePath("game.exe"), game);
    const fs::path manifests = bottle.driveC() / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests";
    fs::create_directories(manifests);
    // In JSON the doubled backslash stands for one, so the folder is C:\Games\Solo. With
    // bin/game.exe added, it leads to the copy made above and to the path expected later in the
    // client's log.
    std::ofstream(manifests / "Solo.item") << R"({"AppName": "Solo", "DisplayName": "Solo", )"
                                           << R"("InstallLocation": "C:\\Games\\Solo", "LaunchExecutable": "bin/game.exe"})";
    // And one the client itself starts: its manifest names no executable.
    fs::create_directories(bottle.driveC() / "Games/Owned");
    std::ofstream(manifests / "Owned.item") << R"({"AppName": "Owned", "DisplayName": "Owned", )"
                                            << R"("InstallLocation": "C:\\Games\\Owned"})";
    const auto games = services->scanInstalledGames(*workspace, entry).games;
    ASSERT_EQ(games.size(), 2u);
    const auto named = [&](const std::string& name) {
        return std::find_if(games.begin(), games.end(), [&](const LauncherGame& game) { return game.name == name; });
    };
    ASSERT_NE(named("Solo"), games.end());
    ASSERT_NE(named("Owned"), games.end());
    // The ID comes from the scan and hides the constant of the same name above, which belongs to
    // the Steam tests.
    const std::string gameID = named("Solo")->id;
    EXPECT_TRUE(named("Owned")->opensInLauncher);
    const fs::path record = game.parent_path() / "game-record.txt";
    const fs::path log = clientLogPath(bottle, LauncherKind::epic);

    // Idle: Epic's services are checked, then the client starts with the game's address and
    // starts the game itself.
    launchGame(*workspace, gameID, entry.id, {}, sink, *services);
    ASSERT_TRUE(eventually(60, [&] { return entryExists(record); })) << "the client did not start the game";
    EXPECT_EQ(recordedFolder(record), "C:\\Games\\Solo\\bin");
    ClientLog seen = readClientLog(log);
    ASSERT_EQ(seen.starts.size(), 1u);
    // The address carries the install folder with forward slashes and escaped characters: %3A is
    // the colon and %2F the slash, so it reads C:/Games/Solo. This start goes through "run" with
    // the address among its arguments.
    EXPECT_TRUE(contains(seen.starts[0].commandLine, "com.epicgames.launcher://apps/C%3A%2FGames%2FSolo?action=launch"))
        << seen.starts[0].commandLine;
    EXPECT_EQ(seen.games, std::vector<std::string>{"C:\\Games\\Solo\\bin\\game.exe"});
    EXPECT_EQ(progress, std::vector<std::string>{"Preparing Epic services and graphics\u2026"});
    EXPECT_TRUE(running(entry.id));

    // Running: an install request and the game both go to the running client.
    progress.clear();
    // The request is handed to the client that is already running, so a second start is logged
    // that finds the mutex and ends with code 0.
    RunningProcess install = requestEpicInstallation(*workspace, entry.id, "fn", "4fe75bbc5a674f4f9b356b5c90567da5",
                                                     "Fortnite", sink, *services);
    EXPECT_EQ(install.waitFor(60), std::optional<int32_t>(0));
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Epic Games\u2026"});
    seen = readClientLog(log);
    ASSERT_EQ(seen.starts.size(), 2u);
    EXPECT_EQ(seen.starts[1].mutex, "found");
    EXPECT_TRUE(contains(seen.starts[1].commandLine, "4fe75bbc5a674f4f9b356b5c90567da5")) << seen.starts[1].commandLine;

    // Removed so that the wait below can only be met by the game started through the running
    // client.
    fs::remove(record);
    progress.clear();
    RunningProcess forwarded = launchGame(*workspace, gameID, entry.id, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Solo\u2026"});
    EXPECT_EQ(forwarded.waitFor(60), std::optional<int32_t>(0));
    ASSERT_TRUE(eventually(60, [&] { return entryExists(record); })) << "the running client did not start the game";
    seen = readClientLog(log);
    EXPECT_EQ(seen.starts.size(), 3u);
    EXPECT_EQ(seen.starts.back().mutex, "found");
    // Two games so far: the one from the idle launch and this one. The install request added a
    // start but no game.
    EXPECT_EQ(seen.games.size(), 2u);

    // A game the client owns opens the client, which joins its running session.
    progress.clear();
    RunningProcess opened = launchGame(*workspace, named("Owned")->id, entry.id, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Epic Games\u2026"});
    EXPECT_EQ(opened.waitFor(60), std::optional<int32_t>(0));
    seen = readClientLog(log);
    EXPECT_EQ(seen.starts.size(), 4u);
    EXPECT_EQ(seen.starts.back().mutex, "found");
    // The client was opened, the fourth start, but no game was started through it, so the count
    // stays at two.
    EXPECT_EQ(seen.games.size(), 2u);
    EXPECT_EQ(engines->preparations, 1);

    stopAndWait(entry);
    // In order: Epic's graphics step and the client's start with the game's address in the idle
    // bottle, then three forwards into that session for the install request, Solo and the owned
    // game.
    EXPECT_EQ(services->calls(), (std::vector<std::string>{"epicGraphics", "run", "forward", "forward", "forward"}));
}

TEST_F(PublisherClientWineTest, BattleNetGamesStartWithWriteCopyAndOverwatchGoesThroughTheClient) {
    // Copied, not referenced as in the Epic test, because the executable is changed on the next
    // lines and the shared table must stay as it is.
    ClientPlacement placement = clientPlacements().at(5);
    ASSERT_EQ(placement.kind, LauncherKind::battlenet);
    placement.executable = "Program Files (x86)/Battle.net/Battle.net.exe";
    LauncherEntry entry = makeClient("5C0E7A11-2B3D-4E5F-8A9B-0C1D2E3F4030", placement);
    const Bottle bottle = workspace->bottle(entry);
    // Overwatch where its installer puts it, listed in the product database; one game added by hand.
    const fs::path overwatch = bottle.driveC() / "Program Files (x86)/Overwatch/_retail_/Overwatch.exe";
    fs::create_directories(overwatch.parent_path());
    fs::copy_file(fixturePath("game.exe"), overwatch);
    const fs::path database = bottle.driveC() / BattleNetLibrary::productDatabasePath;
    fs::create_directories(database.parent_path());
    // Opened in binary mode because the encoded database is raw bytes. The install path it names
    // is the Overwatch folder created above, so the scan can find the game there.
    std::ofstream(database, std::ios::binary)
        << test::productdb::database({test::productdb::Product{"pro", "C:\\Program Files (x86)\\Overwatch"}});
    const fs::path other = bottle.driveC() / "Games/Other/game.exe";
    fs::create_directories(other.parent_path());
    fs::copy_file(fixturePath("game.exe"), other);
    const std::string otherID = "5C0E7A11-2B3D-4E5F-8A9B-0C1D2E3F4031";
    entry.games = std::vector<LauncherGame>{{otherID, "Other", "Games/Other/game.exe"}};
    // Saved before the scan and the launches, because launchGame looks the hand-added game up by
    // its ID in the stored entry.
    workspace->save(entry);
    // What the installation did: the bottle's engine bound, its user folders kept inside it.
    BottleManager(debianWine()).bindRuntime(debianWine(), bottle);
    workspace->isolateUserFolders(bottle);
    const auto games = services->scanInstalledGames(*workspace, entry).games;
    const auto found = std::find_if(games.begin(), games.end(),
                                    [](const LauncherGame& game) { return contains(game.executable, "Overwatch.exe"); });
    ASSERT_NE(found, games.end());
    // Copied out of the scan result, so the game's ID and name can be used below without the
    // iterator.
    const LauncherGame overwatchGame = *found;
    EXPECT_FALSE(overwatchGame.opensInLauncher);
    const fs::path otherRecord = other.parent_path() / "game-record.txt";
    const fs::path overwatchRecord = overwatch.parent_path() / "game-record.txt";
    const fs::path log = clientLogPath(bottle, LauncherKind::battlenet);

    // Idle: a game of a Battle.net environment starts directly, with Wine's write-copy.
    launchGame(*workspace, otherID, entry.id, {}, sink, *services);
    ASSERT_TRUE(eventually(60, [&] { return entryExists(otherRecord); }));
    // Indexing a missing name yields an empty string, so an absent variable shows up as a failed
    // comparison and not as an exception.
    EXPECT_EQ(recordedEnvironment(otherRecord)["WINE_SIMULATE_WRITECOPY"], "1");
    EXPECT_TRUE(running(entry.id));
    EXPECT_EQ(engines->preparations, 1);

    // Running: the client joins the session (write-copy again), then Overwatch is handed to it.
    progress.clear();
    openLauncher(*workspace, entry.id, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Opening Battle.net\u2026"});
    // The session was begun by a game, so this is the first start of the client in it, and the log
    // holds one entry. The wait also makes sure the client holds its mutex before Overwatch is
    // handed over.
    ASSERT_TRUE(eventually(60, [&] { return readClientLog(log).starts.size() == 1; }));
    EXPECT_EQ(readClientLog(log).starts[0].variables.at("WINE_SIMULATE_WRITECOPY"), "1");

    progress.clear();
    RunningProcess forwarded = launchGame(*workspace, overwatchGame.id, entry.id, {}, sink, *services);
    EXPECT_EQ(progress, std::vector<std::string>{"Opening " + overwatchGame.name + "\u2026"});
    EXPECT_EQ(forwarded.waitFor(60), std::optional<int32_t>(0));
    ASSERT_TRUE(eventually(60, [&] { return entryExists(overwatchRecord); })) << "the client did not start Overwatch";
    const ClientLog seen = readClientLog(log);
    ASSERT_EQ(seen.starts.size(), 2u);
    EXPECT_EQ(seen.starts[1].mutex, "found");
    EXPECT_TRUE(contains(seen.starts[1].commandLine, "--exec=launch Pro")) << seen.starts[1].commandLine;
    // The client's log names the game it started, and the record in the game's own folder confirms
    // that it ran with that folder as its current one.
    EXPECT_EQ(seen.games, std::vector<std::string>{onDriveC("Program Files (x86)/Overwatch/_retail_/Overwatch.exe")});
    EXPECT_EQ(recordedFolder(overwatchRecord), onDriveC("Program Files (x86)/Overwatch/_retail_"));

    // A direct start into the running session keeps write-copy too.
    fs::remove(otherRecord);
    launchGame(*workspace, otherID, entry.id, {}, sink, *services);
    ASSERT_TRUE(eventually(60, [&] { return entryExists(otherRecord); }));
    EXPECT_EQ(recordedEnvironment(otherRecord)["WINE_SIMULATE_WRITECOPY"], "1");
    EXPECT_EQ(engines->preparations, 1);

    stopAndWait(entry);
    // In order: the other game in the idle bottle (run), then the client, Overwatch through the
    // client, and the other game again, all joining that session (forward).
    EXPECT_EQ(services->calls(), (std::vector<std::string>{"run", "forward", "forward", "forward"}));
}

} // namespace
} // namespace kw

// The Steam client's whole road in Debian's Wine, with the stand-in client of the Windows
// fixtures: install from the local server, start, sign-in, a game through -applaunch and a
// direct one, the shutdowns, and a neighbouring bottle that must never be touched. The steps
// run as one test on one private prefix copy, so the client is installed once.

#include "Foundation/DownloadError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Platform/ProcessFacts.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Steam/BottleProcessScan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SignInHelperWatches.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamGameProcessLog.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;

fs::path fixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

// What reading the process table takes, at most, at the steps of a wait on a busy machine.
constexpr double tableReadsSeconds = 5;

// Waits up to `seconds` for the condition; true when it held in time.
bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines from the calling thread and the runner's reader threads.
struct Lines {
    std::mutex lock;
    std::vector<std::string> all;
    SteamLauncher::LineHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock);
            all.push_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(all, {});
    }
};

class SteamClientWineTests : public ::testing::Test {
protected:
    struct Shared {
        test::TempSupportRoot support{"steam-wine"};
        Bottle main;
        Bottle main2;
        test::HttpsServer server;
        std::string signedInstaller;
        std::string tamperedInstaller;
        RunningProcess neighbour; // a long-running game in main2
        SignInHelperWatches signInHelpers;
    };
    static inline Shared* shared = nullptr;

    static void SetUpTestSuite() {
        if (!test::DebianWineRuntime::available() || !fs::exists(fixturePath("steam-standin.exe"))) return;
        shared = new Shared;
        shared->main = test::WinePrefix::makePrivate(shared->support / "Bottles/main", "main");
        shared->main2 = test::WinePrefix::makePrivate(shared->support / "Bottles/main2", "main2");

        // The stand-in installer, padded past the installer minimum and signed as Valve.
        const test::TempDir work("steam-installer");
        std::string bytes = test::slurp(fixturePath("steam-standin.exe"));
        bytes.resize(300000, '\0');
        work.write("unsigned.exe", bytes);
        test::CodeSigningRoot::shared().sign(work / "unsigned.exe", work / "SteamSetup.exe", "Valve Corp.");
        shared->signedInstaller = test::slurp(work / "SteamSetup.exe");
        shared->tamperedInstaller = shared->signedInstaller;
        shared->tamperedInstaller[2048] = static_cast<char>(shared->tamperedInstaller[2048] ^ 0x20);

        // main2 runs a game for the whole suite; nothing done to main may end it.
        fs::copy_file(fixturePath("game.exe"), shared->main2.driveC() / "neighbour.exe");
        shared->neighbour = WineProcess(runtime(), shared->main2)
                                .spawn({(shared->main2.driveC() / "neighbour.exe").string(), "--run-ms", "600000"},
                                       SteamLauncher::openFileLimit, {});
    }

    static void TearDownTestSuite() {
        if (!shared) return;
        test::WinePrefix::killServer(shared->main.prefix);
        test::WinePrefix::endProgram(shared->main2.prefix, shared->neighbour);
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        if (!shared) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
    }

    static WineRuntime runtime() { return test::DebianWineRuntime::shared().runtime(); }
    static const Bottle& bottle() { return shared->main; }
    static fs::path steam() { return SteamInstaller::steamDirectory(bottle()); }

    static SteamInstaller::Services installServices() {
        SteamInstaller::Services services;
        services.installerURL = shared->server.url("/client/installer/SteamSetup.exe");
        services.transport = shared->server.transport();
        services.trustedRoot = test::CodeSigningRoot::shared().root();
        services.settleTimeoutSeconds = 20;
        return services;
    }

    // The neighbouring bottle's game is still there.
    static bool neighbourRuns() {
        const auto programs = SteamLauncher::foreignWinePrograms(shared->main2, ProcessFacts::system());
        return shared->neighbour.isRunning() && programs &&
               std::find(programs->begin(), programs->end(), "neighbour.exe") != programs->end();
    }

    static std::string gameLog() { return test::slurp(steam() / "logs/gameprocess_log.txt"); }

    // The bottle's record names Debian's Wine, as the engine session requires.
    static void bindToTheRuntime() {
        BottleMetadata metadata;
        metadata.runtimeBin = runtime().wineBinary.string();
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(bottle().metadataURL()) << metadata.encode();
    }

    // The steps of the road, in order, each on the state the one before left.
    void installsOnlyTheSignedInstaller();
    void launchesGamesThroughTheClientAndDirectly();
    void shutsDownGracefullyButNeverOverAnotherProgram();
    void neverSignsInAndRespawnsOnce();
    void aFailedStartLeavesTheBottleIdle();
    void engineSessionKeepsAMatchingClientAndRestartsAChangedOne();
};

void SteamClientWineTests::installsOnlyTheSignedInstaller() {
    Lines lines;
    shared->server.serve("/client/installer/SteamSetup.exe", shared->tamperedInstaller);
    EXPECT_THROW(SteamInstaller::install(runtime(), bottle(), lines.handler(), installServices()), DownloadError);
    EXPECT_FALSE(SteamInstaller::isInstalled(bottle()));
    EXPECT_FALSE(fs::exists(KWPaths::logFile("steam-setup-main"))) << "the refused installer ran";

    shared->server.serve("/client/installer/SteamSetup.exe", shared->signedInstaller);
    SteamInstaller::install(runtime(), bottle(), lines.handler(), installServices());
    EXPECT_TRUE(SteamInstaller::isInstalled(bottle()));
    EXPECT_TRUE(SteamInstaller::isBootstrapped(bottle()));
    EXPECT_TRUE(neighbourRuns());
}

void SteamClientWineTests::launchesGamesThroughTheClientAndDirectly() {
    ASSERT_TRUE(SteamInstaller::isInstalled(bottle()));
    const fs::path game = steam() / "steamapps/common/Stand In Game/bin/game.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(fixturePath("game.exe"), game, fs::copy_options::overwrite_existing);
    std::ofstream(steam() / "steamapps/appmanifest_570.acf")
        << "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
           "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";

    // Through the client: it is started, signs in and runs the game, which ends with code 7.
    const fs::path processLog = steam() / "logs/gameprocess_log.txt";
    std::error_code absent;
    const uint64_t offset = fs::exists(processLog) ? fs::file_size(processLog, absent) : 0;
    Lines lines;
    SteamLauncher::launchGame({.appID = 570,
                               .runtime = runtime(),
                               .bottle = bottle(),
                               .gameArgs = {"--run-ms", "1000", "--exit", "7"},
                               .onLine = lines.handler(),
                               .signInTimeoutSeconds = 60}, shared->signInHelpers);
    auto said = lines.take();
    EXPECT_TRUE(contains(said, "==> Steam session is signed in."));
    EXPECT_TRUE(contains(said, "==> Launching app 570 via Steam"));
    EXPECT_TRUE(SteamLauncher::isClientRunning(bottle()));
    EXPECT_EQ(test::slurp(steam() / "bin/cef/cef.win64/steamwebhelper.exe"),
              test::slurp(*SteamInstaller::wrapperURL()));
    EXPECT_TRUE(eventually(20, [] {
        return test::slurp(steam() / "bin/cef/cef.win64/webhelper-args.txt").find("--disable-gpu") != std::string::npos;
    })) << "the wrapper did not start Valve's helper with its flags";

    // The game's state as the keyboard watcher reads it: running, then ended with its code.
    bool sawRunning = false;
    SteamGameProcessSnapshot snapshot;
    ASSERT_TRUE(eventually(60, [&] {
        if (!fs::exists(processLog)) return false;
        snapshot = SteamGameProcessLog::parse(processLog, offset, 570);
        sawRunning = sawRunning || snapshot.state == SteamGameProcessState::gameRunning;
        return snapshot.state == SteamGameProcessState::failed || snapshot.state == SteamGameProcessState::exited;
    })) << gameLog();
    EXPECT_TRUE(sawRunning) << gameLog();
    EXPECT_EQ(snapshot.state, SteamGameProcessState::failed);
    EXPECT_EQ(snapshot.exitCode, 7);
    ASSERT_TRUE(snapshot.gameExecutable);
    EXPECT_NE(snapshot.gameExecutable->find("game.exe"), std::string::npos);

    // Directly, while the client stays signed in: steam_appid.txt and SteamAppId reach the game.
    EXPECT_THROW(SteamLauncher::launchGame({.appID = 570, .runtime = runtime(), .bottle = bottle(),
                                            .gameRuntime = runtime(), .directExe = "..\\..\\appmanifest_570.acf"}, shared->signInHelpers),
                 SteamError);
    fs::remove(game.parent_path() / "game-record.txt");
    SteamLauncher::launchGame({.appID = 570,
                               .runtime = runtime(),
                               .bottle = bottle(),
                               .gameArgs = {"--exit", "3"},
                               .gameRuntime = runtime(),
                               .directExe = "bin\\game.exe",
                               .onLine = lines.handler()}, shared->signInHelpers);
    said = lines.take();
    EXPECT_TRUE(contains(said, "==> Reusing the running Steam session."));
    EXPECT_TRUE(contains(said, "==> Launching game.exe with its per-game graphics plan (Steam stays in the "
                               "authenticated session)\u2026"));
    EXPECT_EQ(test::slurp(game.parent_path() / "steam_appid.txt"), "570");
    ASSERT_TRUE(eventually(30, [&] { return fs::exists(game.parent_path() / "game-record.txt"); }));
    EXPECT_TRUE(eventually(10, [&] {
        const std::string record = test::slurp(game.parent_path() / "game-record.txt");
        return record.find("\n570\n570") != std::string::npos; // SteamAppId, then steam_appid.txt
    })) << test::slurp(game.parent_path() / "game-record.txt");
    EXPECT_TRUE(neighbourRuns());
}

void SteamClientWineTests::shutsDownGracefullyButNeverOverAnotherProgram() {
    ASSERT_TRUE(SteamLauncher::isClientRunning(bottle()));
    // A program of the bottle that is not Steam's: the shutdown refuses and names it.
    fs::copy_file(fixturePath("game.exe"), bottle().driveC() / "Busy Tool.exe", fs::copy_options::overwrite_existing);
    auto busy = WineProcess(runtime(), bottle())
                    .spawn({(bottle().driveC() / "Busy Tool.exe").string(), "--run-ms", "4000"},
                           SteamLauncher::openFileLimit, {});
    // Ended on every road out, but only its own: the client's server is left to the test.
    struct EndsBusy {
        const RunningProcess& program;
        ~EndsBusy() {
            if (!program.waitFor(30)) {
                program.terminate();
                (void)program.waitFor(30);
            }
        }
    } endsBusy{busy};
    // Until Wine has loaded it, the program shows as the loader (wine64); wait for its own name.
    ASSERT_TRUE(eventually(20, [] {
        const auto programs = SteamLauncher::foreignWinePrograms(bottle(), ProcessFacts::system());
        return programs && std::any_of(programs->begin(), programs->end(), [](const std::string& program) {
                   return program.find("Busy Tool.exe") != std::string::npos;
               });
    }));
    try {
        SteamLauncher::shutdown(runtime(), bottle(), 10, 1, std::nullopt, SteamLauncher::OtherPrograms::refuse, {});
        ADD_FAILURE() << "swept";
    } catch (const SteamError& error) {
        EXPECT_NE(error.description().find("Busy Tool.exe"), std::string::npos) << error.description();
    }
    EXPECT_TRUE(SteamLauncher::isClientRunning(bottle()));
    busy.waitFor(30);
    ASSERT_TRUE(eventually(20, [] {
        const auto programs = SteamLauncher::foreignWinePrograms(bottle(), ProcessFacts::system());
        return programs && programs->empty();
    }));

    Lines lines;
    const bool stopped = SteamLauncher::shutdown(runtime(), bottle(), 15, 4, std::nullopt,
                                                 SteamLauncher::OtherPrograms::refuse, lines.handler());
    const auto said = lines.take();
    std::string transcript;
    for (const auto& line : said) transcript += line + "\n";
    if (!stopped) {
        // What the bottle still runs, for the failure message.
        const auto scan = ProcessFacts::system().environmentScan();
        std::istringstream in(scan.value_or(""));
        for (std::string line; std::getline(in, line);)
            if (line.find("WINEPREFIX=" + bottle().prefix.string()) != std::string::npos) transcript += line.substr(0, 160) + "\n";
    }
    EXPECT_TRUE(stopped) << transcript;
    EXPECT_TRUE(contains(said, "==> Steam exited cleanly"));
    EXPECT_TRUE(contains(said, "==> Steam is fully shut down"));
    EXPECT_FALSE(SteamLauncher::isClientRunning(bottle()));
    EXPECT_TRUE(SteamLauncher::connectionLogContents(bottle()).find("[Logged Off") != std::string::npos);
    EXPECT_TRUE(neighbourRuns());
}

void SteamClientWineTests::neverSignsInAndRespawnsOnce() {
    std::ofstream(steam() / "standin-behaviour.txt") << "never-sign-in\nrespawn-once\n";
    Lines lines;
    const std::string before = SteamLauncher::connectionLogContents(bottle());
    SteamLauncher::launchClient({.runtime = runtime(), .bottle = bottle(), .onLine = lines.handler()}, shared->signInHelpers);
    ASSERT_TRUE(eventually(30, [] { return SteamLauncher::isClientRunning(bottle()); }));
    try {
        SteamLauncher::waitForSteamSignIn(bottle(), before, 4, {});
        ADD_FAILURE() << "signed in";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.description(),
                  "Steam is not signed in yet. Finish signing in to Steam, then press Play in Halvorn again.");
    }
    // The client starts itself again when asked to stop: the wait runs out, the sweep ends it.
    lines.take();
    const bool stopped = SteamLauncher::shutdown(runtime(), bottle(), 6, 4, std::nullopt,
                                                 SteamLauncher::OtherPrograms::refuse, lines.handler());
    const auto said = lines.take();
    std::string transcript;
    for (const auto& line : said) transcript += line + "\n";
    EXPECT_TRUE(stopped) << transcript;
    EXPECT_TRUE(contains(said, "==> Steam did not exit within 6s \u2014 escalating"));
    EXPECT_TRUE(contains(said, "==> Steam is fully shut down"));
    EXPECT_TRUE(fs::exists(steam() / "standin-respawned"));
    EXPECT_FALSE(SteamLauncher::isClientRunning(bottle()));
    EXPECT_TRUE(neighbourRuns());
    fs::remove(steam() / "standin-behaviour.txt");
}

// A client that ends as soon as it starts, from each start path, and nothing of that start stays in
// the bottle. paneprobe, started beside the client, would otherwise wait a minute for a sign-in window
// that never comes, and the next launch would find the bottle in use ("Bottle main is running…").
// The header's Launch waits for nothing: the end of the client is all there is to go by.
void SteamClientWineTests::aFailedStartLeavesTheBottleIdle() {
    ASSERT_FALSE(SteamLauncher::isClientRunning(bottle()));
    std::ofstream(steam() / "standin-behaviour.txt") << "exit-at-start\n";
    bindToTheRuntime();
    const auto helperRuns = [] {
        const auto programs = bottleProcesses(bottle(), ProcessFacts::system());
        return !programs || std::any_of(programs->begin(), programs->end(), [](const BottleProcess& process) {
                   return process.program == "paneprobe.exe";
               });
    };
    const auto leftIdle = [&] {
        return !helperRuns() && !SteamLauncher::isClientRunning(bottle()) && !LauncherUninstallActivity::isActive(bottle());
    };
    // What still runs in the bottle, for a failure's message.
    const auto stillRunning = [] {
        std::string names;
        if (const auto programs = bottleProcesses(bottle(), ProcessFacts::system()))
            for (const auto& process : *programs) names += " " + process.program;
        return names;
    };

    Lines header;
    const RunningProcess start = SteamLauncher::launchClient(
        {.runtime = runtime(), .bottle = bottle(), .onLine = header.handler()}, shared->signInHelpers);
    EXPECT_TRUE(contains(header.take(), "==> Watching for an off-screen Steam sign-in window"));
    // The watch judges once the client's start has ended, which is Wine starting a program. From
    // then on it is bounded: the client missing for a poll and goneAfterSeconds, a poll more, then
    // the helper's end (its exit, the session's settle time, the end of what Wine left of it), and
    // the table's reads on a busy machine.
    ASSERT_TRUE(start.waitFor(60)) << "the client's start did not end";
    const SteamLauncher::SignInHelper::Watch watch;
    const double helperEnds = 2 * watch.pollSeconds + watch.goneAfterSeconds +
                              SteamLauncher::SignInHelper::helperExitSeconds + watch.settleSeconds +
                              SteamLauncher::killedSessionEndSeconds + tableReadsSeconds;
    EXPECT_TRUE(eventually(helperEnds, leftIdle)) << "the header's failed start left the bottle in use:" << stillRunning();

    // The next Play is not refused: it starts the client again, and fails only on that client.
    EngineSwitcher::EngineSessionServices services;
    services.interactiveTimeoutSeconds = 5;
    Lines lines;
    try {
        EngineSwitcher::ensureEngine({.backend = "wined3d",
                                      .title = "Stand In Game",
                                      .managedRuntime = runtime(),
                                      .bottle = bottle(),
                                      .onLine = lines.handler(),
                                      .services = services}, shared->signInHelpers);
        ADD_FAILURE() << "the client started";
    } catch (const SteamError& error) {
        EXPECT_NE(error.description().find("Steam did not become interactive"), std::string::npos) << error.description();
    }
    EXPECT_TRUE(contains(lines.take(), "==> Watching for an off-screen Steam sign-in window"));
    // The failed wait ended the helper before it gave up, waited for the client's start and for the
    // client, and ended what was left of Wine's session: nothing is left to wait for.
    EXPECT_FALSE(helperRuns());
    EXPECT_TRUE(leftIdle()) << "the next launch would find the bottle in use:" << stillRunning();
    EXPECT_TRUE(neighbourRuns());
    fs::remove(steam() / "standin-behaviour.txt");
}

void SteamClientWineTests::engineSessionKeepsAMatchingClientAndRestartsAChangedOne() {
    ASSERT_FALSE(SteamLauncher::isClientRunning(bottle()));
    bindToTheRuntime();
    // What Wine may leave of a session after the person quit Steam: its desktop, never told to
    // close, and with it the server and the services. The next Play is not refused for it.
    test::WinePrefix::strandDesktop(runtime(), bottle());
    EngineSwitcher::EngineSessionServices services;
    services.interactiveTimeoutSeconds = 30;
    services.respawnWatchSeconds = 4;
    const auto ensure = [&](const std::map<std::string, std::string>& environment, SyncMode mode, Lines& lines) {
        return EngineSwitcher::ensureEngine({.backend = "wined3d",
                                             .title = "Stand In Game",
                                             .managedRuntime = runtime(),
                                             .bottle = bottle(),
                                             .steamEnvironment = environment,
                                             .sessionSynchronization = mode,
                                             .onLine = lines.handler(),
                                             .services = services}, shared->signInHelpers);
    };
    const fs::path marker = bottle().prefix / EngineSwitcher::sessionMarkerFileName;

    // Debian's Wine 8 cannot serve msync: refused before anything is read or changed.
    Lines refused;
    EXPECT_THROW(ensure({}, SyncMode::mSync, refused), WineProcessError);
    EXPECT_TRUE(refused.take().empty());
    EXPECT_FALSE(SteamLauncher::isClientRunning(bottle()));

    Lines first;
    EXPECT_EQ(ensure({{"KW_SESSION", "1"}}, SyncMode::automatic, first), runtime());
    auto said = first.take();
    EXPECT_TRUE(contains(said, "==> Starting Steam (managed engine)…"));
    ASSERT_TRUE(fs::exists(marker));
    const auto server = EngineSwitcher::activeWineserverPID(runtime(), bottle());
    ASSERT_TRUE(server);
    EXPECT_EQ(test::slurp(bottle().prefix / EngineSwitcher::activeEngineFileName), EngineSwitcher::tag(runtime()));

    // The same session again: the running client is kept and only the synchronisation is said.
    const std::string markerText = test::slurp(marker);
    Lines again;
    ensure({{"KW_SESSION", "1"}}, SyncMode::automatic, again);
    said = again.take();
    ASSERT_EQ(said.size(), 1u) << said.back();
    EXPECT_EQ(said[0].rfind("==> Wine synchronization: requested auto, effective ", 0), 0u);
    EXPECT_EQ(EngineSwitcher::activeWineserverPID(runtime(), bottle()), server);
    EXPECT_EQ(test::slurp(marker), markerText);

    // Another session: Steam is stopped cleanly, started again and a new marker names the new server.
    Lines changed;
    ensure({{"KW_SESSION", "2"}}, SyncMode::automatic, changed);
    said = changed.take();
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string& line) {
                               return line.rfind("==> Restarting Steam to apply this game's Wine session settings", 0) == 0;
                           }),
              said.end());
    EXPECT_TRUE(contains(said, "==> Steam exited cleanly"));
    EXPECT_TRUE(SteamLauncher::isClientRunning(bottle()));
    const auto restarted = EngineSwitcher::activeWineserverPID(runtime(), bottle());
    ASSERT_TRUE(restarted);
    EXPECT_NE(restarted, server);
    EXPECT_NE(test::slurp(marker), markerText);
    EXPECT_TRUE(neighbourRuns());
}

// One test: every step stands on what the step before left in the one prefix copy, and CTest
// runs each test in a process of its own.
TEST_F(SteamClientWineTests, WholeRoadOfTheClient) {
    ASSERT_NO_FATAL_FAILURE(installsOnlyTheSignedInstaller());
    ASSERT_NO_FATAL_FAILURE(launchesGamesThroughTheClientAndDirectly());
    ASSERT_NO_FATAL_FAILURE(shutsDownGracefullyButNeverOverAnotherProgram());
    ASSERT_NO_FATAL_FAILURE(neverSignsInAndRespawnsOnce());
    ASSERT_NO_FATAL_FAILURE(aFailedStartLeavesTheBottleIdle());
    ASSERT_NO_FATAL_FAILURE(engineSessionKeepsAMatchingClientAndRestartsAChangedOne());
}

} // namespace
} // namespace kw

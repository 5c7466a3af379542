// The application state's whole Steam road in Debian's Wine with the stand-in client: start
// Steam, poll until it is signed in, hand it an install request, launch a game on the U.S.
// physical layout until it exits and its lease ends, stop Steam and quit. Nothing of the main
// bottle may be left running, and the neighbouring bottle "main2" must not be touched.

#include "App/State/MainSteamWineFixture.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFacts.hpp"
#include "State/LauncherShutdown.hpp"
#include "Wine/WineProcess.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class AppStateWineTests : public MainSteamWineFixture {
protected:
    void SetUp() override {
        MainSteamWineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        main2 = kw::test::WinePrefix::makePrivate(root / "Bottles/main2", "main2");
        // main2 runs a game for the whole test.
        fs::copy_file(windowsFixturePath("game.exe"), main2.driveC() / "neighbour.exe");
        neighbour = WineProcess(debianRuntime(), main2)
                        .spawn({(main2.driveC() / "neighbour.exe").string(), "--run-ms", "600000"},
                               SteamLauncher::openFileLimit, {});
    }

    void TearDown() override {
        MainSteamWineFixture::TearDown();
        if (!main2.prefix.empty()) kw::test::WinePrefix::endProgram(main2.prefix, neighbour);
    }

    bool neighbourRuns() {
        const auto programs = SteamLauncher::foreignWinePrograms(main2, ProcessFacts::system());
        return neighbour.isRunning() && programs &&
               std::find(programs->begin(), programs->end(), "neighbour.exe") != programs->end();
    }

    Bottle main2;
    RunningProcess neighbour;
};

TEST_F(AppStateWineTests, WholeSteamRoadOfTheApplication) {
    AppState& state = makeReal();
    drain();
    ASSERT_TRUE(state.runtimeFacts().engineVersion);
    EXPECT_EQ(state.runtimeFacts().engineVersion->rfind("wine-8.0", 0), 0u) << *state.runtimeFacts().engineVersion;
    EXPECT_FALSE(state.runtimeFacts().d3dMetalManagedRuntimeReady);  // Debian's Wine has no msync
    EXPECT_TRUE(state.steam().isSteamInstalled);
    EXPECT_TRUE(state.steam().installedAppIDs.contains(4000001));

    // Start Steam and poll until it is signed in.
    state.launchSteam();
    ASSERT_TRUE(until(120, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_TRUE(state.steam().isSteamRunning);
    ASSERT_TRUE(until(60, [&] {
        state.pollSteamNow();
        drain();
        return state.steam().steamLoggedIn;
    }));
    EXPECT_TRUE(state.steam().bottleBusy);

    // An install request goes to the running client.
    std::optional<std::optional<std::string>> handedOff;
    state.requestSteamInstallation(4000001, [&](std::optional<std::string> error) { handedOff = error; });
    ASSERT_TRUE(until(30, [&] { return handedOff.has_value(); }));
    EXPECT_FALSE(*handedOff) << **handedOff;
    const fs::path requests = SteamInstaller::steamDirectory(main) / "standin-requests.txt";
    EXPECT_TRUE(until(30, [&] { return kw::test::slurp(requests).find("steam://install/4000001") != std::string::npos; }));

    // A game on the U.S. physical layout: the lease is held while it runs and ends after it exits.
    CompatibilityUserOverride usPhysical;
    usPhysical.keyboardInputMode = KeyboardInputMode::usPhysical;
    state.setCompatibilityOverride(usPhysical, 4000001);
    state.launchGame(4000001);
    ASSERT_TRUE(until(240, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_EQ(host->current, "com.apple.keylayout.US");
    ASSERT_EQ(keyboard.leases().size(), 1u);
    ASSERT_TRUE(until(120, [&] {
        advance(1);
        return keyboard.leases().empty();
    })) << kw::test::slurp(SteamInstaller::steamDirectory(main) / "logs/gameprocess_log.txt");
    EXPECT_EQ(host->current, "com.apple.keylayout.German");

    // Stop Steam, then quit: nothing of the main bottle is left; main2 goes on.
    state.stopSteam();
    ASSERT_TRUE(until(120, [&] { return !state.steam().isStoppingSteam; })) << transcript();
    EXPECT_FALSE(state.steam().isSteamRunning);
    LauncherShutdown::runBlocking({workspace, real, epic});
    EXPECT_FALSE(SteamLauncher::isClientRunning(main));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(main));
    EXPECT_TRUE(neighbourRuns());
}


// A game runs in the main bottle beside the signed-in client. "Stop launcher and games" and the
// quit each ask Steam to exit first (it logs off), then end the rest: nothing of the bottle is
// left, and main2 goes on.
TEST_F(AppStateWineTests, StopAndQuitWithAGameRunningAskSteamToExitFirst) {
    AppState& state = makeReal();
    drain();
    const fs::path connectionLog = SteamInstaller::steamDirectory(main) / "logs/connection_log.txt";
    fs::copy_file(windowsFixturePath("game.exe"), main.driveC() / "Busy Game.exe");
    const std::pair<const char*, std::function<void()>> stops[] = {
        {"Stop launcher and games",
         [&] {
             state.stopSteam();
             ASSERT_TRUE(until(120, [&] { return !state.steam().isStoppingSteam; })) << transcript();
             EXPECT_FALSE(state.launch().launchError) << *state.launch().launchError;
             EXPECT_FALSE(state.steam().isSteamRunning);
             const auto log = state.activityLog();
             const auto asked = std::find(log.begin(), log.end(), "==> Asking Steam to exit cleanly (steam.exe -shutdown)");
             const auto swept = std::find(log.begin(), log.end(), "==> Sweeping the bottle (wineserver -k)");
             EXPECT_TRUE(asked != log.end() && swept != log.end() && asked < swept) << transcript();
         }},
        {"quit", [&] { LauncherShutdown::runBlocking({workspace, real, epic}); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        state.launchSteam();
        ASSERT_TRUE(until(120, [&] { return !state.launch().isLaunching; })) << transcript();
        ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
        ASSERT_TRUE(until(60, [&] {
            state.pollSteamNow();
            drain();
            return state.steam().steamLoggedIn && SteamLauncher::isClientRunning(main);
        }));
        auto game = WineProcess(debianRuntime(), main)
                        .spawn({(main.driveC() / "Busy Game.exe").string(), "--run-ms", "600000"},
                               SteamLauncher::openFileLimit, {});
        const kw::test::ProgramEnd gameEnd(main.prefix, game);
        ASSERT_TRUE(until(60, [&] {
            const auto programs = SteamLauncher::foreignWinePrograms(main, ProcessFacts::system());
            return programs && std::find(programs->begin(), programs->end(), "Busy Game.exe") != programs->end();
        }));
        const std::string logBefore = kw::test::slurp(connectionLog);

        stop();

        // Steam was asked to exit and did so on its own: it logged off.
        const std::string logAfter = kw::test::slurp(connectionLog);
        EXPECT_NE(logAfter.find("[Logged Off", logBefore.size() > 0 ? logBefore.size() - 1 : 0), std::string::npos)
            << logAfter;
        EXPECT_TRUE(until(10, [&] { return !game.isRunning(); }));
        EXPECT_FALSE(SteamLauncher::isClientRunning(main));
        EXPECT_FALSE(LauncherUninstallActivity::isActive(main));
        EXPECT_TRUE(neighbourRuns());
    }
}

}  // namespace
}  // namespace kw::app::test

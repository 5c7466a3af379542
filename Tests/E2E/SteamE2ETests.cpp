// Steam as a person meets it after the first run: a game the stand-in client has installed shows
// in the library, Play starts it through the client and the game's window comes up on the X
// server. While it runs, "Stop launcher and games" asks the client to exit and ends every Wine
// process of the bottle, and a quit does the same within the orderly quit's bound. Closing the
// window leaves them running, and starting the program again brings the window back; once they
// have ended, the program left without its window quits. Where 32-bit programs run, the first
// road again with Steam's installer, client and game built 32-bit, as the real ones are.

#include "E2E/Support/Road.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

class SteamE2ETests : public Road {
protected:
    static constexpr const char* gameTitle = "Ember";

    fs::path steamFolder() {
        return desktop().supportRoot() / "Bottles" / "main" / "drive_c" / "Program Files (x86)" / "Steam";
    }

    // The client has downloaded a game: its manifest, naming the stand-in's executable, and the
    // game's folder (a program that opens a window titled "Ember Game").
    void installGame() {
        const fs::path game = steamFolder() / "steamapps" / "common" / "Ember" / "Ember.exe";
        fs::create_directories(game.parent_path());
        fs::copy_file(windowsFixture(standIn("lantern.exe")), game, fs::copy_options::overwrite_existing);
        std::ofstream(steamFolder() / "steamapps" / "appmanifest_4000002.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"4000002\"\n\t\"name\"\t\t\"" << gameTitle
            << "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Ember\"\n\t\"StandInExecutable\"\t\t\"Ember.exe\"\n}\n";
    }

    // What the client logged of its connection ("[Logged Off" once it was asked to exit).
    std::string connectionLog() {
        std::stringstream text;
        text << std::ifstream(steamFolder() / "logs" / "connection_log.txt").rdbuf();
        return text.str();
    }

    // Presses Play on the game's tile once the tile offers it (the client is ready for it).
    bool pressPlay() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto tile = ui().find(QString::fromUtf8(gameTitle), QStringLiteral("list item"));
            if (tile && ui().perform(*tile, QStringLiteral("Play"))) return true;
            std::this_thread::sleep_for(500ms);
        }
        ADD_FAILURE() << "the game's tile offers no Play " << report("Play");
        return false;
    }

    // First run, the game installed, Play: the game's window is on the X server. The client
    // runs after the sign-in on the engine as installed, and the game's settings ask for its
    // thread-compatibility copy, which the bottle can only be switched to while nothing runs in
    // it: the first Play says so, the person closes Steam as told and presses Play again.
    bool playTheGame() {
        start();
        if (!walkFirstRun()) return false;
        installGame();
        if (!shows(QString::fromUtf8(gameTitle), 120s)) return false;
        if (!pressPlay()) return false;
        if (!shows(QStringLiteral("Close Steam and its games, then try Play again to switch to the engine required by "
                                  "the selected graphics settings."),
                   180s))
            return false;
        if (!press(QStringLiteral("Dismiss"), 30s)) return false;
        if (!press(QString::fromUtf8("Stop\u2026"), 30s) || !press(QStringLiteral("Stop launcher and games"), 30s))
            return false;
        // Play is taken again once the stop has ended (the header offers Launch again).
        if (!ui().waitForEnabled(QStringLiteral("Launch Steam"), quitBound + 30s)) {
            ADD_FAILURE() << "the stop never ended " << report("stop");
            return false;
        }
        (void)desktop().screen().mapsSoFar();
        if (!pressPlay()) return false;
        // Under an emulator the client's stop and start, its hand-over and a 32-bit game take minutes each.
        return windowMapped("Ember Game", test::thirtyTwoBitEmulated() ? 1200s : 300s);
    }

    // First run, then a game running in the client's bottle beside the client (started there as
    // the client starts one, without the library's Play), its window on the X server.
    bool runAGameBesideTheClient() {
        start();
        if (!walkFirstRun()) return false;
        installGame();
        (void)desktop().screen().mapsSoFar();
        std::vector<std::string> environment = desktop().environment();
        environment.push_back("WINEPREFIX=" + (desktop().supportRoot() / "Bottles" / "main").string());
        environment.push_back("WINEDEBUG=-all");
        // The engine the bottle runs on (the client's own wineserver serves the game too).
        std::string wine = "wine";
        std::error_code error;
        for (fs::recursive_directory_iterator it(desktop().supportRoot() / "Runtime", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename() == "wine" && it->path().parent_path().filename() == "bin") {
                wine = it->path().string();
                break;
            }
        }
        spawnInGroup(wine, {(steamFolder() / "steamapps" / "common" / "Ember" / "Ember.exe").string()}, environment,
                     desktop().folder() / "game.log");
        if (windowMapped("Ember Game", 120s)) return true;
        std::stringstream printed;
        printed << std::ifstream(desktop().folder() / "game.log").rdbuf();
        ADD_FAILURE() << wine << " printed:\n" << printed.str();
        return false;
    }

    // The game ends with the client when the person stops them, and nothing of the bottle is left.
    void stopLeavesNothing() {
        ASSERT_TRUE(press(QString::fromUtf8("Stop\u2026"), 30s));
        ASSERT_TRUE(press(QStringLiteral("Stop launcher and games"), 30s));
        // The stop is done once the header offers the launch again. Until then its own last
        // sweeps (`wineserver -k`, run with the bottle's WINEPREFIX after its server has gone)
        // show for a moment among the bottle's processes.
        EXPECT_TRUE(ui().waitForEnabled(QStringLiteral("Launch Steam"), quitBound + 30s)) << report("stopped");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!wineLeft().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes of the bottle outlived the stop "
                                        << report("stop");
    }
};

TEST_F(SteamE2ETests, PlayShowsTheGamesWindow) {
    ASSERT_TRUE(playTheGame());
    // The game's tile shows it starting until the game is known to have ended.
    EXPECT_TRUE(ui().find(QStringLiteral("Starting Ember"))) << report("handed off");
    // The game ends with the client when the person stops them, and nothing of the bottle is left.
    stopLeavesNothing();
    // The stop ended the game: its tile no longer spins, at once rather than minutes later.
    EXPECT_FALSE(ui().find(QStringLiteral("Starting Ember"))) << report("tile after the stop");
}

// From Steam's 32-bit installer to a 32-bit game's window, then Stop, and a quit that ends in order.
TEST_F(SteamE2ETests, PlayShowsAThirtyTwoBitGamesWindowFromTheThirtyTwoBitInstaller) {
    if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
    useThirtyTwoBitStandIns();
    ASSERT_TRUE(playTheGame());
    stopLeavesNothing();
    if (HasFatalFailure()) return;
    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
}

// A bottle made before the engine had its 32-bit half: its syswow64 is empty (as one made by
// wine64 alone), and no 32-bit program starts there. Met again by the engine with its 32-bit half,
// the bottle is filled as it is prepared, keeping the client and its sign-in, and a 32-bit game
// then shows its window.
TEST_F(SteamE2ETests, AnOldBottleMetByTheNewEngineRunsAThirtyTwoBitGame) {
    if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(quit());
    const fs::path wow = desktop().supportRoot() / "Bottles" / "main" / "drive_c" / "windows" / "syswow64";
    std::error_code error;
    fs::remove_all(wow, error);
    fs::create_directories(wow);
    const fs::path client = steamFolder() / "steam.exe";
    ASSERT_TRUE(fs::exists(client)) << "the first run left no client";

    useThirtyTwoBitStandIns();
    installGame();
    start();
    ASSERT_TRUE(shows(QString::fromUtf8(gameTitle), 120s));
    (void)desktop().screen().mapsSoFar();
    ASSERT_TRUE(pressPlay());
    // As on the first road, Play may first ask for Steam to close for the engine switch.
    const QString closeFirst = QStringLiteral(
        "Close Steam and its games, then try Play again to switch to the engine required by the selected graphics "
        "settings.");
    const auto asked = std::chrono::steady_clock::now() + 60s;
    while (!ui().find(closeFirst) && std::chrono::steady_clock::now() < asked) std::this_thread::sleep_for(500ms);
    if (ui().find(closeFirst)) {
        ASSERT_TRUE(press(QStringLiteral("Dismiss"), 30s));
        ASSERT_TRUE(press(QString::fromUtf8("Stop\u2026"), 30s));
        ASSERT_TRUE(press(QStringLiteral("Stop launcher and games"), 30s));
        ASSERT_TRUE(ui().waitForEnabled(QStringLiteral("Launch Steam"), quitBound + 30s)) << report("stop");
        ASSERT_TRUE(pressPlay());
    }
    // Play first fills the bottle's 32-bit half (Wine's prefix update), which an emulator takes
    // minutes over, then starts the client and the game.
    ASSERT_TRUE(windowMapped("Ember Game", test::thirtyTwoBitEmulated() ? 1200s : 300s))
        << report("Play in the old bottle");
    EXPECT_TRUE(fs::exists(wow / "kernel32.dll")) << "syswow64 was not filled";
    EXPECT_TRUE(fs::exists(client)) << "the client went with the update";
    stopLeavesNothing();
}

TEST_F(SteamE2ETests, StopLauncherAndGamesWhileAGameRuns) {
    ASSERT_TRUE(runAGameBesideTheClient());
    stopLeavesNothing();
    EXPECT_NE(connectionLog().find("[Logged Off"), std::string::npos) << "Steam was never asked to exit";
}

TEST_F(SteamE2ETests, QuitWhileAGameRuns) {
    ASSERT_TRUE(runAGameBesideTheClient());
    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_LE(*took, quitBound + 2s) << "the quit took " << took->count() << " ms";
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
    EXPECT_NE(connectionLog().find("[Logged Off"), std::string::npos) << "Steam was never asked to exit";
}

// The window manager's close while a game runs: the window goes, the program, the client and the
// game go on. Starting the program again brings that program's window back and ends at once: one
// program is left, and its window's menu still quits it in order.
TEST_F(SteamE2ETests, AStartAfterTheWindowClosedWhileAGameRunsBringsTheWindowBack) {
    const std::string window = "Halvorn Duro";
    ASSERT_TRUE(runAGameBesideTheClient());
    // The program has taken in the client and answers (its header says the client runs).
    ASSERT_TRUE(shows(QStringLiteral("Running"), 60s));
    ASSERT_TRUE(desktop().closeWindow(window)) << report("close the window");
    const auto closed = std::chrono::steady_clock::now() + 30s;
    while (desktop().windowShows(window) && std::chrono::steady_clock::now() < closed) std::this_thread::sleep_for(250ms);
    ASSERT_FALSE(desktop().windowShows(window)) << "the window did not close " << report("closed");
    std::this_thread::sleep_for(3s);
    ASSERT_FALSE(program().waitForExit(1s)) << "the program ended with the window; it printed:\n" << program().printed();
    EXPECT_FALSE(wineLeft().empty()) << "the client and the game ended with the window";

    Program again(desktop(), address().origin(), "second-start.log");
    const auto status = again.waitForExit(60s);
    ASSERT_TRUE(status) << "the second start opened a program of its own " << again.report("second start");
    EXPECT_EQ(*status, 0) << again.printed();
    const auto back = std::chrono::steady_clock::now() + 30s;
    while (!desktop().windowShows(window) && std::chrono::steady_clock::now() < back) std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(desktop().windowShows(window)) << "the window did not come back " << report("window back");
    EXPECT_EQ(programsUnder(desktop().folder()), std::vector<pid_t>{program().pid()});
    EXPECT_FALSE(wineLeft().empty()) << "the game did not outlive the second start";

    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
}

// The window manager's close while a game runs, and then the client and the game end (here all at
// once, as a crash would end them): the program, left without a window, notices at its next look
// and quits in order, as the close would have had nothing run.
TEST_F(SteamE2ETests, AProgramLeftWithoutItsWindowQuitsOnceTheClientAndTheGameEnd) {
    const std::string window = "Halvorn Duro";
    ASSERT_TRUE(runAGameBesideTheClient());
    ASSERT_TRUE(shows(QStringLiteral("Running"), 60s));
    ASSERT_TRUE(desktop().closeWindow(window)) << report("close the window");
    const auto closed = std::chrono::steady_clock::now() + 15s;
    while (desktop().windowShows(window) && std::chrono::steady_clock::now() < closed) std::this_thread::sleep_for(250ms);
    ASSERT_FALSE(desktop().windowShows(window)) << "the window did not close " << report("closed");
    ASSERT_FALSE(program().waitForExit(3s)) << "the program ended with the window; it printed:\n" << program().printed();

    ASSERT_TRUE(endWineProcessesUnder(desktop().folder())) << "the client and the game could not be ended";
    // The status poll's interval, then the orderly quit.
    const auto status = program().waitForExit(quitBound + 30s);
    ASSERT_TRUE(status) << "the program stayed without a window; it printed:\n" << program().printed();
    EXPECT_EQ(*status, 0) << program().printed();
    EXPECT_NE(program().printed().find("Nothing runs any more and no window is open"), std::string::npos)
        << program().printed();
    EXPECT_TRUE(wineLeft().empty());
}

}  // namespace
}  // namespace kw::e2e

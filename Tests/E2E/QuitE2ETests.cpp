// A quit at each wait a person may leave from: the setup's download, the Steam client's start on
// the sign-in page and a launcher's installation. Each time the program ends within the orderly
// quit's bound and no Wine process of ours is left. Closing the window while nothing runs quits
// the same way.

#include "E2E/Support/Road.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

// Whether `seen` holds at some look within `limit`. The look that saw it is the answer: Wine
// rewrites a starting process's command line in place, so another look an instant later may read
// it half rewritten.
bool seenWithin(std::chrono::seconds limit, const std::function<bool()>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (seen()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

class QuitE2ETests : public Road {
protected:
    void expectCleanQuit() {
        const auto took = quit();
        ASSERT_TRUE(took);
        EXPECT_LE(*took, quitBound + 2s) << "the quit took " << took->count() << " ms";
        EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
    }
};

TEST_F(QuitE2ETests, ClosingTheWindowWhileNothingRuns) {
    start();
    ASSERT_TRUE(shows(QStringLiteral("Get started"), 120s));
    ASSERT_TRUE(desktop().closeWindow("Halvorn Duro")) << report("close the window");
    const auto status = program().waitForExit(quitBound + 30s);
    ASSERT_TRUE(status) << "the program outlived its window " << report("closed");
    EXPECT_EQ(*status, 0) << program().printed();
    EXPECT_TRUE(wineLeft().empty());
}

TEST_F(QuitE2ETests, DuringTheSetupsDownload) {
    start();
    ASSERT_TRUE(press(QStringLiteral("Get started"), 120s));
    ASSERT_TRUE(press(QStringLiteral("Continue")));
    LocalServer server(address());
    // An installer that comes a piece at a time: the download is still running at the quit.
    kw::test::HttpsServer::Response slow;
    slow.body = server.signing().signedFixtureInstaller("steam-standin.exe", "Valve Corp.");
    slow.pauseBetweenPiecesMs = 2000;
    server.http().route(LocalServer::steamPath, slow);
    ASSERT_TRUE(press(QStringLiteral("Install")));
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (server.http().hits(LocalServer::steamPath) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(250ms);
    ASSERT_GT(server.http().hits(LocalServer::steamPath), 0) << report("setup download");
    std::this_thread::sleep_for(3s);
    expectCleanQuit();
}

TEST_F(QuitE2ETests, WhileSteamStartsOnTheSignInPage) {
    start();
    ASSERT_TRUE(walkSetup());
    // A client that has still to download itself (no web helper yet) and never signs in: the page
    // waits for it.
    const fs::path steam = desktop().supportRoot() / "Bottles" / "main" / "drive_c" / "Program Files (x86)" / "Steam";
    fs::remove_all(steam / "bin" / "cef");
    std::ofstream(steam / "standin-behaviour.txt") << "never-sign-in\n";
    ASSERT_TRUE(press(QStringLiteral("Open Steam & Sign in")));
    // The start first readies the bottle's engine and its components, which on
    // a loaded machine with other roads beside it takes minutes before the client's first process.
    // The client itself, not any Wine process: the preparation's own short sessions come and go before it.
    const auto clientRuns = [&] {
        for (const pid_t pid : wineLeft())
            if (commandLineOf(pid).find("steam.exe") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(seenWithin(300s, clientRuns)) << "the client never started " << report("Steam start");
    std::this_thread::sleep_for(5s);
    expectCleanQuit();
}

TEST_F(QuitE2ETests, DuringALaunchersInstallation) {
    const fs::path installer = desktop().home() / "Downloads" / "LanternSlowSetup.exe";
    fs::create_directories(installer.parent_path());
    fs::copy_file(windowsFixture("lantern.exe"), installer);
    std::ofstream(installer, std::ios::app | std::ios::binary) << "LANTERN-SLOW-SETUP";  // never finishes
    start();
    ASSERT_TRUE(walkFirstRun());
    LocalServer server(address());
    server.serveEngineComponents();
    ASSERT_TRUE(addCustomLauncher(QStringLiteral("Lantern")));
    ASSERT_TRUE(press(QString::fromUtf8("Choose installer\u2026")));
    ASSERT_TRUE(choose(installer));
    // The installer runs in the launcher's own bottle (beside the client's).
    const fs::path clientBottle = desktop().supportRoot() / "Bottles" / "main";
    const auto installerRuns = [&] {
        for (const pid_t pid : wineLeft()) {
            std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
            std::string entry;
            while (std::getline(environ, entry, '\0'))
                if (entry.rfind("WINEPREFIX=", 0) == 0 && entry.substr(11) != clientBottle.string()) return true;
        }
        return false;
    };
    ASSERT_TRUE(seenWithin(180s, installerRuns)) << "the installer never started " << report("launcher installation");
    std::this_thread::sleep_for(3s);
    expectCleanQuit();
}

}  // namespace
}  // namespace kw::e2e

// A vendor's launcher as a person adds it after the first run: its official installer downloaded
// (from the local server the test program is built to use), its signature checked against the
// program's roots, installed into a bottle of its own and launched. Where 32-bit programs run,
// Battle.net as its vendor ships it: a 32-bit installer and client, on the filesystem engine copy
// made with the components the local server delivers, its window on the X server.

#include "E2E/Support/Road.hpp"
#include "Support/LauncherStandin.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <filesystem>
#include <thread>

namespace kw::e2e {
namespace {

class VendorLauncherE2ETests : public Road {};

TEST_F(VendorLauncherE2ETests, DownloadVerifyInstallAndLaunch) {
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    {
        LocalServer server(address());
        const std::string path = LocalServer::launcherInstallerPath(toString(LauncherKind::rockstar));
        server.http().serve(path, kw::test::LauncherStandin::installer(LauncherKind::rockstar, {.root = &server.signing()}));
        server.serveEngineComponents();
        ASSERT_TRUE(press(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button")));
        ASSERT_TRUE(chooseInAddPopover(1));  // "Rockstar Games Launcher"
        ASSERT_TRUE(press(QStringLiteral("Download & install")));
        const auto installed = firstOf({QStringLiteral("Launch"), QStringLiteral("Retry installation")}, 300s);
        ASSERT_EQ(installed, QStringLiteral("Launch")) << report("installation");
        EXPECT_EQ(server.http().hits(path), 1) << "one press, one download";
    }
    ASSERT_TRUE(press(QStringLiteral("Launch")));
    // The launch ends (the stand-in client registers itself and exits) without an error.
    const auto after = firstOf({QStringLiteral("Launch Rockstar Games Launcher")}, 120s);
    EXPECT_TRUE(after);
}

TEST_F(VendorLauncherE2ETests, ThirtyTwoBitBattleNetDownloadedVerifiedInstalledAndStartedWithItsWindow) {
    if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
    useThirtyTwoBitStandIns();
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    LocalServer server(address());
    const std::string path = LocalServer::launcherInstallerPath(toString(LauncherKind::battlenet));
    server.http().serve(path, kw::test::LauncherStandin::installer(
                                  LauncherKind::battlenet,
                                  {.root = &server.signing(), .thirtyTwoBit = true, .clientWindow = true}));
    server.serveEngineComponents();
    ASSERT_TRUE(press(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button")));
    ASSERT_TRUE(chooseInAddPopover(5));  // "Battle.net" (Steam, installed, is not offered)
    ASSERT_TRUE(press(QStringLiteral("Download & install")));
    // Under an emulator the launcher's new bottle takes minutes (its 32-bit half), its 32-bit
    // installer more.
    const auto installed = firstOf({QStringLiteral("Launch"), QStringLiteral("Retry installation")},
                                   test::thirtyTwoBitEmulated() ? 1200s : 300s);
    ASSERT_EQ(installed, QStringLiteral("Launch")) << report("installation");
    EXPECT_EQ(server.http().hits(path), 1) << "one press, one download";

    (void)desktop().screen().mapsSoFar();
    ASSERT_TRUE(press(QStringLiteral("Launch")));
    // Under an emulator its 32-bit client takes minutes to show its window beside other work.
    ASSERT_TRUE(windowMapped("Battle.net", test::thirtyTwoBitEmulated() ? 1200s : 300s)) << report("launch");
    // It ran on the filesystem engine copy, whose 32-bit module the server delivered.
    EXPECT_TRUE(std::filesystem::exists(desktop().supportRoot() / "Runtime" / "LauncherFilesystem-1" /
                                        "i386-windows" / "advapi32.dll"));
    // The stop is Battle.net's: nothing is left running in its bottle (Steam's goes on).
    std::filesystem::path bottle;
    for (const auto& entry : std::filesystem::directory_iterator(desktop().supportRoot() / "Bottles"))
        if (entry.path().filename().string().rfind("launcher-", 0) == 0) bottle = entry.path();
    ASSERT_FALSE(bottle.empty()) << "Battle.net has no bottle of its own";
    ASSERT_TRUE(press(QString::fromUtf8("Stop\u2026"), 30s));
    ASSERT_TRUE(press(QStringLiteral("Stop launcher and games"), 30s));
    // Done once the header offers the launch again: until then the stop's own last sweeps, run
    // with the bottle's WINEPREFIX, show for a moment among its processes.
    EXPECT_TRUE(ui().waitForEnabled(QStringLiteral("Launch Battle.net"), quitBound + 30s)) << report("stopped");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!wineProcessesUnder(bottle).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(wineProcessesUnder(bottle).empty())
        << wineProcessesUnder(bottle).size() << " Wine processes of its bottle outlived the stop " << report("stop");
}

}  // namespace
}  // namespace kw::e2e

// A vendor's launcher as a person adds it after the first run: its official installer downloaded
// (from the local server the test program is built to use), its signature checked against the
// program's roots, installed into a bottle of its own and launched.

#include "E2E/Support/Road.hpp"
#include "Support/LauncherStandin.hpp"

namespace kw::e2e {
namespace {

class VendorLauncherE2ETests : public Road {};

TEST_F(VendorLauncherE2ETests, DownloadVerifyInstallAndLaunch) {
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    {
        LocalServer server(address());
        server.http().serve("/launchers/rockstar/installer",
                            kw::test::LauncherStandin::installer(LauncherKind::rockstar, {.root = &server.signing()}));
        server.serveEngineComponents();
        ASSERT_TRUE(press(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button")));
        ASSERT_TRUE(chooseInAddPopover(1));  // "Rockstar Games Launcher"
        ASSERT_TRUE(press(QStringLiteral("Download & install")));
        const auto installed = firstOf({QStringLiteral("Launch"), QStringLiteral("Retry installation")}, 300s);
        ASSERT_EQ(installed, QStringLiteral("Launch")) << report("installation");
        EXPECT_EQ(server.http().hits("/launchers/rockstar/installer"), 1) << "one press, one download";
    }
    ASSERT_TRUE(press(QStringLiteral("Launch")));
    // The launch ends (the stand-in client registers itself and exits) without an error.
    const auto after = firstOf({QStringLiteral("Launch Rockstar Games Launcher")}, 120s);
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace kw::e2e

// A custom launcher as a person sets it up after the first run: "Add launcher", "Custom launcher",
// its installer chosen in the open panel, installed into a bottle of its own, launched (its window
// and its game's window on the X server), stopped from the header (every Wine process of the
// bottle ends) and uninstalled to the Trash. Again with the installer built 32-bit: a 32-bit
// program installed and run as the launcher's command, where 32-bit programs run.

#include "E2E/Support/Road.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

class CustomLauncherE2ETests : public Road {
protected:
    void addInstallLaunchStopAndUninstall();
};

TEST_F(CustomLauncherE2ETests, AddInstallLaunchStopAndUninstall) { addInstallLaunchStopAndUninstall(); }

TEST_F(CustomLauncherE2ETests, AThirtyTwoBitProgramAsTheLaunchersCommand) {
    if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
    useThirtyTwoBitStandIns();
    addInstallLaunchStopAndUninstall();
}

void CustomLauncherE2ETests::addInstallLaunchStopAndUninstall() {
    const fs::path installer = desktop().home() / "Downloads" / "LanternSetup.exe";
    fs::create_directories(installer.parent_path());
    fs::copy_file(windowsFixture(standIn("lantern.exe")), installer);

    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));

    {
        // The bottle's engine is prepared with the components the launcher engines have delivered.
        LocalServer server(address());
        server.serveEngineComponents();
        ASSERT_TRUE(addCustomLauncher(QStringLiteral("Lantern")));
        ASSERT_TRUE(press(QString::fromUtf8("Choose installer\u2026")));
        ASSERT_TRUE(choose(installer));
        const QString finished = QString::fromUtf8(
            "Installer finished. If setup is still open, complete its steps, then choose the launcher\u2019s "
            "executable in Options.");
        // Under an emulator the launcher's new bottle takes minutes (its 32-bit half), its
        // 32-bit installer more.
        const auto installed =
            firstOf({finished, QStringLiteral("Retry installation")}, test::thirtyTwoBitEmulated() ? 1200s : 300s);
        ASSERT_EQ(installed, finished) << report("installation");
    }
    // A custom launcher's executable is the person's choice, among what its installer put in place.
    ASSERT_TRUE(chooseExecutable(QStringLiteral("Lantern.exe")));
    ASSERT_TRUE(pressWithin(QStringLiteral("Manage launcher"), QStringLiteral("Done"), 30s));

    (void)desktop().screen().mapsSoFar();
    ASSERT_TRUE(press(QStringLiteral("Launch Lantern")));
    // Under an emulator a 32-bit program takes minutes to show its first window beside other work.
    ASSERT_TRUE(windowMapped("Lantern Launcher", test::thirtyTwoBitEmulated() ? 1200s : 180s));
    ASSERT_TRUE(windowMapped("Ember Game", test::thirtyTwoBitEmulated() ? 1200s : 120s));
    const fs::path clientBottle = desktop().supportRoot() / "Bottles" / "main";
    ASSERT_TRUE(press(QString::fromUtf8("Stop\u2026")));
    ASSERT_TRUE(press(QStringLiteral("Stop launcher and games")));
    const auto launcherRuns = [&] {
        for (const pid_t pid : wineLeft()) {
            std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
            std::string entry;
            while (std::getline(environ, entry, '\0'))
                if (entry.rfind("WINEPREFIX=", 0) == 0 && entry.substr(11) != clientBottle.string()) return true;
        }
        return false;
    };
    // Done once the header offers the launch again: until then the stop's own last sweeps, run
    // with the bottle's WINEPREFIX, show for a moment among its processes.
    ASSERT_TRUE(ui().waitForEnabled(QStringLiteral("Launch Lantern"), 60s)) << report("stopped");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (launcherRuns() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(250ms);
    ASSERT_FALSE(launcherRuns()) << "the launcher's Wine processes outlived the stop " << report("stop");

    // Uninstall, from the options of its "Manage launcher" sheet (a popup: by the keyboard; the
    // custom launcher's items are "Choose installer…", "Choose executable…", "Settings…", "Check
    // environment…", "Show files" and "Uninstall launcher and games…").
    ASSERT_TRUE(press(QStringLiteral("Manage Lantern"), 30s));
    ASSERT_TRUE(pressWithin(QStringLiteral("Manage launcher"), QStringLiteral("Options"), 30s));
    std::this_thread::sleep_for(1s);
    desktop().typeKeys({0xff54, 0xff54, 0xff54, 0xff54, 0xff54, 0xff54, 0xff0d});
    ASSERT_TRUE(press(QStringLiteral("Move to Trash"), 60s));
    const auto gone = std::chrono::steady_clock::now() + 120s;
    while (ui().find(QStringLiteral("Lantern library")) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ui().find(QStringLiteral("Lantern library"))) << report("uninstall");
    const fs::path trash = desktop().home() / ".local" / "share" / "Trash" / "files";
    EXPECT_TRUE(fs::exists(trash) && !fs::is_empty(trash)) << "nothing went to the Trash";
}

}  // namespace
}  // namespace kw::e2e

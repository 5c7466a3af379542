// The default services: their signal stop on real child processes, and the real components they reach.

#include "LauncherOperations/LauncherOperationServices.hpp"

#include "LauncherOperationsTesting.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(LauncherOperationServicesTests, TheSignalStopEndsOnlyTheBottlesProcesses) {
    test::TempDir dir("signal");
    const Bottle bottle{"launcher-a", dir / "Bottles/launcher-a"};
    // This name begins with the whole of the other bottle's name, so the first prefix path is also
    // the leading text of this one. A stop that compared paths by their beginning would end both
    // children.
    const Bottle neighbour{"launcher-ab", dir / "Bottles/launcher-ab"};
    // /bin/sleep has nothing to do with Wine, so WINEPREFIX in its environment is what ties the
    // child to a bottle. Sixty seconds keeps it alive long enough that an early exit comes from
    // the signal.
    RunningProcess mine = ShellRunner::spawn("/bin/sleep", {"60"}, {.environment = ShellRunner::Environment{
                                                                      {"WINEPREFIX", bottle.prefix.string()}}});
    RunningProcess theirs = ShellRunner::spawn("/bin/sleep", {"60"}, {.environment = ShellRunner::Environment{
                                                                        {"WINEPREFIX", neighbour.prefix.string()}}});
    LauncherOperationServices().signalBottleProcesses(bottle);
    EXPECT_TRUE(mine.waitFor(20).has_value());
    // Looked at after the first child has ended, which gives a signal sent to the wrong process
    // time to show.
    EXPECT_TRUE(theirs.isRunning());
    // The neighbour is meant to survive the stop, so the test has to end it itself.
    theirs.terminate();
    theirs.wait();
}

// The client command is the client graphics' own: each publisher's fixes reach its client.
TEST(LauncherOperationServicesTests, TheClientCommandCarriesThePublisherFixes) {
    test::TempDir dir("client");
    const Bottle bottle{"launcher-a", dir / "Bottles/launcher-a"};
    const LauncherOperationServices services;
    const LauncherEntry epic{"0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic", LauncherKind::epic};
    // The command is built and inspected but not run, so the test puts no client at this path.
    const auto epicCommand =
        services.clientCommand(epic, bottle, bottle.prefix / "drive_c/Epic/EpicGamesLauncher.exe", std::nullopt);
    // Searched for anywhere in the list, since the position of this flag does not matter here.
    EXPECT_NE(std::find(epicCommand.arguments.begin(), epicCommand.arguments.end(), "-SkipBuildPatchPrereq"),
              epicCommand.arguments.end());

    const LauncherEntry battleNet{"1B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Battle.net", LauncherKind::battlenet};
    const auto battleNetCommand =
        services.clientCommand(battleNet, bottle, bottle.prefix / "drive_c/Battle.net/Battle.net.exe", std::nullopt);
    // Unlike the Epic flag above, this one must also come first.
    EXPECT_EQ(battleNetCommand.arguments.front(), "--disable-gpu");
    EXPECT_EQ(battleNetCommand.environment.at("WINE_SIMULATE_WRITECOPY"), "1");
}

// The application's workspace checks a saved client choice with the client graphics settings.
TEST(LauncherOperationServicesTests, TheStandardWorkspaceChecksClientChoicesWithTheGraphicsSettings) {
    test::TempDir dir("workspace");
    const LauncherWorkspace workspace(standardWorkspaceConfiguration(dir.path()));
    LauncherEntry entry{"0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Custom", LauncherKind::custom};
    entry.clientGraphicsOverride = GraphicsStack::softwareCEF;
    // An accepted choice makes refusal return "", which fails this comparison just as a different
    // sentence would.
    EXPECT_EQ(test::refusal([&] { workspace.configuration().validateSelection(entry, workspace); }),
              "This graphics route is reserved for internal compatibility rules.");
}

} // namespace
} // namespace kw

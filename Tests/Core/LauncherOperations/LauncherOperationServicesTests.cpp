// The default services' signal stop, on real child processes.

#include "LauncherOperations/LauncherOperationServices.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(LauncherOperationServicesTests, TheSignalStopEndsOnlyTheBottlesProcesses) {
    test::TempDir dir("signal");
    const Bottle bottle{"launcher-a", dir / "Bottles/launcher-a"};
    const Bottle neighbour{"launcher-ab", dir / "Bottles/launcher-ab"};
    RunningProcess mine = ShellRunner::spawn("/bin/sleep", {"60"}, {.environment = ShellRunner::Environment{
                                                                      {"WINEPREFIX", bottle.prefix.string()}}});
    RunningProcess theirs = ShellRunner::spawn("/bin/sleep", {"60"}, {.environment = ShellRunner::Environment{
                                                                        {"WINEPREFIX", neighbour.prefix.string()}}});
    LauncherOperationServices().signalBottleProcesses(bottle);
    EXPECT_TRUE(mine.waitFor(20).has_value());
    EXPECT_TRUE(theirs.isRunning());
    theirs.terminate();
    theirs.wait();
}

} // namespace
} // namespace kw

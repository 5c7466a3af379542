// The application's default services answer what the core answers on a support root of fixtures.

#include "Services/WorkspaceServices.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kw::app {
namespace {

const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";

TEST(CoreWorkspaceServicesTest, RunningStopAndTheRemovalRecordComeFromTheWorkspaceOperations) {
    test::TempSupportRoot support{"app-workspace"};
    LauncherWorkspace workspace;
    workspace.initialize();
    workspace.save(LauncherEntry(launcherID, "Games", LauncherKind::custom));
    const Bottle bottle = workspace.bottle(workspace.entry(launcherID));

    CoreWorkspaceServices services;
    EXPECT_FALSE(services.isRunning(launcherID));
    // The stop leaves the bottle's cancel marker, so a locked operation of the environment ends.
    services.stop(launcherID);
    EXPECT_EQ(test::slurp(bottle.prefix / LauncherWorkspace::cancelMarkerName), "cancelled");

    EXPECT_FALSE(services.wasMainSteamUninstalled());
    support.dir().write(".main-steam-uninstalled.json",
                        R"({"schema":1,"bottleName":"main","transactionID":"X","removedAt":1})");
    EXPECT_TRUE(services.wasMainSteamUninstalled());
}

}  // namespace
}  // namespace kw::app

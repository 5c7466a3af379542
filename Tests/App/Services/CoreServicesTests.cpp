// The application's default services answer what the core answers on a support root of fixtures.

#include "Services/EpicServices.hpp"
#include "Services/WorkspaceServices.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Publishers/EpicGamesLauncher.hpp"
#include "Support/FakeWineRuntime.hpp"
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

TEST(CoreEpicServicesTest, TheConnectorStaysUnverifiedAndTheLauncherIsLookedForInTheEpicBottle) {
    test::TempSupportRoot support{"app-epic"};
    test::FakeWineRuntime wine;
    CoreEpicServices epic;

    // No address or digest is recorded: nothing is downloaded and a file in place does not pass.
    EXPECT_FALSE(epic.connectorInstalled());
    EXPECT_THROW(epic.installConnector({}), EpicNativeBridgeError);
    EXPECT_FALSE(fs::exists(EpicNativeBridge::helperCache()));
    support.dir().write(fs::relative(EpicNativeBridge::helperExecutable(), support.path()), "#!/bin/sh\n");
    EXPECT_FALSE(epic.connectorInstalled());
    EXPECT_THROW(epic.status(), EpicNativeBridgeError);

    const Bottle bottle = epic.launcherBottle();
    EXPECT_EQ(bottle.name, "epic");
    EXPECT_EQ(bottle.prefix, support / "Bottles/epic");
    EXPECT_FALSE(epic.isLauncherInstalled(bottle));
    EXPECT_FALSE(epic.isLauncherRunning(bottle));
    try {
        epic.launchLauncher(wine.runtime(), bottle, {}, {});
        ADD_FAILURE() << "started without a launcher";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.errorCase(), EpicGamesLauncherError::Case::launcherMissing);
    }
    EXPECT_TRUE(wine.calls().empty());
}

}  // namespace
}  // namespace kw::app

// The application's default services answer what the core answers on a support root of fixtures.

#include "Services/EpicServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/WorkspaceServices.hpp"

#include "LauncherDiagnostics/LaunchSupportReceipt.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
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

// The default launch services on an empty support root, with a scripted engine and one game.
class CoreLaunchServicesTest : public ::testing::Test {
public:
    test::TempSupportRoot support{"app-launch"};
    test::FakeWineRuntime wine;
    CoreLaunchServices services;
    CompatProfile profile = [] {
        CompatProfile game;
        game.steamAppID = 570;
        game.title = "Game";
        game.graphicsBackend = "dxvk";
        return game;
    }();
};

TEST_F(CoreLaunchServicesTest, TheSavedSteamClientChoiceReachesThePlan) {

    // No record: Automatic, no client plan, and the resolver's plan as it is.
    EXPECT_EQ(services.mainSteamOverride(), std::nullopt);
    EXPECT_EQ(services.mainSteamClientPlan(wine.runtime(), LauncherGraphicsSettings::mainSteamBottle(support.path())),
              std::nullopt);
    const auto automatic = services.resolvePlan(profile, {});

    support.dir().write(LauncherGraphicsSettings::mainSteamRecordPath,
                        LauncherGraphicsSettings::encodeMainSteamRecord(GraphicsStack::dxmt));
    EXPECT_EQ(services.mainSteamOverride(), GraphicsStack::dxmt);
    const auto chosen = services.resolvePlan(profile, {});
    const auto client = chosen.rolePlan(LaunchRole::steamClient);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->graphicsStack, GraphicsStack::dxmt);
    EXPECT_NE(chosen, automatic);
}

TEST_F(CoreLaunchServicesTest, RecipeOutcomesAndHelperStatesReachTheReceipt) {
    const Bottle bottle{"main", support / "Bottles/main"};
    fs::create_directories(bottle.prefix / "drive_c");

    EXPECT_TRUE(services.prepareLauncherRecipes(profile, bottle, {}).empty());
    // Asked for while the helper is not installed: deferred, and its state says so.
    profile.launcherCompatibility = std::vector{LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn};
    const auto actions = services.prepareLauncherRecipes(profile, bottle, {});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], LaunchServices::RecipeAction::deferred);
    EXPECT_EQ(actions[0].helper.kind, LauncherHelperStateKind::notInstalled);

    LaunchPlan plan;
    plan.steamAppID = profile.steamAppID;
    const auto written = services.writeLaunchReceipt(profile, plan, wine.runtime(), actions);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, LaunchSupportReceipt::fileURL(profile.steamAppID));
    const auto receipt = LaunchSupportReceipt::decode(test::slurp(*written));
    EXPECT_EQ(receipt.launcherHelpers, std::vector{actions[0].helper});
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

// The launch's real services answer what the core answers on a support root of fixtures.

#include "SteamOperations/SteamLaunchServices.hpp"

#include "LauncherDiagnostics/LaunchSupportReceipt.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The real services on an empty support root, with a scripted engine and one game.
class SteamLaunchServicesTest : public ::testing::Test {
public:
    test::TempSupportRoot support{"app-launch"};
    test::FakeWineRuntime wine;
    SignInHelperWatches signInHelpers;
    SteamLaunchServices services{signInHelpers};
    CompatProfile profile = [] {
        CompatProfile game;
        game.steamAppID = 570;
        game.title = "Game";
        game.graphicsBackend = "dxvk";
        return game;
    }();
};

TEST_F(SteamLaunchServicesTest, TheSavedSteamClientChoiceReachesThePlan) {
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

TEST_F(SteamLaunchServicesTest, RecipeOutcomesAndHelperStatesReachTheReceipt) {
    const Bottle bottle{"main", support / "Bottles/main"};
    fs::create_directories(bottle.prefix / "drive_c");

    EXPECT_TRUE(services.prepareLauncherRecipes(profile, bottle, {}).empty());
    // Asked for while the helper is not installed: deferred, and its state says so.
    profile.launcherCompatibility = std::vector{LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn};
    const auto actions = services.prepareLauncherRecipes(profile, bottle, {});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], SteamLaunchServices::RecipeAction::deferred);
    EXPECT_EQ(actions[0].helper.kind, LauncherHelperStateKind::notInstalled);

    LaunchPlan plan;
    plan.steamAppID = profile.steamAppID;
    const auto written = services.writeLaunchReceipt(profile, plan, wine.runtime(), actions);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, LaunchSupportReceipt::fileURL(profile.steamAppID));
    const auto receipt = LaunchSupportReceipt::decode(test::slurp(*written));
    EXPECT_EQ(receipt.launcherHelpers, std::vector{actions[0].helper});
}

}  // namespace
}  // namespace kw

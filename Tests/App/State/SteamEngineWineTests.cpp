// Play on the engine this build provisions: the main bottle bound to the managed engine unpacked
// from the archive the build ships, checked against the manifests the build carries, with the
// stand-in Steam client and its game. The thread-context update is not served, as on a machine
// where the update server cannot be reached.

#include "App/State/MainSteamWineFixture.hpp"

#include "Bottles/BottleManager.hpp"
#include "CustomCommand/CustomCommandViewModel.hpp"
#include "GameSettings/GameSettingsViewModel.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "State/LauncherShutdown.hpp"

#include <fstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class SteamEngineWineTests : public MainSteamWineFixture {
protected:
    void SetUp() override {
        MainSteamWineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        EngineProvisioner::setShippedResourceFolder(std::nullopt);  // the archive the build ships
        ASSERT_TRUE(EngineProvisioner::shippedArchive()) << "the build ships no engine archive";
        EngineProvisioner::provision([](const std::string&) {});
        const auto provisioned = EngineProvisioner::provisionedRuntime();
        ASSERT_TRUE(provisioned);
        engine = *provisioned;
        // The bottle as setup leaves it: bound to the managed engine.
        BottleMetadata metadata;
        metadata.runtimeBin = engine.wineBinary.string();
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(main.metadataURL()) << metadata.encode();
        previousOrigin = LauncherComponentDelivery::origin();
        // Nothing listens there: the update server cannot be reached.
        LauncherComponentDelivery::setOrigin("https://127.0.0.1:9/engine/components/");
    }

    void TearDown() override {
        if (state) LauncherShutdown::runBlocking({workspace, real, epic});
        MainSteamWineFixture::TearDown();
        if (previousOrigin) LauncherComponentDelivery::setOrigin(*previousOrigin);
    }

    AppState& makeOnEngine() {
        return make(real, std::make_shared<CoreSetupServices>(), std::make_shared<CoreGraphicsServices>(),
                    std::make_shared<SteamLaunchServices>(signInHelpers));
    }

    WineRuntime engine;
    std::optional<std::string> previousOrigin;
};

// Each stack a game may choose, on the provisioned engine: the game settings sheet and the custom
// command sheet offer exactly what Play accepts, and Play with WineD3D gets past the engine's
// verification and its graphics checks and starts the game. The refusals run first, while Steam
// is not running yet.
TEST_F(SteamEngineWineTests, ThePickersOfferWhatPlayAccepts) {
    AppState& state = makeOnEngine();
    drain();
    ASSERT_TRUE(state.steam().installedAppIDs.contains(4000001));
    const CompatProfile profile = SteamLaunchServices(signInHelpers).automaticProfile(
        4000001, "Stand In Game", SteamLibrary::gameRoot(4000001, main), false);
    const auto settings = GameSettingsApplication::over(state);
    auto commands = std::make_unique<CustomCommandViewModel>(Executors{gui, worker},
                                                              CustomCommandPorts::standard(nullptr, {}));
    commands->loadLocalOptionsIfNeeded();
    drain();
    commands->setSelectedBottleName(main.name);
    drain();
    ASSERT_NE(commands->selectedRuntime(), nullptr);
    ASSERT_EQ(commands->selectedRuntime()->runtime.wineBinary, engine.wineBinary);

    std::vector<GraphicsStack> stacks;
    for (const auto stack : gameSelectableGraphicsStacks())
        if (stack != GraphicsStack::wineD3D) stacks.push_back(stack);
    stacks.push_back(GraphicsStack::wineD3D);
    for (const auto stack : stacks) {
        SCOPED_TRACE(toString(stack));
        CompatibilityUserOverride chosen;
        chosen.graphicsStack = stack;
        state.setCompatibilityOverride(chosen, 4000001);
        GameSettingsViewModel sheet(Executors{gui, worker}, *settings, GameSettingsChecks::standard(), profile,
                                    std::nullopt);
        sheet.present();
        ASSERT_TRUE(until(60, [&] { return sheet.currentRendererSupport().has_value(); }));
        const bool sheetOffers = sheet.isGraphicsStackSelectable(stack);
        const bool commandOffers = commands->isGraphicsStackAvailable(stack);

        state.launchGame(4000001);
        ASSERT_TRUE(until(300, [&] { return !state.launch().isLaunching; })) << transcript();
        const auto refusal = state.launch().launchError;
        EXPECT_EQ(sheetOffers, !refusal) << (refusal ? *refusal : std::string("Play accepted it")) << "\n"
                                         << sheet.graphicsStackOptionLabel(stack).toStdString();
        EXPECT_EQ(commandOffers, !refusal) << (refusal ? *refusal : std::string("Play accepted it")) << "\n"
                                           << commands->graphicsStackLabel(stack).toStdString();
        if (refusal) {
            EXPECT_EQ(refusal->find("updated"), std::string::npos) << *refusal;
        }
    }

    // The last launch was WineD3D's: it ran on the engine as it is and the game started.
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_EQ(BottleManager(engine).recordedRuntime(main)->binDirectory.parent_path().filename(), "HalvornRuntime-2.0")
        << transcript();
    EXPECT_TRUE(until(120, [&] {
        return kw::test::slurp(SteamInstaller::steamDirectory(main) / "logs/gameprocess_log.txt").find("4000001") !=
               std::string::npos;
    })) << transcript();
}

}  // namespace
}  // namespace kw::app::test

// Play on the engine this build provisions: the main bottle bound to the managed engine unpacked
// from the archive the build ships, checked against the manifests the build carries, with the
// stand-in Steam client and its game. The thread-context update is not served, as on a machine
// where the update server cannot be reached.

#include "App/State/MainSteamWineFixture.hpp"

#include "Bottles/BottleManager.hpp"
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
                    std::make_shared<SteamLaunchServices>());
    }

    WineRuntime engine;
    std::optional<std::string> previousOrigin;
};

// WineD3D on the provisioned engine: the launch gets past the engine's verification and its
// graphics checks, and the game starts.
TEST_F(SteamEngineWineTests, PlayWithWineD3DStartsTheGame) {
    AppState& state = makeOnEngine();
    drain();
    ASSERT_TRUE(state.steam().installedAppIDs.contains(4000001));
    CompatibilityUserOverride wineD3D;
    wineD3D.graphicsStack = GraphicsStack::wineD3D;
    state.setCompatibilityOverride(wineD3D, 4000001);
    state.launchGame(4000001);
    ASSERT_TRUE(until(300, [&] { return !state.launch().isLaunching; })) << transcript();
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

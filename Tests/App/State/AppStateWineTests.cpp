// The application state's whole Steam road in Debian's Wine with the stand-in client: start
// Steam, poll until it is signed in, hand it an install request, launch a game on the U.S.
// physical layout until it exits and its lease ends, stop Steam and quit. Nothing of the main
// bottle may be left running, and the neighbouring bottle "main2" must not be touched.

#include "App/State/FakeServices.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFacts.hpp"
#include "State/LauncherShutdown.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

fs::path fixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

WineRuntime debianRuntime() { return kw::test::DebianWineRuntime::shared().runtime(); }

// The core as it is, on Debian's Wine as the one runtime of this machine.
class DebianLaunchServices : public CoreLaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override { return debianRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {debianRuntime()}; }
};

// The launch's core as it is, on the same runtime.
class DebianSteamLaunchServices : public SteamLaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override { return debianRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {debianRuntime()}; }
};

class AppStateWineTests : public AppStateFixture {
protected:
    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(fixturePath("steam-standin.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        main = kw::test::WinePrefix::makePrivate(root / "Bottles/main", "main");
        main2 = kw::test::WinePrefix::makePrivate(root / "Bottles/main2", "main2");
        BottleMetadata metadata;
        metadata.runtimeBin = debianRuntime().wineBinary.string();
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(main.metadataURL()) << metadata.encode();

        // main2 runs a game for the whole test.
        fs::copy_file(fixturePath("game.exe"), main2.driveC() / "neighbour.exe");
        neighbour = WineProcess(debianRuntime(), main2)
                        .spawn({(main2.driveC() / "neighbour.exe").string(), "--run-ms", "600000"},
                               SteamLauncher::openFileLimit, {});

        // The stand-in client, installed by its signed installer from the local server.
        const kw::test::TempDir work("steam-installer");
        std::string bytes = kw::test::slurp(fixturePath("steam-standin.exe"));
        bytes.resize(300000, '\0');
        work.write("unsigned.exe", bytes);
        kw::test::CodeSigningRoot::shared().sign(work / "unsigned.exe", work / "SteamSetup.exe", "Valve Corp.");
        server.serve("/client/installer/SteamSetup.exe", kw::test::slurp(work / "SteamSetup.exe"));
        SteamInstaller::Services install;
        install.installerURL = server.url("/client/installer/SteamSetup.exe");
        install.transport = server.transport();
        install.trustedRoot = kw::test::CodeSigningRoot::shared().root();
        install.settleTimeoutSeconds = 20;
        SteamInstaller::install(debianRuntime(), main, {}, install);

        // One installed game whose executable the stand-in client starts.
        const fs::path steam = SteamInstaller::steamDirectory(main);
        const fs::path game = steam / "steamapps/common/Stand In Game/bin/game.exe";
        fs::create_directories(game.parent_path());
        fs::copy_file(fixturePath("game.exe"), game, fs::copy_options::overwrite_existing);
        std::ofstream(steam / "steamapps/appmanifest_4000001.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"4000001\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
               "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";

        real = std::make_shared<DebianLaunchServices>();
    }

    void TearDown() override {
        if (main.prefix.empty()) return;
        kw::test::WinePrefix::killServer(main.prefix);
        kw::test::WinePrefix::killServer(main2.prefix);
    }

    AppState& makeReal() {
        return make(real, std::make_shared<CoreSetupServices>(), std::make_shared<CoreGraphicsServices>(),
                    std::make_shared<DebianSteamLaunchServices>());
    }

    // Real processes take real time: drain, look, wait a little, for at most `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            drain();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            gui.waitForWork(std::chrono::milliseconds(200));
        }
    }

    bool neighbourRuns() {
        const auto programs = SteamLauncher::foreignWinePrograms(main2, ProcessFacts::system());
        return neighbour.isRunning() && programs &&
               std::find(programs->begin(), programs->end(), "neighbour.exe") != programs->end();
    }

    std::string transcript() const {
        std::string text;
        for (const auto& line : state->activityLog()) text += line + "\n";
        return text;
    }

    Bottle main;
    Bottle main2;
    RunningProcess neighbour;
    kw::test::HttpsServer server;
    std::shared_ptr<DebianLaunchServices> real;
};

TEST_F(AppStateWineTests, WholeSteamRoadOfTheApplication) {
    AppState& state = makeReal();
    drain();
    ASSERT_TRUE(state.runtimeFacts().engineVersion);
    EXPECT_EQ(state.runtimeFacts().engineVersion->rfind("wine-8.0", 0), 0u) << *state.runtimeFacts().engineVersion;
    EXPECT_FALSE(state.runtimeFacts().d3dMetalManagedRuntimeReady);  // Debian's Wine has no msync
    EXPECT_TRUE(state.steam().isSteamInstalled);
    EXPECT_TRUE(state.steam().installedAppIDs.contains(4000001));

    // Start Steam and poll until it is signed in.
    state.launchSteam();
    ASSERT_TRUE(until(120, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_TRUE(state.steam().isSteamRunning);
    ASSERT_TRUE(until(60, [&] {
        state.pollSteamNow();
        drain();
        return state.steam().steamLoggedIn;
    }));
    EXPECT_TRUE(state.steam().bottleBusy);

    // An install request goes to the running client.
    std::optional<std::optional<std::string>> handedOff;
    state.requestSteamInstallation(4000001, [&](std::optional<std::string> error) { handedOff = error; });
    ASSERT_TRUE(until(30, [&] { return handedOff.has_value(); }));
    EXPECT_FALSE(*handedOff) << **handedOff;
    const fs::path requests = SteamInstaller::steamDirectory(main) / "standin-requests.txt";
    EXPECT_TRUE(until(30, [&] { return kw::test::slurp(requests).find("steam://install/4000001") != std::string::npos; }));

    // A game on the U.S. physical layout: the lease is held while it runs and ends after it exits.
    CompatibilityUserOverride usPhysical;
    usPhysical.keyboardInputMode = KeyboardInputMode::usPhysical;
    state.setCompatibilityOverride(usPhysical, 4000001);
    state.launchGame(4000001);
    ASSERT_TRUE(until(240, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_EQ(host->current, "com.apple.keylayout.US");
    ASSERT_EQ(keyboard.leases().size(), 1u);
    ASSERT_TRUE(until(120, [&] {
        advance(1);
        return keyboard.leases().empty();
    })) << kw::test::slurp(SteamInstaller::steamDirectory(main) / "logs/gameprocess_log.txt");
    EXPECT_EQ(host->current, "com.apple.keylayout.German");

    // Stop Steam, then quit: nothing of the main bottle is left; main2 goes on.
    state.stopSteam();
    ASSERT_TRUE(until(120, [&] { return !state.steam().isStoppingSteam; })) << transcript();
    EXPECT_FALSE(state.steam().isSteamRunning);
    LauncherShutdown::runBlocking({workspace, real, epic});
    EXPECT_FALSE(SteamLauncher::isClientRunning(main));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(main));
    EXPECT_TRUE(neighbourRuns());
}

}  // namespace
}  // namespace kw::app::test

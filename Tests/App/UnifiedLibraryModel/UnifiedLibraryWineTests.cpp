// The unified library's Steam road in Debian's Wine with the stand-in client: an install handed
// to the running client stays pending while the client downloads it (the app manifest growing)
// and completes on a later refresh once the game is installed; playing a Steam offer starts the
// game through the application state.

#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"
#include "App/UnifiedLibraryModel/UnifiedLibraryWineSupport.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <fstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class UnifiedLibraryWineTests : public UnifiedLibraryWineFixture {
protected:
    void SetUp() override {
        if (!standInSteamAvailable()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        main = mainBottleWithDownloadableGame(root.path(), server);
    }

    void TearDown() override {
        if (main.prefix.empty()) return;
        kw::test::WinePrefix::killServer(main.prefix);
    }

    Bottle main;
    kw::test::HttpsServer server;
};

TEST_F(UnifiedLibraryWineTests, SteamInstallStaysPendingWhileDownloadingAndPlayStartsTheGame) {
    AppState& state = make(std::make_shared<DebianLaunchServices>(), nullptr, nullptr,
                           std::make_shared<DebianSteamLaunchServices>(signInHelpers));
    drain();
    ASSERT_TRUE(state.steam().isSteamInstalled);
    state.launchSteam();
    ASSERT_TRUE(until(120, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    ASSERT_TRUE(until(60, [&] {
        state.pollSteamNow();
        drain();
        return state.steam().steamLoggedIn && state.steam().isSteamRunning;
    }));

    LauncherModel launchers({gui, worker, std::make_shared<FakeLauncherServices>(), defaults});
    UnifiedLibraryModel library({gui, worker, UnifiedLibraryServices::standard(), {}});
    drain();
    ASSERT_TRUE(library.historyLoaded());
    ASSERT_TRUE(seen(library, "steam:4000001"));

    LibraryOffer download;
    download.id = "steam:4000002";
    download.kind = LauncherKind::steam;
    download.title = "Downloaded Game";
    download.steamID = 4000002;
    library.install(download, state, launchers);
    ASSERT_TRUE(until(60, [&] { return !library.requests().dispatching; }));
    ASSERT_FALSE(library.requests().error) << *library.requests().error;
    ASSERT_EQ(library.requests().requests.size(), 1u);
    EXPECT_TRUE(library.requests().requests[0].isPending());

    // The client downloads: the request stays pending while the manifest grows.
    std::optional<int64_t> lastBytes;
    bool grew = false;
    ASSERT_TRUE(until(60, [&] {
        const auto observation = seen(library, "steam:4000002");
        if (!observation || !observation->downloading) return false;
        EXPECT_TRUE(library.requests().requests[0].isPending());
        if (lastBytes && observation->downloadedBytes && *observation->downloadedBytes > *lastBytes) grew = true;
        lastBytes = observation->downloadedBytes;
        return grew;
    })) << "the download was never seen growing";

    // Installed: a later refresh completes the request, and the history on disk says so.
    ASSERT_TRUE(until(90, [&] {
        const auto observation = seen(library, "steam:4000002");
        return observation && observation->installed && library.requests().requests[0].completedAt.has_value();
    }));
    const auto stored = decodeGameDownloadRequests(kw::test::slurp(root / "LibraryTest/downloads.json"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_TRUE(until(10, [&] {
        const auto again = decodeGameDownloadRequests(kw::test::slurp(root / "LibraryTest/downloads.json"));
        return again && again->at(0).completedAt.has_value();
    }));

    // Play: the Steam game starts through the application state.
    LibraryOffer installed;
    installed.id = "steam:4000001";
    installed.kind = LauncherKind::steam;
    installed.title = "Stand In Game";
    installed.steamID = 4000001;
    library.play(installed, state, launchers);
    ASSERT_TRUE(until(240, [&] { return !state.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(state.launch().launchError) << *state.launch().launchError << "\n" << transcript();
    EXPECT_TRUE(until(60, [&] {
        return kw::test::slurp(SteamInstaller::steamDirectory(main) / "logs/gameprocess_log.txt").find("4000001") !=
               std::string::npos;
    }));

    state.stopSteam();
    EXPECT_TRUE(until(120, [&] { return !state.steam().isStoppingSteam; })) << transcript();
}

}  // namespace
}  // namespace kw::app::test

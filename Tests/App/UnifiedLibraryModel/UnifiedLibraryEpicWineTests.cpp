// The unified library's Epic road in Debian's Wine, over the real launcher workspace, with the
// Epic client stand-in in an Epic environment: an install handed to the environment's launcher
// stays pending while the launcher downloads it (its installed-game record incomplete) and
// completes on a later refresh once the record is complete; playing a game of the environment's
// library starts it, and stopping the environment leaves no Wine process of its bottle.

#include "App/UnifiedLibraryModel/UnifiedLibraryWineSupport.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Support/MissingTool.hpp"

#include <QThreadPool>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

class UnifiedLibraryEpicWineTests : public UnifiedLibraryWineFixture {
protected:
    void SetUp() override {
        if (!standInEpicAvailable()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        pool.setMaxThreadCount(4);
        const EpicStandInEnvironment environment(root.path());
        entry = environment.entry;
        bottle = environment.bottle;
        runner = environment.runner;
        launcherServices = environment.launcherServices;

        make();
        drain();
        launchers = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, pooled, launcherServices, defaults});
        launchers->application = state.get();
        library = std::make_unique<UnifiedLibraryModel>(
            UnifiedLibraryModel::Dependencies{gui, worker, std::make_shared<EpicLibraryServices>(launcherServices, runner),
                                              {}});
        launchers->refresh();
        ASSERT_TRUE(until(60, [&] { return launchers->library().hasLoaded && library->historyLoaded(); }));
        ASSERT_TRUE(launchers->library().installedIDs.contains(entry.id));
    }
    void TearDown() override {
        library.reset();
        launchers.reset();
        pool.waitForDone(120'000);
        if (!bottle.prefix.empty()) kw::test::WinePrefix::killServer(bottle.prefix);
    }

    std::optional<LibraryInstallObservation> seenEpic(const std::string& appName) {
        return seen(*library, "epic:" + appName, launchers->library().entries);
    }
    bool idle() const { return !launchers->operation().busy && launchers->operation().stoppingIDs.empty(); }
    std::string clientLog() const { return kw::test::slurp(bottle.driveC() / "epic-launcher-log.txt"); }
    // Stops the environment through the launcher model; true once no Wine process of it is left.
    bool stopped() {
        launchers->stop(entry);
        if (!until(120, [&] { return idle(); }) || launchers->operation().error) return false;
        return WineProcess(debianRuntime(), bottle).waitForWineserver(60) &&
               until(60, [&] {
                   if (!launchers->library().libraryRefreshing) launchers->refresh();
                   return !launchers->library().running.contains(entry.id);
               }) &&
               !LauncherUninstallActivity::isActive(bottle);
    }

    LauncherGame solo{"2D6E1F00-3A4B-4C5D-8E9F-000000000601", "Solo", soloExe};
    LauncherEntry entry;
    Bottle bottle;
    QObject timers;
    QThreadPool pool;
    PoolExecutor pooled{&timers, pool};
    std::shared_ptr<EpicLibraryRunner> runner;
    std::shared_ptr<LauncherServices> launcherServices;
    std::unique_ptr<LauncherModel> launchers;
    std::unique_ptr<UnifiedLibraryModel> library;
};

TEST_F(UnifiedLibraryEpicWineTests, AnInstallHandedToTheLauncherStaysPendingWhileDownloadingAndCompletesOnceInstalled) {
    ASSERT_FALSE(seenEpic(downloadApp));

    // An account game of this environment, not installed anywhere yet.
    LibraryOffer offer;
    offer.id = LauncherOwnedInstallObservation::sourceID(entry.id, std::string("epic:") + downloadApp);
    offer.kind = LauncherKind::epic;
    offer.title = "Downloaded Epic Game";
    offer.launcherID = entry.id;
    offer.epic = LibraryGameMetadata{downloadApp, "Downloaded Epic Game", "standin", "cat0001", {}, {}, {}};
    offer.owned = true;
    library->install(offer, *state, *launchers);
    ASSERT_TRUE(until(180, [&] { return !library->requests().dispatching && idle(); }))
        << launchers->operation().error.value_or("");
    ASSERT_FALSE(library->requests().error) << *library->requests().error;
    ASSERT_EQ(library->requests().requests.size(), 1u);
    EXPECT_TRUE(library->requests().requests[0].isPending());
    EXPECT_EQ(library->requests().requests[0].sourceID, offer.id);

    // The launcher got the address and downloads: the request stays pending meanwhile.
    ASSERT_TRUE(until(60, [&] {
        const auto observation = seenEpic(downloadApp);
        return observation && observation->downloading && !observation->installed;
    })) << "the download was never seen:\n"
        << clientLog();
    EXPECT_TRUE(library->requests().requests[0].isPending());
    EXPECT_NE(clientLog().find("com.epicgames.launcher://apps/standin%3Acat0001%3A" + std::string(downloadApp) +
                               "?action=installer"),
              std::string::npos)
        << clientLog();

    // Installed: a later refresh completes the request, and the history on disk says so.
    ASSERT_TRUE(until(90, [&] {
        const auto observation = seenEpic(downloadApp);
        return observation && observation->installed && library->requests().requests[0].completedAt.has_value();
    })) << clientLog();
    EXPECT_FALSE(library->requests().requests[0].error);
    EXPECT_TRUE(until(10, [&] {
        const auto stored = decodeGameDownloadRequests(kw::test::slurp(root / "LibraryTest/downloads.json"));
        return stored && stored->size() == 1 && stored->at(0).completedAt.has_value();
    }));

    EXPECT_TRUE(stopped()) << "a Wine process of the environment is left";
}

TEST_F(UnifiedLibraryEpicWineTests, PlayStartsALauncherGameAndTheStopLeavesNoWineProcess) {
    // The game as the library lists it: a game of the environment's library.
    const auto& installed = launchers->library().installedGames;
    ASSERT_TRUE(installed.contains(entry.id));
    ASSERT_EQ(installed.at(entry.id).size(), 1u);
    LibraryOffer offer;
    offer.id = "local:" + entry.id + ":" + solo.id;
    offer.kind = LauncherKind::epic;
    offer.title = solo.name;
    offer.launcherID = entry.id;
    offer.gameID = solo.id;
    offer.owned = true;

    const fs::path record = bottle.driveC() / "Games/Solo/game-record.txt";
    library->play(offer, *state, *launchers);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    EXPECT_FALSE(launchers->operation().error) << *launchers->operation().error;
    EXPECT_FALSE(library->requests().error);
    ASSERT_TRUE(until(60, [&] { return fs::exists(record); })) << "the game did not start";
    EXPECT_NE(kw::test::slurp(record).find("--run-ms 120000"), std::string::npos) << kw::test::slurp(record);
    // Still running (it runs two minutes), so the environment is in use until it is stopped.
    ASSERT_TRUE(until(60, [&] {
        if (!launchers->library().libraryRefreshing) launchers->refresh();
        return launchers->library().running.contains(entry.id);
    }));
    EXPECT_TRUE(LauncherUninstallActivity::isActive(bottle));

    EXPECT_TRUE(stopped()) << "a Wine process of the environment is left";
}

}  // namespace
}  // namespace kw::app::test

// The unified library screen end to end in Debian's Wine, driven by accessible names, with the
// stand-in Steam client: an install from a game's detail pane goes to the running client, its
// downloads row follows the request to "Installed", a game plays from its pane, and the Steam
// card's stop, confirmed, leaves nothing of the bottle running. Then the same road with the
// stand-in Epic client in an Epic environment: an account game's install continues in Epic Games,
// and the environment's card stops it all.

#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/UntilWhileRunning.hpp"
#include "App/UnifiedLibraryModel/UnifiedLibraryWineSupport.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "Services/LaunchServices.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"
#include "UnifiedLibrary/GameInstallSheet.hpp"
#include "UnifiedLibrary/LauncherInspector.hpp"
#include "UnifiedLibrary/LibraryDownloadsView.hpp"
#include "UnifiedLibrary/LibraryGameDetail.hpp"
#include "UnifiedLibrary/LibraryGameGrid.hpp"
#include "UnifiedLibrary/UnifiedLibraryView.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <QApplication>
#include <QComboBox>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

// Ends the stand-in game this test started in `prefix` (found by its command line and its
// WINEPREFIX), by process id: Steam refuses to stop while a game of its bottle runs.
void endStandInGame(const fs::path& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = kw::test::slurp(entry.path() / "cmdline");
        if (command.find("game.exe") == std::string::npos) continue;
        std::string environment = kw::test::slurp(entry.path() / "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (environment.find(wanted + "\n") == std::string::npos) continue;
        ::kill(std::stoi(name), SIGKILL);
    }
}

// Debian's Wine, and a catalogue that knows the game the client will download.
class ScreenLaunchServices : public DebianLaunchServices {
public:
    CompatProfileList allProfiles() override {
        auto profiles = CoreLaunchServices::allProfiles().entries();
        profiles.push_back(std::make_shared<const CompatProfile>(profileNamed(4000002, "Downloaded Game")));
        return CompatProfileList(std::move(profiles));
    }
};

// Drives the screen as a user would: the executors and Qt's events run while real processes take
// their time.
class UnifiedLibraryScreenDriver : public WidgetApplicationFirst, public AppStateFixture {
protected:
    bool until(double seconds, const std::function<bool()>& condition) {
        return untilWhileRunning(
            gui, seconds,
            [this] {
                advanceClock();
                drain();
                QApplication::processEvents();
            },
            condition, std::chrono::milliseconds(100));
    }
    // The manual executors' clocks follow the wall clock, so the screen's refresh loop runs.
    void advanceClock() {
        const auto now = std::chrono::steady_clock::now();
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAdvance);
        if (step.count() <= 0) return;
        gui.advance(step);
        worker.advance(step);
        lastAdvance = now;
    }
    std::string transcript() const {
        std::string text;
        for (const auto& line : state->activityLog()) text += line + "\n";
        return text;
    }
    // Opens the game titled `title` from the grid (all games), as Return on its tile does.
    bool openGame(const QString& title) {
        screen->filterPicker()->setCurrentIndex(2);
        return until(30, [&] {
            LibraryGameGrid* grid = screen->grid();
            for (int row = 0; row < grid->model()->rowCount(); ++row) {
                const QModelIndex index = grid->model()->index(row, 0);
                if (index.data(Qt::AccessibleTextRole).toString() != "Details for " + title) continue;
                grid->setFocus();
                grid->setCurrentIndex(index);
                QTest::keyClick(grid, Qt::Key_Return);
                return screen->content() == UnifiedLibraryView::Content::detail;
            }
            return false;
        });
    }

    std::chrono::steady_clock::time_point lastAdvance = std::chrono::steady_clock::now();
    ArtworkFetch noNetwork = [](const std::string&, long) { return std::optional<ArtworkResponse>(); };
    GameArtworkStore covers{GameArtworkStore::Dependencies{gui, worker, noNetwork, ArtworkAddresses{},
                                                           [] { return std::filesystem::path("/nonexistent"); }}};
    LibraryLandscapeArtwork landscapes{LibraryLandscapeArtwork::Dependencies{gui, worker, noNetwork, ArtworkAddresses{}}};
    std::unique_ptr<UnifiedLibraryView> screen;
};

class UnifiedLibraryScreenWine : public UnifiedLibraryScreenDriver {
protected:
    void SetUp() override {
        if (!standInSteamAvailable()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        main = mainBottleWithDownloadableGame(root.path(), server);
    }

    void TearDown() override {
        screen.reset();
        if (main.prefix.empty()) return;
        kw::test::WinePrefix::killServer(main.prefix);
    }

    Bottle main;
    kw::test::HttpsServer server;
};

TEST_F(UnifiedLibraryScreenWine, InstallFollowPlayAndStopSteamFromTheScreen) {
    AppState& app = make(std::make_shared<ScreenLaunchServices>(), nullptr, nullptr,
                         std::make_shared<DebianSteamLaunchServices>(signInHelpers));
    drain();
    ASSERT_TRUE(app.steam().isSteamInstalled);
    LauncherModel launchers({gui, worker, std::make_shared<FakeLauncherServices>(), defaults});
    launchers.editLibraryForTesting([](LauncherLibrary& library) { library.hasLoaded = true; });
    UnifiedLibraryModel library({gui, worker, UnifiedLibraryServices::standard(), {}});
    UnifiedLibraryView::Environment environment{app, launchers, library, defaults};
    environment.landscapes = &landscapes;
    environment.covers = &covers;
    screen = std::make_unique<UnifiedLibraryView>(std::move(environment));
    screen->resize(1180, 800);
    screen->show();

    // The Steam card starts the client.
    ASSERT_TRUE(until(30, [&] {
        LauncherInspectorCard* card = screen->inspector()->card("steam");
        return card && card->playButton()->accessibleName() == "Play Steam";
    }));
    screen->inspector()->card("steam")->playButton()->click();
    ASSERT_TRUE(until(180, [&] {
        app.pollSteamNow();
        return !app.launch().isLaunching && app.steam().isSteamRunning && app.steam().steamLoggedIn;
    })) << transcript();
    ASSERT_FALSE(app.launch().launchError) << *app.launch().launchError << "\n" << transcript();

    // "Install…" in the game's pane, then "Continue in Steam". The client holds the download
    // before its first manifest until the test lets it on.
    const fs::path hold = SteamInstaller::steamDirectory(main) / "standin-install-hold.txt";
    std::ofstream(hold) << "0";
    ASSERT_TRUE(openGame("Downloaded Game"));
    QAbstractButton* install = screen->detailPane()->primaryButton();
    ASSERT_EQ(install->text(), QString::fromUtf8("Install\u2026"));
    install->click();
    ASSERT_TRUE(until(10, [&] { return screen->installSheet() != nullptr; }));
    auto* sheet = qobject_cast<GameInstallSheet*>(screen->installSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->confirmButton()->text(), "Continue in Steam");
    sheet->confirmButton()->click();
    ASSERT_TRUE(until(10, [&] { return screen->downloads() && !screen->installSheet(); }));

    // The row: waiting while the client has the request and has begun nothing, installing with
    // bytes once its manifest says so, then installed. The client takes each step only once the
    // row has been seen at the one before, so no step passes between two looks.
    QStringList statuses;
    const auto row = [&]() -> LibraryDownloadsView::Row* {
        for (LibraryDownloadsView::Row* r : screen->downloadsPane()->rows()) {
            if (r->title() == "Downloaded Game") return r;
        }
        return nullptr;
    };
    const auto follow = [&](const QString& wanted) {
        return until(240, [&] {
            LibraryDownloadsView::Row* r = row();
            if (!r) return false;
            if (statuses.isEmpty() || statuses.back() != r->status()) statuses.push_back(r->status());
            return r->status() == wanted;
        });
    };
    ASSERT_TRUE(follow("Waiting for Steam")) << statuses.join(" | ").toStdString();
    ASSERT_TRUE(until(60, [&] {
        return kw::test::slurp(SteamInstaller::steamDirectory(main) / "standin-requests.txt")
                   .find("steam://install/4000002") != std::string::npos;
    }));
    bool refreshed = false;
    library.refresh(launchers.library().entries, [&] { refreshed = true; });
    ASSERT_TRUE(until(30, [&] { return refreshed; }));
    ASSERT_NE(row(), nullptr);
    EXPECT_EQ(row()->status(), "Waiting for Steam");

    std::ofstream(hold) << "1";
    ASSERT_TRUE(follow("Installing in Steam")) << statuses.join(" | ").toStdString();
    EXPECT_FALSE(row()->bytes().isEmpty());
    fs::remove(hold);
    ASSERT_TRUE(follow("Installed")) << statuses.join(" | ").toStdString();
    EXPECT_EQ(statuses.join(" | ").toStdString(), "Waiting for Steam | Installing in Steam | Installed");

    // "View game" opens its pane; the installed stand-in game plays from its own.
    ASSERT_NE(row()->openButton(), nullptr);
    EXPECT_EQ(row()->openButton()->text(), "View game");
    row()->openButton()->click();
    ASSERT_TRUE(until(10, [&] { return screen->content() == UnifiedLibraryView::Content::detail; }));
    EXPECT_EQ(screen->selectedGame()->title, "Downloaded Game");
    screen->back();
    ASSERT_TRUE(openGame("Stand In Game"));
    ASSERT_EQ(screen->detailPane()->primaryButton()->text(), "Play");
    screen->detailPane()->primaryButton()->click();
    ASSERT_TRUE(until(240, [&] { return !app.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(app.launch().launchError) << *app.launch().launchError << "\n" << transcript();
    EXPECT_TRUE(until(60, [&] {
        return kw::test::slurp(SteamInstaller::steamDirectory(main) / "logs/gameprocess_log.txt").find("4000001") !=
               std::string::npos;
    }));

    // The Steam card's stop goes through its confirmation and leaves no Wine process of the bottle
    // (once the game has ended: Steam is never stopped under a running game).
    endStandInGame(main.prefix);
    LauncherInspectorCard* steamCard = screen->inspector()->card("steam");
    ASSERT_TRUE(until(30, [&] { return steamCard->playButton()->isEnabled() && steamCard->values().running; }));
    steamCard->playButton()->click();
    ASSERT_TRUE(until(10, [&] { return steamCard->stopConfirmation() != nullptr; }));
    EXPECT_TRUE(app.steam().isSteamRunning);
    steamCard->stopConfirmation()->actionButton()->click();
    EXPECT_TRUE(until(180, [&] {
        app.pollSteamNow();
        return !app.steam().isStoppingSteam && !app.steam().isSteamRunning;
    })) << transcript();
    EXPECT_TRUE(until(60, [&] { return !SteamLauncher::bottleHasWineActivity(main); }));
}

// An Epic environment with the stand-in client, and a connected account whose library holds the
// game the client downloads; the launcher model runs on its own pool as the application's does.
class UnifiedLibraryScreenEpicWine : public UnifiedLibraryScreenDriver {
protected:
    void SetUp() override {
        if (!standInEpicAvailable()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        pool.setMaxThreadCount(4);
        // The download stays incomplete across a few of the screen's refreshes, so its row is seen
        // installing.
        environment.emplace(root.path(), 12000);
        epic->connector = true;
        epic->libraryHook = [](bool) { return std::vector<EpicNativeGame>{{downloadApp, "Downloaded Epic Game"}}; };
    }
    void TearDown() override {
        screen.reset();
        library.reset();
        launchers.reset();
        pool.waitForDone(120'000);
        if (environment && !environment->bottle.prefix.empty())
            kw::test::WinePrefix::killServer(environment->bottle.prefix);
    }

    std::optional<EpicStandInEnvironment> environment;
    QObject timers;
    QThreadPool pool;
    PoolExecutor pooled{&timers, pool};
    std::unique_ptr<LauncherModel> launchers;
    std::unique_ptr<UnifiedLibraryModel> library;
};

TEST_F(UnifiedLibraryScreenEpicWine, AnAccountGameContinuesInEpicGamesAndItsRowFollowsItToInstalled) {
    AppState& app = make();
    drain();
    app.refreshEpicNativeState(false);
    ASSERT_TRUE(until(30, [&] { return app.epic().isEpicConnected() && !app.epic().epicNativeGames.empty(); }));
    launchers = std::make_unique<LauncherModel>(
        LauncherModel::Dependencies{gui, pooled, environment->launcherServices, defaults});
    launchers->application = &app;
    auto services = std::make_shared<EpicLibraryServices>(environment->launcherServices, environment->runner);
    services->catalogue =
        std::vector<LibraryGameMetadata>{{downloadApp, "Downloaded Epic Game", "standin", "cat0001", {}, {}, {}}};
    library =
        std::make_unique<UnifiedLibraryModel>(UnifiedLibraryModel::Dependencies{gui, worker, services, {}});
    UnifiedLibraryView::Environment screenEnvironment{app, *launchers, *library, defaults};
    screenEnvironment.landscapes = &landscapes;
    screenEnvironment.covers = &covers;
    screen = std::make_unique<UnifiedLibraryView>(std::move(screenEnvironment));
    screen->resize(1180, 800);
    screen->show();
    launchers->refresh();
    ASSERT_TRUE(until(60, [&] { return launchers->library().hasLoaded && library->historyLoaded(); }));
    const LauncherEntry& entry = environment->entry;
    ASSERT_TRUE(launchers->library().installedIDs.contains(entry.id));

    // "Install…" in the account game's pane, then "Continue in Epic Games".
    ASSERT_TRUE(openGame("Downloaded Epic Game"));
    QAbstractButton* install = screen->detailPane()->primaryButton();
    ASSERT_EQ(install->accessibleName(), QString::fromUtf8("Install\u2026"));
    install->click();
    ASSERT_TRUE(until(10, [&] { return screen->installSheet() != nullptr; }));
    auto* sheet = qobject_cast<GameInstallSheet*>(screen->installSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->confirmButton()->accessibleName(), "Continue in Epic Games");
    sheet->confirmButton()->click();
    ASSERT_TRUE(until(10, [&] { return screen->downloads() && !screen->installSheet(); }));

    // The row: waiting for the launcher, installing in it while its record is incomplete, then
    // installed on a later refresh once the record is complete.
    QStringList statuses;
    const auto row = [&]() -> LibraryDownloadsView::Row* {
        for (LibraryDownloadsView::Row* r : screen->downloadsPane()->rows()) {
            if (r->title() == "Downloaded Epic Game") return r;
        }
        return nullptr;
    };
    const std::string clientLog = (environment->bottle.driveC() / "epic-launcher-log.txt").string();
    ASSERT_TRUE(until(240, [&] {
        LibraryDownloadsView::Row* r = row();
        if (!r) return false;
        if (statuses.isEmpty() || statuses.back() != r->status()) statuses.push_back(r->status());
        return r->status() == "Installed";
    })) << statuses.join(" | ").toStdString() << "\n"
        << library->requests().error.value_or("") << "\n"
        << kw::test::slurp(clientLog);
    EXPECT_EQ(statuses.front(), "Waiting for Epic Games") << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Installing in Epic Games")) << statuses.join(" | ").toStdString();
    EXPECT_NE(kw::test::slurp(clientLog).find("com.epicgames.launcher://apps/standin%3Acat0001%3A" +
                                               std::string(downloadApp) + "?action=installer"),
              std::string::npos)
        << kw::test::slurp(clientLog);
    EXPECT_FALSE(library->requests().error) << *library->requests().error;

    // "View game" leaves the downloads for the game's pane, beside the inspector; the environment's
    // card stops the client through its confirmation, and nothing of its bottle runs afterwards.
    ASSERT_NE(row()->openButton(), nullptr);
    EXPECT_EQ(row()->openButton()->accessibleName(), "View game");
    row()->openButton()->click();
    ASSERT_TRUE(until(10, [&] { return screen->content() == UnifiedLibraryView::Content::detail; }));
    EXPECT_EQ(screen->selectedGame()->title, "Downloaded Epic Game");
    ASSERT_TRUE(until(60, [&] {
        if (!launchers->library().libraryRefreshing) launchers->refresh();
        LauncherInspectorCard* card = screen->inspector()->card(entry.id);
        return card && card->values().running && card->playButton()->isEnabled();
    })) << "the card never showed the running client:\n" << kw::test::slurp(clientLog);
    LauncherInspectorCard* card = screen->inspector()->card(entry.id);
    card->playButton()->click();
    ASSERT_TRUE(until(10, [&] { return card->stopConfirmation() != nullptr; }));
    card->stopConfirmation()->actionButton()->click();
    EXPECT_TRUE(until(120, [&] { return !launchers->operation().busy && launchers->operation().stoppingIDs.empty(); }));
    EXPECT_FALSE(launchers->operation().error) << *launchers->operation().error;
    EXPECT_TRUE(WineProcess(debianRuntime(), environment->bottle).waitForWineserver(60));
    EXPECT_TRUE(until(60, [&] {
        if (!launchers->library().libraryRefreshing) launchers->refresh();
        return !launchers->library().running.contains(entry.id);
    }));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(environment->bottle));
}

}  // namespace
}  // namespace kw::app::test

// A Steam title's settings sheet over the real application state and core on Debian's Wine as the
// verified runtime: the synchronisation probe answers, DXVK and MoltenVK install from the local
// HTTPS server while the window keeps turning its event loop, and the override reaches the
// defaults byte for byte. And a launcher's game in a Steam environment's bottle: the launcher
// names no executable, the one chosen inside drive_c is recorded and opens the sheet, a change is
// written into the bottle and read back, and a link in the record's place is refused.

#include "App/AppTesting.hpp"
#include "App/GameSettings/SettingsFixture.hpp"
#include "App/State/FakeServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
#include "GameSettings/ManagedGameSettingsSheet.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "LauncherOperations/LauncherLaunch.hpp"
#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Services/GraphicsServices.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TarWriter.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

WineRuntime debianSettingsRuntime() { return kw::test::DebianWineRuntime::shared().runtime(); }

// Runs the event loop until `done` holds; false when `seconds` pass first (a hang fails, no
// duration is asserted).
bool turnUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class GameSettingsWineTests : public AppStateFixture {
protected:
    // Widgets need the full application before the fixture would make a core one.
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is missing");
    }
};

TEST_F(GameSettingsWineTests, ASteamTitleOnDebianWine) {
    const WineRuntime runtime = debianSettingsRuntime();
    launch->located = runtime;
    launch->candidates = {runtime};
    launch->recorded = runtime;
    launch->select = [runtime](RuntimePreference) { return runtime; };

    // DXVK and MoltenVK from the local server, in slow bodies so that each install takes a while.
    kw::test::HttpsServer server;
    kw::test::ScopedSharedTransport trust{server.transport()};
    kw::test::ScopedComponentTable table;
    // Noise, so that the compressed archive stays as long as the filler.
    std::string filler(512 * 1024, '\0');
    std::mt19937 noise(7);
    for (auto& byte : filler) byte = static_cast<char>(noise() & 0xff);
    const std::vector<std::pair<GraphicsComponentID, std::string>> components{
        {GraphicsComponentID::dxvk, "dxvk"}, {GraphicsComponentID::moltenVK, "moltenvk"}};
    for (const auto& [id, name] : components) {
        const std::string archive = kw::test::TarWriter()
                                        .folder("pkg/")
                                        .file("pkg/" + name + ".dll", name + " payload")
                                        .file("pkg/filler.bin", filler)
                                        .compressed("gzip");
        kw::test::HttpsServer::Response slow;
        slow.body = archive;
        slow.pauseBetweenPiecesMs = 15;
        server.route("/" + name + ".tar.gz", slow);
        table.pin(id, archive, GraphicsComponentArchiveFormat::tarGzip, server.url("/" + name + ".tar.gz"),
                  {"pkg/" + name + ".dll"});
    }

    QObject context;
    GuiExecutor guiExecutor(&context);
    QThreadPool pool;
    PoolExecutor workerExecutor(&context, pool);
    AppState::Services services;
    services.launch = launch;
    services.setup = setup;
    services.graphics = std::make_shared<CoreGraphicsServices>();
    services.epic = epic;
    services.host = host;
    services.workspace = workspace;
    services.defaults = defaults;
    services.profileCache = std::make_shared<DiscoveredProfileCache>();
    services.steamLaunch = steamLaunch;
    AppState live(services, guiExecutor, workerExecutor, keyboard);

    CompatibilityUserOverride saved;
    saved.syncMode = SyncMode::mSync;
    live.setCompatibilityOverride(saved, 620);

    CompatProfile profile;
    profile.steamAppID = 620;
    profile.title = "Portal 2";
    profile.graphicsBackend = "dxmt";
    std::unique_ptr<GameCompatibilitySettingsView> view(GameCompatibilitySettingsView::forSteamTitle(live, profile, nullptr));
    view->show();
    auto& model = view->model();

    // The probe's answer for Debian's Wine: neither MSync nor ESync, and the saved MSync explained.
    ASSERT_TRUE(turnUntil([&] { return model.currentSynchronizationSupport().has_value(); }, 120));
    EXPECT_EQ(model.synchronizationRuntimeID(),
              "Wine\n" + runtime.binDirectory.string() + "\n" + runtime.wineBinary.string());
    EXPECT_FALSE(model.isSyncSelectable(SyncMode::mSync));
    EXPECT_FALSE(model.isSyncSelectable(SyncMode::eSync));
    EXPECT_EQ(model.syncAvailabilityNote(),
              QStringLiteral("MSync is saved for this game, but is unavailable in this runtime. Choose Automatic, "
                             "Standard, or another verified runtime."));
    EXPECT_FALSE(model.chooseSyncMode(SyncMode::mSync));

    // Install each component from its row while the window keeps turning.
    model.setSelectedSection(GameSettingsViewModel::Section::graphics);
    // Named, not bound: the lambdas below use them, and clang before 16 cannot capture a binding.
    for (const auto& component : components) {
        const auto& id = component.first;
        const auto& name = component.second;
        SCOPED_TRACE(name);
        QApplication::processEvents();
        QAbstractButton* install = nullptr;
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (button->accessibleName() == "Install " + QString::fromStdString(name) && button->isVisibleTo(view.get()))
                install = button;
        ASSERT_TRUE(install);
        int ticks = 0;
        int ticksWhileInstalling = 0;
        bool sawProgress = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            if (live.components().installing == id) {
                ++ticksWhileInstalling;
                if (model.componentProgress(id)) sawProgress = true;
            }
        });
        tick.start(5);
        install->click();
        ASSERT_TRUE(turnUntil([&] { return !live.components().installing && model.componentStatus(id).isInstalled(); }, 180))
            << live.components().installError.value_or("");
        tick.stop();
        EXPECT_GT(ticksWhileInstalling, 1); // the GUI thread went on while the download ran
        EXPECT_TRUE(sawProgress);
        EXPECT_EQ(model.componentStatusLabel(id),
                  QString::fromUtf8("Verified \u00b7 ") +
                      QString::fromStdString(GraphicsComponentStore::manifest(id).version));
    }
    EXPECT_FALSE(model.componentInstallError());

    // A change goes to the defaults as the override document, byte for byte.
    ASSERT_TRUE(model.chooseWindowsVersion(WindowsVersion::windows11));
    EXPECT_EQ(defaults->data(CompatibilityPreferences::overridesKey),
              std::optional<std::string>(R"({"620":{"sync_mode":"msync","windows_version":"win11"}})"));
    view.reset();
    pool.waitForDone();
    QApplication::processEvents();
}

fs::path settingsFixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

class ManagedGameSettingsWineTests : public settingstest::SettingsFixture {
protected:
    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(settingsFixturePath("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        workspace = std::make_unique<LauncherWorkspace>(
            LauncherWorkspace::Configuration{support.path(), {}, {}, std::nullopt, std::make_shared<kw::test::DebianEngine>(), {}});
        workspace->initialize();
        LauncherEntry record(launcherID, "Steam", LauncherKind::steam);
        record.executable = "Program Files (x86)/Steam/steam.exe";
        workspace->save(record);
        entry = workspace->entry(launcherID);
        bottle = kw::test::WinePrefix::makePrivate(workspace->bottle(entry).prefix, workspace->bottle(entry).name);
        // The environment's engine, bound as its first preparation would.
        BottleManager(debianSettingsRuntime()).bindRuntime(debianSettingsRuntime(), bottle);
        const fs::path steam = bottle.driveC() / "Program Files (x86)/Steam";
        fs::create_directories(steam / "steamapps/common/Stand In Game/bin");
        fs::copy_file(settingsFixturePath("game.exe"), steam / "steam.exe");
        fs::copy_file(settingsFixturePath("game.exe"), steam / "steamapps/common/Stand In Game/bin/game.exe");
        // Steam knows the game's folder, not its executable.
        std::ofstream(steam / "steamapps/appmanifest_570.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
               "\t\"installdir\"\t\t\"Stand In Game\"\n}\n";

        settingsServices.operations = &operations;
        settingsServices.automaticStack = [](const LauncherEntry& e) { return LauncherGraphicsSettings::automaticStack(e); };
        settingsServices.d3dMetalPublisherExecutables = [](const LauncherEntry& e, const Bottle& b) {
            return LauncherGraphicsSettings::d3dMetalPublisherExecutables(e, b);
        };
        checks = GameSettingsChecks::standard();
        checks.managedSave = [this](const CompatibilityUserOverride& override, const ManagedGameSettingsTarget& target) {
            ManagedGameSettings::save(override, target.game, target.entry, *workspace, settingsServices);
        };
        checks.managedResolve = [this](const ManagedGameSettingsContext& context, const CompatibilityUserOverride& o) {
            return ManagedGameSettings::resolve(context, o, settingsServices);
        };
        launchers.entry = [this](const std::string& id) { return workspace->entry(id); };
        launchers.scanInstalledGames = [this](const LauncherEntry& e) { return kw::scanInstalledGames(*workspace, e, {}); };
        launchers.bottle = [this](const LauncherEntry& e) { return workspace->bottle(e); };
        launchers.addGame = [this](const std::string& id, const std::string& name, const std::string& executable) {
            return workspace->addGame(id, name, executable);
        };
        launchers.context = [this](const LauncherGame& game, const LauncherEntry& e, const Bottle& b) {
            return ManagedGameSettings::context(game, e, b, *workspace, settingsServices);
        };
        launchers.gameLocation = [this](const LauncherGame& game, const LauncherEntry& e,
                                        std::function<void(std::optional<fs::path>)> done) {
            done(launcherGameLocation(*workspace, game, e));
        };
        launchers.refresh = [](std::function<void()> done) { done(); };
        launchers.chooseExecutable = [this](const QString&, const fs::path& start, FileAnswer answer) {
            starts.push_back(start);
            answer(bottle.driveC() / "Program Files (x86)/Steam/steamapps/common/Stand In Game/bin/game.exe");
        };
    }
    void TearDown() override {
        if (workspace) kw::test::WinePrefix::killServer(bottle.prefix);
    }

    const std::string launcherID = "5D2C8E61-3F4A-4B7C-9E1D-2A6B8C0F4E13";
    kw::test::TempSupportRoot support{"managed-settings-wine"};
    std::unique_ptr<LauncherWorkspace> workspace;
    LauncherEntry entry;
    Bottle bottle;
    LauncherGameWorkspaceOperations operations;
    ManagedGameSettingsServices settingsServices;
    ManagedGameSettingsLaunchers launchers;
    std::vector<fs::path> starts;
};

TEST_F(ManagedGameSettingsWineTests, AGameWithoutExecutableIsRecordedThenSavedIntoItsBottle) {
    const auto snapshot = kw::scanInstalledGames(*workspace, entry, {});
    ASSERT_EQ(snapshot.games.size(), 1u);
    ASSERT_TRUE(snapshot.games[0].opensInLauncher);
    LauncherGameSettings selection;
    selection.entry = entry;
    selection.game = snapshot.games[0];

    ManagedGameSettingsSheet sheet(Executors{gui, worker}, selection, launchers,
                                   [this](ManagedGameSettingsTarget target, QWidget* parent) {
                                       return new GameCompatibilitySettingsView(Executors{gui, worker}, app, checks,
                                                                                target.context.profile, std::move(target),
                                                                                {}, parent);
                                   });
    sheet.show();
    drain();
    ASSERT_TRUE(sheet.needsExecutable()) << sheet.error().value_or(QString()).toStdString();
    sheet.chooseExecutable();
    drain();
    ASSERT_TRUE(sheet.target()) << sheet.error().value_or(QString()).toStdString();
    EXPECT_EQ(starts.at(0), bottle.driveC() / "Program Files (x86)/Steam/steamapps/common/Stand In Game");
    EXPECT_EQ(sheet.target()->game.executable, "Program Files (x86)/Steam/steamapps/common/Stand In Game/bin/game.exe");
    EXPECT_EQ(workspace->entry(launcherID).games->size(), 1u);
    ASSERT_TRUE(sheet.settings());
    QApplication::processEvents();
    auto& model = sheet.settings()->model();

    // A change is written into the bottle and read back by a fresh context.
    ASSERT_TRUE(model.chooseWindowsVersion(WindowsVersion::windows11));
    EXPECT_TRUE(model.saving());
    drain();
    EXPECT_FALSE(model.saving());
    ASSERT_FALSE(model.saveError()) << model.saveError()->toStdString();
    const auto target = *sheet.target();
    EXPECT_EQ(ManagedGameSettings::context(target.game, workspace->entry(launcherID), bottle, *workspace, settingsServices)
                  .override.windowsVersion,
              WindowsVersion::windows11);

    // A link in the record's place: the save is refused, the draft stays.
    const fs::path record = ManagedGameSettings::location(target.game, target.entry, bottle);
    ASSERT_TRUE(fs::exists(record));
    const fs::path elsewhere = support.path() / "elsewhere.json";
    fs::copy_file(record, elsewhere);
    fs::remove(record);
    fs::create_symlink(elsewhere, record);
    ASSERT_TRUE(model.chooseWindowsVersion(WindowsVersion::windows7));
    drain();
    ASSERT_TRUE(model.saveError());
    EXPECT_EQ(model.footerStatus(), QStringLiteral("Changes could not be saved"));
    EXPECT_EQ(model.draft().windowsVersion, WindowsVersion::windows11);
    EXPECT_EQ(model.effectiveScheme().windowsVersion, WindowsVersion::windows11);
    EXPECT_TRUE(fs::is_symlink(record));
}

// Each stack a launcher game may choose, on the engine its environment is bound to (Debian's Wine,
// no graphics component installed): the settings sheet offers exactly what Play accepts, and where
// Play refuses, the sheet's note is the sentence Play gives. Play with WineD3D, last, starts the game.
TEST_F(ManagedGameSettingsWineTests, ThePickerOffersWhatPlayAccepts) {
    // What the installation did besides binding the engine: the user folders kept inside the bottle.
    workspace->isolateUserFolders(bottle);
    const LauncherGame game = workspace->addGame(
        launcherID, "Stand In Game", "Program Files (x86)/Steam/steamapps/common/Stand In Game/bin/game.exe");
    const fs::path record = bottle.driveC() / "Program Files (x86)/Steam/steamapps/common/Stand In Game/bin/game-record.txt";
    std::vector<GraphicsStack> stacks;
    for (const auto stack : gameSelectableGraphicsStacks())
        if (stack != GraphicsStack::wineD3D) stacks.push_back(stack);
    stacks.push_back(GraphicsStack::wineD3D);
    for (const auto stack : stacks) {
        SCOPED_TRACE(toString(stack));
        // The choice as the sheet stores it (a save checks what the picker already refused).
        CompatibilityUserOverride chosen;
        chosen.graphicsStack = stack;
        chosen.runtime = RuntimePreference::managed;
        nlohmann::json stored = {{"version", 1}, {"launcherID", launcherID}, {"gameID", game.id}};
        stored["settings"] = chosen;
        const fs::path file = ManagedGameSettings::location(game, entry, bottle);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << stored.dump();

        const auto context = ManagedGameSettings::context(game, entry, bottle, *workspace, settingsServices);
        ASSERT_EQ(context.override.graphicsStack, stack);
        GameSettingsViewModel sheet(Executors{gui, worker}, app, checks, context.profile,
                                    ManagedGameSettingsTarget{context.game, context.entry, context});
        sheet.present();
        drain();
        ASSERT_TRUE(sheet.currentRendererSupport());
        const bool offered = sheet.isGraphicsStackSelectable(stack);
        const auto note = sheet.graphicsStackAvailabilityNote();

        fs::remove(record);
        std::optional<std::string> refusal;
        try {
            const RunningProcess played = kw::launchGame(*workspace, game.id, launcherID);
            EXPECT_EQ(played.waitFor(120), std::optional<int32_t>(0));
        } catch (const std::exception& error) {
            refusal = error.what();
        }
        EXPECT_EQ(offered, !refusal) << (refusal ? *refusal : std::string("Play accepted it")) << "\n"
                                     << sheet.graphicsStackOptionLabel(stack).toStdString();
        if (refusal) {
            ASSERT_TRUE(note) << *refusal;
            EXPECT_NE(refusal->find(note->toStdString()), std::string::npos) << *refusal << "\n" << note->toStdString();
        } else {
            EXPECT_FALSE(note) << note->toStdString();
            EXPECT_TRUE(fs::exists(record)) << "the game never ran";
        }
    }
}

}  // namespace
}  // namespace kw::app::test

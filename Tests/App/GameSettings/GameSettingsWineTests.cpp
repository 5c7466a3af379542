// A Steam title's settings sheet over the real application state and core on Debian's Wine as the
// verified runtime: the synchronisation probe answers, DXVK and MoltenVK install from the local
// HTTPS server while the window keeps turning its event loop, and the override reaches the
// defaults byte for byte.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"

#include "Compatibility/CompatibilityPreferences.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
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
    std::string filler(512 * 1024, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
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
    for (const auto& [id, name] : components) {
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
        EXPECT_TRUE(turnUntil([&] { return live.components().installing == id; }, 30));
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

}  // namespace
}  // namespace kw::app::test

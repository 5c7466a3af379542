// The launcher screens by clicks over the real workspace on Debian's Wine: a launcher is added
// from the rail, its signed stand-in installer downloaded and run from "Manage launcher", its
// client launched from the header and shown running; a game of its environment is added through
// the add-game sheet (a link out of drive_c is refused first) and played from its tile, which
// spins until the start is confirmed; its health is checked from "Manage launcher"; the client is
// stopped after the confirmation, the graphics components its stack needs are repaired from the
// local server, and the environment is uninstalled into a Trash of the test's own, whereupon its
// row leaves the rail. Controls are found by their accessible names. The model's worker is a real
// thread pool; the GUI executor is run by the test. No Wine process of the bottle is left at the end.

#include "App/AppTesting.hpp"
#include "App/LauncherManagement/LauncherWineServices.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/UntilWhileRunning.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "LauncherRail/LauncherSidebar.hpp"
#include "LauncherRail/SelectedLauncherHeader.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/MainView.hpp"
#include "Settings/AddManagedGameSheet.hpp"
#include "Settings/LauncherHealthSheet.hpp"
#include "Settings/LauncherUninstallSheet.hpp"
#include "Settings/ManagedGameLibrary.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Support/ComponentFixtures.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TarWriter.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

namespace fs = std::filesystem;

// The widget application is made before the fixture's core application would be.
struct ScreensWidgetsFirst {
    ScreensWidgetsFirst() { application(); }
};

// A visible widget of `root` with this accessible name, or null.
template <class W = QWidget>
W* screenNamed(QWidget* root, const QString& name) {
    for (W* widget : root->findChildren<W*>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root)) return widget;
    }
    return nullptr;
}

QAction* screenMenuItem(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

QString screenEllipsized(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

class LauncherScreensWineTest : public ScreensWidgetsFirst, public AppStateFixture {
protected:
    static void SetUpTestSuite() { server_ = new kw::test::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available() || !kw::test::LauncherStandin::available() ||
            !fs::exists(windowsFixturePath("epic-standin.exe")) || !fs::exists(windowsFixturePath("game.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64, wixl or the Windows fixtures are missing");
        // The removal goes to a Trash of this test's own.
        if (const char* previous = std::getenv("XDG_DATA_HOME")) previousDataHome_ = previous;
        ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
        // Graphics components come from the local server, pinned to archives made here.
        trust_.emplace(server_->transport());
        for (const auto& [id, file] : {std::pair{GraphicsComponentID::dxvk, std::string("x64/d3d11.dll")},
                                       std::pair{GraphicsComponentID::moltenVK, std::string("lib/libMoltenVK.dylib")}}) {
            kw::test::TarWriter tar;
            tar.file(file, toString(id));
            const std::string archive = tar.compressed("gzip");
            const std::string path = "/components/" + toString(id) + ".tar.gz";
            server_->serve(path, archive);
            components_.pin(id, archive, GraphicsComponentArchiveFormat::tarGzip, server_->url(path), {file});
        }
        pool.setMaxThreadCount(4);
        services = wineLauncherServices(root.path(), *server_, {LauncherKind::gog},
                                        std::make_shared<WineClientRunner>(root.path()));
        launch->steamInstalled = true;
        make();
        state->pollSteamNow();
        pump();
        model = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, pooled, services, defaults});
        model->application = state.get();
    }
    void TearDown() override {
        view.reset();
        model.reset();
        pool.waitForDone(120'000);
        if (!bottle.prefix.empty()) kw::test::WinePrefix::killServer(bottle.prefix);
        if (previousDataHome_) {
            ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    // The application's own work and the widgets' events, until neither has more.
    void pump() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            drain();
        }
    }
    // Real processes take real time: run everything, look, wait, for at most `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        return untilWhileRunning(gui, seconds, [this] { pump(); }, condition, std::chrono::milliseconds(100));
    }
    // Reads the environments again until the condition holds.
    bool untilRead(double seconds, const std::function<bool()>& condition) {
        return until(seconds, [&] {
            if (condition()) return true;
            if (!model->library().libraryRefreshing) model->refresh();
            return false;
        });
    }
    bool idle() { return !model->operation().busy && model->operation().stoppingIDs.empty(); }

    template <class W>
    W* sheet() {
        const auto found = view->findChildren<W*>();
        for (W* candidate : found) {
            if (candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
    LauncherSidebar* rail() { return view->findChild<LauncherSidebar*>(); }
    SelectedLauncherHeader* header() {
        for (auto* candidate : view->findChildren<SelectedLauncherHeader*>()) {
            if (candidate->isVisibleTo(view.get())) return candidate;
        }
        return nullptr;
    }
    bool railNames(const QString& name) {
        for (LauncherRailRow* row : rail()->rows()) {
            if (row->accessibleName() == name) return true;
        }
        return false;
    }
    // The main view, then Add launcher → GOG GALAXY: its record is made, "Manage launcher" opens,
    // and its bottle is a copy of the shared prefix. Gives the sheet (null on a failure).
    LauncherDetailSheet* addGogFromTheRail() {
        model->refresh();
        EXPECT_TRUE(until(60, [&] { return model->library().hasLoaded; }));
        view = std::make_unique<MainView>(*state, *model, defaults);
        view->resize(1100, 760);
        view->show();
        pump();
        rail()->openPopover();
        if (!rail()->popover()) return nullptr;
        QAbstractButton* kind = nullptr;
        for (QAbstractButton* button : rail()->popover()->buttons()) {
            if (button->accessibleName() == QStringLiteral("GOG GALAXY")) kind = button;
        }
        if (!kind) return nullptr;
        kind->setFocus();
        QTest::keyClick(kind, Qt::Key_Return);
        if (!until(60, [&] { return sheet<LauncherDetailSheet>() && sheet<LauncherDetailSheet>()->detail(); }))
            return nullptr;
        LauncherDetailSheet* manage = sheet<LauncherDetailSheet>();
        bottle = services->workspace().bottle(manage->detail()->entry());
        fs::create_directories(bottle.prefix.parent_path());
        kw::test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        return manage;
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->accessibleName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        pump();
    }

    kw::test::TempDir dataHome{"launcher-screens-trash"};
    QObject timers;
    QThreadPool pool;
    PoolExecutor pooled{&timers, pool};
    std::shared_ptr<LauncherServices> services;
    std::unique_ptr<LauncherModel> model;
    std::unique_ptr<MainView> view;
    Bottle bottle;
    std::optional<std::string> previousDataHome_;
    std::optional<kw::test::ScopedSharedTransport> trust_;
    kw::test::ScopedComponentTable components_;
    static kw::test::HttpsServer* server_;
};

kw::test::HttpsServer* LauncherScreensWineTest::server_ = nullptr;

TEST_F(LauncherScreensWineTest, AddInstallLaunchPlayCheckStopAndUninstallByClicks) {
    // Add launcher → GOG GALAXY: its record is made and "Manage launcher" opens.
    LauncherDetailSheet* manage = addGogFromTheRail();
    ASSERT_NE(manage, nullptr);
    const LauncherEntry entry = manage->detail()->entry();
    EXPECT_EQ(entry.kind, LauncherKind::gog);

    // "Download & install": the strip shows the download and, once the environment exists, Stop….
    serveLauncherInstaller(*server_, LauncherKind::gog, kw::test::LauncherStandin::installer(LauncherKind::gog));
    bool sawDownloadBar = false;
    bool sawStop = false;
    QPointer<LauncherDetailSheet> watched = manage;
    auto watch = std::make_unique<QObject>();
    QObject::connect(model.get(), &LauncherModel::operationChanged, watch.get(), [&] {
        if (!watched) return;
        if (LauncherOperationStatus* strip = watched->statusStrip()) {
            if (QProgressBar* bar = strip->downloadBar(); bar && bar->accessibleName() == QStringLiteral("Installer download"))
                sawDownloadBar = true;
            if (QAbstractButton* stop = strip->stopButton(); stop && stop->text() == screenEllipsized("Stop")) sawStop = true;
        }
    });
    ASSERT_EQ(manage->detail()->primaryButton()->text(), QStringLiteral("Download & install"));
    click(manage->detail()->primaryButton());
    ASSERT_TRUE(until(600, [&] { return idle() && model->library().installedIDs.contains(entry.id); }))
        << model->operation().error.value_or(model->operation().progress);
    watch.reset();
    EXPECT_TRUE(sawDownloadBar);
    EXPECT_TRUE(sawStop);
    ASSERT_NE(manage->statusStrip(), nullptr);
    ASSERT_NE(manage->statusStrip()->noticeLabel(), nullptr);
    EXPECT_EQ(manage->statusStrip()->noticeLabel()->text(),
              QString::fromStdString(entry.name) + QStringLiteral(" is installed. You can launch it now."));
    click(manage->doneButton());
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() == nullptr; }));

    // The rail's row → the header's Launch: the client runs and the header says so.
    std::optional<LauncherEntry> installed;
    for (const LauncherEntry& listed : model->library().entries) {
        if (listed.id == entry.id) installed = listed;
    }
    ASSERT_TRUE(installed && installed->executable);
    const fs::path client = bottle.driveC() / *installed->executable;
    fs::create_directories(client.parent_path());
    fs::copy_file(windowsFixturePath("epic-standin.exe"), client, fs::copy_options::overwrite_existing);
    const QString rowName = QString::fromStdString(entry.name) + QStringLiteral(" library");
    LauncherRailRow* row = nullptr;
    for (LauncherRailRow* candidate : rail()->rows()) {
        if (candidate->accessibleName() == rowName) row = candidate;
    }
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    // The installer's Wine processes (its wineserver lingers a moment) count as running until they end.
    ASSERT_TRUE(untilRead(120, [&] { return !model->library().running.contains(entry.id); })) << wineProcessTable();
    ASSERT_TRUE(until(30, [&] { return header() && header()->primaryButton(); }));
    ASSERT_EQ(header()->primaryButton()->accessibleName(), QStringLiteral("Launch ") + QString::fromStdString(entry.name));
    click(header()->primaryButton());
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    ASSERT_FALSE(model->operation().error) << *model->operation().error;
    ASSERT_TRUE(untilRead(120, [&] { return model->library().running.contains(entry.id); })) << wineProcessTable();
    ASSERT_TRUE(until(30, [&] { return header()->runningLabel() && header()->runningLabel()->isVisibleTo(header()); }));
    EXPECT_EQ(header()->runningLabel()->text(), QStringLiteral("Running"));

    // "Add installed game": a game already in the environment is chosen, named and added.
    const fs::path game = bottle.driveC() / "Games/Solo/game.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(windowsFixturePath("game.exe"), game);
    // A link inside drive_c that leads out of it is refused, and nothing becomes addable.
    const fs::path outside = root.path() / "Elsewhere/game.exe";
    fs::create_directories(outside.parent_path());
    fs::copy_file(windowsFixturePath("game.exe"), outside);
    const fs::path linkOut = bottle.driveC() / "Games/Linked/game.exe";
    fs::create_directories(linkOut.parent_path());
    fs::create_symlink(outside, linkOut);
    fs::path chosen = linkOut;
    model->chooseFile = [&](const LauncherFilePanel&, std::function<void(std::optional<fs::path>)> answer) {
        gui.post([answer, chosen] { answer(chosen); });
    };
    click(view->toolbar()->addGameButton());
    ASSERT_TRUE(until(30, [&] { return sheet<AddManagedGameSheet>() != nullptr; }));
    AddManagedGameSheet* adding = sheet<AddManagedGameSheet>();
    click(screenNamed<QAbstractButton>(adding, QStringLiteral("Choose .exe…")));
    ASSERT_TRUE(until(60, [&] { return adding->executable().has_value() || !adding->errorText().isEmpty(); }));
    EXPECT_EQ(adding->errorText(), QStringLiteral("Choose a game from this launcher's Windows environment. Games from "
                                                  "another launcher belong in its own library."));
    EXPECT_FALSE(adding->executable());
    adding->nameField()->setText(QStringLiteral("Linked"));
    pump();
    EXPECT_FALSE(adding->addButton()->isEnabled());
    // Play refuses an environment with a link leading out of it: the link goes once refused.
    fs::remove(linkOut);

    chosen = game;
    click(screenNamed<QAbstractButton>(adding, QStringLiteral("Choose .exe…")));
    ASSERT_TRUE(until(60, [&] { return adding->executable().has_value(); }));
    ASSERT_TRUE(adding->errorText().isEmpty()) << adding->errorText().toStdString();
    EXPECT_EQ(*adding->executable(), "Games/Solo/game.exe");
    adding->nameField()->setText(QStringLiteral("Solo"));
    click(adding->addButton());
    ASSERT_TRUE(until(60, [&] { return !model->sheets().addingGameTo && sheet<AddManagedGameSheet>() == nullptr; }));

    // Its tile plays it: the launcher starts the game, which runs in the environment.
    const auto soloTile = [&]() -> std::optional<ManagedGameTile> {
        for (const ManagedGameTile& tile : view->launcherGames()->grid()->tiles())
            if (tile.title == QStringLiteral("Solo")) return tile;
        return std::nullopt;
    };
    ASSERT_TRUE(untilRead(120, [&] { return soloTile().has_value(); }));
    for (const ManagedGameTile& tile : view->launcherGames()->grid()->tiles())
        EXPECT_NE(tile.title, QStringLiteral("Linked"));
    EXPECT_FALSE(soloTile()->launching);
    // The spinner stands in the play control's place for as long as the start is unconfirmed.
    bool spinnerDroppedEarly = false;
    auto spinnerWatch = std::make_unique<QObject>();
    QObject::connect(model.get(), &LauncherModel::operationChanged, spinnerWatch.get(), [&] {
        const auto tile = soloTile();
        if (model->operation().busy && (!tile || !tile->launching)) spinnerDroppedEarly = true;
    });
    QTest::mouseClick(view->launcherGames()->grid(), Qt::LeftButton, {}, soloTile()->playRect.center());
    ASSERT_TRUE(soloTile() && soloTile()->launching);
    ASSERT_TRUE(until(300, [&] { return idle(); }));
    spinnerWatch.reset();
    EXPECT_FALSE(model->operation().error) << model->operation().error.value_or("");
    EXPECT_FALSE(spinnerDroppedEarly);
    EXPECT_FALSE(soloTile() && soloTile()->launching);
    EXPECT_TRUE(until(60, [&] { return fs::exists(bottle.driveC() / "Games/Solo/game-record.txt"); })) << wineProcessTable();

    // The client's graphics stack now needs components this installation has not fetched yet.
    LauncherEntry stacked = services->workspace().entry(entry.id);
    stacked.graphics = GraphicsStack::dxvk;
    services->workspace().save(stacked);
    const std::vector<GraphicsComponentID> missing{GraphicsComponentID::dxvk, GraphicsComponentID::moltenVK};

    // "Manage launcher" → Options → "Check environment…": the real health sheet, checked again.
    click(header()->settingsButton());
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() && sheet<LauncherDetailSheet>()->detail(); }));
    manage = sheet<LauncherDetailSheet>();
    QAction* check = screenMenuItem(manage->detail()->optionsMenu(), screenEllipsized("Check environment"));
    ASSERT_NE(check, nullptr);
    check->trigger();
    ASSERT_TRUE(until(120, [&] { return manage->healthSheet() != nullptr; }));
    auto* health = qobject_cast<LauncherHealthSheet*>(manage->healthSheet());
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->report().id, entry.id);
    EXPECT_EQ(health->report().repairableComponents(), missing);
    // The repair is offered, but not while the client runs.
    ASSERT_NE(screenNamed<QAbstractButton>(health, QStringLiteral("Repair graphics")), nullptr);
    EXPECT_FALSE(screenNamed<QAbstractButton>(health, QStringLiteral("Repair graphics"))->isEnabled());
    const auto firstCheck = health->report().checkedAt;
    click(screenNamed<QAbstractButton>(health, QStringLiteral("Check again")));
    ASSERT_TRUE(until(120, [&] {
        auto* shown = qobject_cast<LauncherHealthSheet*>(manage->healthSheet());
        return shown && !model->sheets().healthChecking && shown->report().checkedAt != firstCheck;
    }));
    health = qobject_cast<LauncherHealthSheet*>(manage->healthSheet());
    click(screenNamed<QAbstractButton>(health, QStringLiteral("Done")));
    ASSERT_TRUE(until(30, [&] { return manage->healthSheet() == nullptr && !model->sheets().healthReport; }));
    click(manage->doneButton());
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() == nullptr; }));

    // Stop… → confirm: the environment stops.
    ASSERT_EQ(header()->primaryButton()->text(), screenEllipsized("Stop"));
    click(header()->primaryButton());
    ASSERT_NE(header()->stopConfirmation(), nullptr);
    header()->stopConfirmation()->actionButton()->click();
    ASSERT_TRUE(until(120, [&] { return idle(); }));
    EXPECT_TRUE(WineProcess(kw::test::DebianWineRuntime::shared().runtime(), bottle).waitForWineserver(60));
    ASSERT_TRUE(untilRead(120, [&] { return model->library().running.empty(); })) << wineProcessTable();

    // Stopped, "Repair graphics" fetches the missing components from the server; the report passes.
    click(header()->settingsButton());
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() && sheet<LauncherDetailSheet>()->detail(); }));
    manage = sheet<LauncherDetailSheet>();
    check = screenMenuItem(manage->detail()->optionsMenu(), screenEllipsized("Check environment"));
    ASSERT_NE(check, nullptr);
    check->trigger();
    ASSERT_TRUE(until(120, [&] { return manage->healthSheet() != nullptr && !model->sheets().healthChecking; }));
    health = qobject_cast<LauncherHealthSheet*>(manage->healthSheet());
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->report().repairableComponents(), missing);
    click(screenNamed<QAbstractButton>(health, QStringLiteral("Repair graphics")));
    ASSERT_TRUE(until(300, [&] { return idle() && manage->healthSheet() != nullptr; }))
        << model->operation().error.value_or(model->operation().progress);
    EXPECT_FALSE(model->operation().error) << model->operation().error.value_or("");
    health = qobject_cast<LauncherHealthSheet*>(manage->healthSheet());
    ASSERT_NE(health, nullptr);
    EXPECT_TRUE(health->report().repairableComponents().empty());
    EXPECT_EQ(screenNamed<QAbstractButton>(health, QStringLiteral("Repair graphics")), nullptr);
    for (const GraphicsComponentID component : missing)
        EXPECT_TRUE(GraphicsComponentStore::status(component).isInstalled()) << toString(component);
    click(screenNamed<QAbstractButton>(health, QStringLiteral("Done")));
    ASSERT_TRUE(until(30, [&] { return manage->healthSheet() == nullptr && !model->sheets().healthReport; }));
    click(manage->doneButton());
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() == nullptr; }));

    // Options → "Uninstall launcher and games…" → "Move to Trash": the row leaves the rail.
    QAction* uninstall = screenMenuItem(header()->optionsButton()->menu(), screenEllipsized("Uninstall launcher and games"));
    ASSERT_NE(uninstall, nullptr);
    uninstall->trigger();
    ASSERT_TRUE(until(120, [&] {
        auto* shown = sheet<LauncherUninstallSheet>();
        return shown && shown->confirmButton() && shown->confirmButton()->isEnabled();
    })) << model->uninstallState().uninstallError.value_or("");
    LauncherUninstallSheet* removal = sheet<LauncherUninstallSheet>();
    click(removal->confirmButton());
    // While the environment moves to the Trash, Escape leaves the sheet where it is.
    if (model->uninstallState().uninstalling) {
        QTest::keyClick(removal, Qt::Key_Escape);
        pump();
        EXPECT_TRUE(model->uninstallSessionActive());
        EXPECT_EQ(sheet<LauncherUninstallSheet>(), removal);
    }
    ASSERT_TRUE(until(300, [&] { return !model->uninstallSessionActive(); }));
    EXPECT_FALSE(model->uninstallState().uninstallError);
    EXPECT_TRUE(until(60, [&] { return sheet<LauncherUninstallSheet>() == nullptr; }));
    EXPECT_TRUE(untilRead(60, [&] { return !railNames(rowName); }));
    EXPECT_FALSE(fs::exists(bottle.prefix));
    EXPECT_FALSE(fs::is_empty(dataHome.path() / "Trash" / "files"));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(bottle)) << wineProcessTable();
}


// One press of "Download & install" whose installer is refused for its signature: the server is
// asked once, the sheet says what was refused and what to do, and no note speaks of an installer
// that never ran.
TEST_F(LauncherScreensWineTest, ARefusedInstallerIsFetchedOnceAndSaidInASentence) {
    LauncherDetailSheet* manage = addGogFromTheRail();
    ASSERT_NE(manage, nullptr);

    serveLauncherInstaller(*server_, LauncherKind::gog,
                           kw::test::LauncherStandin::installer(LauncherKind::gog, {.sign = false}));
    const std::string path = kw::test::LauncherStandin::officialPath(LauncherKind::gog);
    const int before = server_->hits(path.substr(0, path.find('?')));
    click(manage->detail()->primaryButton());
    ASSERT_TRUE(until(600, [&] { return idle(); }));
    EXPECT_EQ(server_->hits(path.substr(0, path.find('?'))) - before, 1);
    EXPECT_EQ(model->operation().error,
              std::optional<std::string>("The GOG GALAXY installer was not run: it does not carry a valid signature from "
                                         "the expected publisher. Choose Retry installation in a while; what the "
                                         "installation already did is kept."));
    ASSERT_TRUE(until(30, [&] { return sheet<LauncherDetailSheet>() && sheet<LauncherDetailSheet>()->detail(); }));
    EXPECT_EQ(sheet<LauncherDetailSheet>()->detail()->setupNoteLabel(), nullptr) << "no installer ran";
}

}  // namespace
}  // namespace kw::app::test

// The window as a person meets it: the root view's layers, the main view's screens and keyboard,
// the window's menus and sizes, and screenshots of each state in light and dark. The models are
// the application state over recording fakes (no Wine).

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "App/Support/Screenshots.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "MainWindow/UpdateBanner.hpp"
#include "UnifiedLibrary/UnifiedLibraryView.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "Onboarding/OnboardingView.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/RootView.hpp"
#include "State/LaunchModel.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <cstdlib>

namespace kw::app {
namespace {

bool sameColour(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class WaitingUpdate final : public AppUpdateCommands {
public:
    bool appInstallDeferred() const override { return deferred; }
    bool deferred = false;
};

class WindowUiTest : public test::AppStateFixture {
protected:
    WindowUiTest() {
        test::application();
        setup->complete = true;
        launch->catalog = {test::profileNamed(220, "Half-Life 2"), test::profileNamed(620, "Portal 2"),
                           test::profileNamed(1145360, "Hades"), test::profileNamed(504230, "Celeste")};
        launch->games = {{220, "Half-Life 2"}, {620, "Portal 2"}, {1145360, "Hades"}, {504230, "Celeste"}};
    }

    enum class Splash { ended, held };

    // The window as every start builds it: under the start-up splash, which keeps the content
    // disabled, then (unless held) with the splash ended. Built in the palette the application
    // has now: a test that set none gets the "system" appearance a new user gets.
    RootView& root(Splash splash = Splash::ended) {
        view.reset();
        AppState& state = make();
        drain();
        launchers.editLibraryForTesting([](LauncherLibrary& library) { library.hasLoaded = true; });
        view = std::make_unique<RootView>(
            RootView::Models{state, launchers, updates, whatsNew, defaults, QUrl("https://login.example/epic")}, true);
        view->resize(MainWindow::defaultSize);
        view->show();
        drain();
        if (splash == Splash::ended) view->finishSplash();
        QApplication::processEvents();
        return *view;
    }

    // Screenshots at both sizes: first in the appearance the window was built in ("system"
    // unless the test chose another), then in light and dark switched at run time.
    void shoot(QWidget& widget, const QString& name) {
        test::shootEveryAppearance(
            widget, {MainWindow::defaultSize, MainWindow::minimumContentSize}, [] { QApplication::processEvents(); },
            [&](const QString& appearance, QSize size) {
                return name + "-" + appearance + "-" + QString::number(size.width());
            });
        widget.resize(MainWindow::defaultSize);
        QApplication::processEvents();
    }

    LauncherModel launchers{{gui, worker, std::make_shared<test::FakeLauncherServices>(), defaults}};
    WaitingUpdate updates;
    WhatsNewController whatsNew;
    std::unique_ptr<RootView> view;
};

TEST_F(WindowUiTest, SplashHoldsTheContentAndTheBannerComesAfterIt) {
    updates.deferred = true;
    RootView& rootView = root(Splash::held);
    EXPECT_TRUE(rootView.isShowingSplash());
    EXPECT_FALSE(rootView.phaseContent()->isEnabled());
    EXPECT_FALSE(rootView.banner()->isVisible());
    shoot(rootView, "splash");
    rootView.finishSplash();
    EXPECT_FALSE(rootView.isShowingSplash());
    EXPECT_TRUE(rootView.phaseContent()->isEnabled());
    EXPECT_TRUE(rootView.banner()->isVisible());
    ASSERT_NE(rootView.mainView(), nullptr);
    shoot(rootView, "launcher-home-update-banner");
}

TEST_F(WindowUiTest, ThePhaseChoosesTheFirstRunFlowOrTheMainView) {
    setup->complete = false;
    workspace->mainSteamUninstalled = false;
    RootView& rootView = root();
    EXPECT_EQ(rootView.mainView(), nullptr);
    shoot(rootView, "first-run");
    state->setPhase(AppPhase::main);
    ASSERT_NE(rootView.mainView(), nullptr);
    EXPECT_TRUE(rootView.mainView()->isVisible());
}

// The first-run flow reads and drives the setup road alone: its install page runs the setup,
// which it cannot start twice while one runs, and it shows where the run stands and the failure.
TEST_F(WindowUiTest, TheFirstRunFlowRunsTheSetupAndShowsWhereItStands) {
    setup->complete = false;
    setup->facts.architecture = "x86_64";
    setup->facts.isAppleSilicon = false;
    setup->facts.rosettaInstalled = true;
    workspace->mainSteamUninstalled = false;
    setup->run = [](const SetupServices::ProgressHandler& progress) {
        progress({SetupStep::engine, 1, 0.3, "==> Installing the engine"});
        throw kw::Error("Not enough disk space.");
    };
    RootView& rootView = root();
    auto* flow = dynamic_cast<OnboardingView*>(rootView.phaseContent());
    ASSERT_NE(flow, nullptr);
    flow->nextButton()->click();  // Get started
    drain();
    flow->nextButton()->click();  // Continue past the system check
    drain();
    ASSERT_EQ(flow->page(), OnboardingView::Page::install);
    auto* page = dynamic_cast<OnboardingInstallPage*>(flow->pageWidget());
    ASSERT_NE(page, nullptr);
    QAbstractButton* install = page->installButton();
    EXPECT_EQ(install->text(), QStringLiteral("Install"));

    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_TRUE(state->setup().isInstalling);
    EXPECT_FALSE(install->isVisibleTo(page));
    drain();
    EXPECT_TRUE(install->isVisibleTo(page));
    EXPECT_EQ(install->text(), QStringLiteral("Retry install"));
    EXPECT_TRUE(page->log()->shownLines().contains(QStringLiteral("==> Installing the engine")));
    ASSERT_TRUE(page->errorCard()->isVisibleTo(page));
    QLabel* detail = page->errorCard()->detailLabel();
    EXPECT_EQ(detail->text(), QStringLiteral("Not enough disk space."));
    // The failure reads whole: on one line where it fits, never cut off.
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    EXPECT_GE(detail->width(), detail->fontMetrics().horizontalAdvance(detail->text()));
    EXPECT_EQ(state->activityLog().back(), "Setup failed: Not enough disk space.");
    shoot(rootView, "first-run-failed");
}

TEST_F(WindowUiTest, LauncherHomeShowsTheSteamGamesAndSearchesThem) {
    RootView& rootView = root();
    MainView* main = rootView.mainView();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->screen(), MainView::Screen::launcherHome);
    EXPECT_EQ(main->steamGames()->games().size(), 4u);
    shoot(rootView, "launcher-home-steam-games");

    // Ctrl+F reaches the search; typing in capitals finds titles in any case.
    QApplication::setActiveWindow(rootView.window());
    QTRY_VERIFY(rootView.window()->isActiveWindow());
    QTest::keyClick(rootView.window(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(main->toolbar()->searchField()->hasFocus());
    QTest::keyClicks(main->toolbar()->searchField(), "PORT");
    ASSERT_EQ(main->steamGames()->games().size(), 1u);
    EXPECT_EQ(main->steamGames()->games()[0].title, "Portal 2");
    QTest::keyClicks(main->toolbar()->searchField(), "zzz");
    ASSERT_NE(main->steamGames()->emptyState(), nullptr);
    EXPECT_EQ(main->steamGames()->emptyState()->title(), "No results");
    shoot(rootView, "launcher-home-no-results");
    main->librarySelectionChanged(); // another library: the search starts empty
    EXPECT_EQ(main->toolbar()->search(), "");
    EXPECT_EQ(main->steamGames()->games().size(), 4u);

    // Settings and back.
    main->openSettings(SettingsSection::appleGraphics);
    EXPECT_EQ(main->screen(), MainView::Screen::settings);
    main->closeSettings();
    EXPECT_EQ(main->screen(), MainView::Screen::launcherHome);
}

TEST_F(WindowUiTest, TheUnifiedLayoutShowsTheUnifiedLibraryScreen) {
    defaults->setBoolean(BoolPreferenceKey{"library.unifiedExperiment"}, true);
    RootView& rootView = root();
    MainView* main = rootView.mainView();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->screen(), MainView::Screen::unifiedLibrary);
    UnifiedLibraryView* library = main->unifiedLibrary();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->isVisible());
    for (int i = 0; i < 20; ++i) {
        drain();
        QApplication::processEvents();
    }
    for (const QString& name : {QStringLiteral("Library"), QStringLiteral("Downloads"), QStringLiteral("Add launcher"),
                                QStringLiteral("Library layout and tools"), QStringLiteral("Settings"),
                                QStringLiteral("Search games"), QStringLiteral("Installed launchers")}) {
        bool found = false;
        for (QWidget* widget : library->findChildren<QWidget*>()) found = found || (widget->accessibleName() == name && widget->isVisible());
        EXPECT_TRUE(found) << name.toStdString();
    }
    // Ctrl+F reaches the screen's own search, not the launcher home's.
    QApplication::setActiveWindow(rootView.window());
    QTRY_VERIFY(rootView.window()->isActiveWindow());
    QTest::keyClick(rootView.window(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(library->searchField()->hasFocus());
    // "Use launcher layout" goes back and stores the choice.
    for (QAction* action : library->toolsMenu()->actions()) {
        if (action->text() == "Use launcher layout") action->trigger();
    }
    EXPECT_EQ(main->screen(), MainView::Screen::launcherHome);
    EXPECT_FALSE(defaults->boolean(BoolPreferenceKey{"library.unifiedExperiment"}));
}

TEST_F(WindowUiTest, EmptyAndLoadingLibraries) {
    launch->games.clear();
    RootView& rootView = root();
    ASSERT_NE(rootView.mainView()->steamGames()->emptyState(), nullptr);
    EXPECT_EQ(rootView.mainView()->steamGames()->emptyState()->title(), "No installed games");
    shoot(rootView, "launcher-home-empty");
}

TEST_F(WindowUiTest, TheEpicSheetFollowsTheApplicationState) {
    RootView& rootView = root();
    EXPECT_EQ(rootView.epicSheet(), nullptr);
    state->beginEpicConnection();
    drain();
    ASSERT_NE(rootView.epicSheet(), nullptr);
    EXPECT_TRUE(rootView.epicSheet()->isVisible());
    QTest::keyClick(rootView.epicSheet(), Qt::Key_Escape);
    drain();
    EXPECT_EQ(rootView.epicSheet(), nullptr);
}

TEST_F(WindowUiTest, TabWalksTheWindowInReadingOrder) {
    RootView& rootView = root();
    QApplication::setActiveWindow(rootView.window());
    QTRY_VERIFY(rootView.window()->isActiveWindow());
    std::vector<QString> reached;
    QWidget* first = nullptr;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : rootView.window(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused) continue;
        if (focused == first) break;
        if (!first) first = focused;
        reached.push_back(focused->accessibleName());
    }
    // The rail's commands, then the search, then the games grid: one stop for all its cards,
    // which the arrows walk.
    const auto position = [&](const QString& name) {
        return std::find(reached.begin(), reached.end(), name) - reached.begin();
    };
    for (const char* name : {"Settings", "Search this library", "Games"}) {
        EXPECT_LT(position(name), static_cast<long>(reached.size())) << name;
    }
    EXPECT_LT(position("Search this library"), position("Games"));
    EXPECT_EQ(std::count(reached.begin(), reached.end(), QStringLiteral("Games")), 1);
}

// What a new user meets at the first start, in each appearance chosen before the window is
// built: the splash and then the first-run screen on one canvas, so the fade shows no change of
// colour; after the setup, the column on the same canvas beside the rail, and every game title in
// the text colour (the tiles were made while the splash kept the content disabled).
TEST_F(WindowUiTest, ANewUserMeetsTheCanvasAndInkedTitlesInEveryAppearance) {
    for (const auto& [appearance, palette] : test::appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        const QString canvas = DS::canvas.resolved(palette).name();

        setup->complete = false;
        workspace->mainSteamUninstalled = false;
        RootView& firstRun = root(Splash::held);
        EXPECT_EQ(firstRun.grab().toImage().pixelColor(6, 6).name(), canvas) << "the splash";
        firstRun.finishSplash();
        QApplication::processEvents();
        EXPECT_EQ(firstRun.grab().toImage().pixelColor(6, 6).name(), canvas) << "the first-run screen";

        setup->complete = true;
        RootView& rootView = root();
        MainView* main = rootView.mainView();
        ASSERT_NE(main, nullptr);
        const QImage image = rootView.grab().toImage();
        QWidget* viewport = main->column()->viewport();
        EXPECT_EQ(image.pixelColor(viewport->mapTo(&rootView, QPoint(40, viewport->height() - 12))).name(), canvas)
            << "under the column";
        SteamGamesSection* grid = main->steamGames();
        const auto tiles = grid->tiles();
        ASSERT_EQ(tiles.size(), 4u);
        for (const SteamGameTile& tile : tiles) {
            // The caption under the cover, on the canvas.
            const QRectF art(tile.artRect);
            const QRect area(grid->mapTo(&rootView, QPoint(static_cast<int>(art.left()), static_cast<int>(art.bottom()) + 10)),
                             QSize(static_cast<int>(art.width()), 18));
            const QColor ground = image.pixelColor(area.right(), area.top());
            EXPECT_TRUE(sameColour(test::strongestPixel(image, area, ground), DS::ink.resolved(palette), 40))
                << tile.game.title.toStdString() << " is drawn in "
                << test::strongestPixel(image, area, ground).name().toStdString();
        }
    }
    QApplication::setPalette(test::systemPalette());
}

// A click on Play replaces the play control by the spinner while the game starts: the keyboard
// stays on that card (Return does not start it again while it starts) and plays it again once
// the spinner goes.
TEST_F(WindowUiTest, PlayKeepsTheKeyboardOnItsCardWhileTheGameStarts) {
    RootView& rootView = root();
    QApplication::setActiveWindow(rootView.window());
    QTRY_VERIFY(rootView.window()->isActiveWindow());
    SteamGamesSection* grid = rootView.mainView()->steamGames();
    const SteamGameTile tile = grid->tiles().at(1);
    const int64_t appID = tile.game.appID;
    const auto keyboardStaysOnTheCard = [&] {
        EXPECT_EQ(QApplication::focusWidget(), grid);
        EXPECT_EQ(grid->currentIndex(), 1);
    };
    int launches = 0;
    bool sawTheGameStart = false;
    steamLaunch->onLaunchGame = [&](const SteamLauncher::GameLaunch&) {
        ++launches;
        gui.runReady(); // what the launch reported so far reaches the window
        sawTheGameStart = true;
        EXPECT_TRUE(grid->tile(appID)->launching);
        keyboardStaysOnTheCard();
    };
    QTest::mouseClick(grid, Qt::LeftButton, {}, tile.playRect.center());
    ASSERT_TRUE(state->launch().isLaunching);
    keyboardStaysOnTheCard();
    QTest::keyClick(grid, Qt::Key_Return);
    drain();
    EXPECT_TRUE(sawTheGameStart);
    EXPECT_EQ(launches, 1);
    // Handed to Steam: the card keeps its spinner until the launch line clears.
    ASSERT_FALSE(state->launch().isLaunching);
    keyboardStaysOnTheCard();
    advance(LaunchModel::stageClearSeconds);
    ASSERT_FALSE(grid->tile(appID)->launching);
    keyboardStaysOnTheCard();
}

TEST(MainWindowUiTests, MenusAndSizes) {
    test::application();
    AppUpdateCommands updates;
    WhatsNewController whatsNew;
    std::vector<QUrl> opened;
    int quits = 0;
    MainWindow window({updates, whatsNew, nullptr,
                       [&](const QUrl& url) {
                           opened.push_back(url);
                           return true;
                       },
                       [&] { ++quits; }, false});
    window.show();
    EXPECT_EQ(window.size(), MainWindow::defaultSize);
    window.resize(800, 500);
    EXPECT_GE(window.width(), 1040);
    EXPECT_GE(window.height(), 680);

    EXPECT_EQ(window.checkForUpdatesAction()->text(), QString::fromUtf8("Check for Updates\u2026"));
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
    EXPECT_EQ(window.whatsNewAction()->text(), QString::fromUtf8("What\u2019s New in Halvorn\u2026"));
    EXPECT_TRUE(window.whatsNewAction()->shortcut().isEmpty());
    window.helpAction()->trigger();
    window.discordAction()->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());
    EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.quitAction()->trigger();
    EXPECT_EQ(quits, 1);

    MainWindow preview({updates, whatsNew, nullptr, {}, {}, true});
    EXPECT_FALSE(preview.whatsNewAction()->isEnabled());
}

// Without a browser the desktop's opener fails: each Help link then says so in a sentence that
// carries the address as plain, selectable text, instead of doing nothing.
TEST(MainWindowUiTests, ALinkNoBrowserCanOpenSaysSoWithItsAddress) {
    test::application();
    AppUpdateCommands updates;
    WhatsNewController whatsNew;
    std::vector<QUrl> opened;
    MainWindow window({updates, whatsNew, nullptr,
                       [&](const QUrl& url) {
                           opened.push_back(url);
                           return false;
                       },
                       [] {}, false});
    window.show();
    for (QAction* link : {window.helpAction(), window.discordAction()}) {
        link->trigger();
        ASSERT_FALSE(opened.empty());
        auto* box = window.findChild<QMessageBox*>(QStringLiteral("linkFailure"));
        ASSERT_NE(box, nullptr) << link->text().toStdString();
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), MainWindow::linkFailureText(opened.back()));
        EXPECT_TRUE(box->text().contains(opened.back().toString()));
        EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
        QPointer<QMessageBox> closed(box);
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull());
    }
    EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace kw::app

/*
 * Checks the main window's library views, from the plain functions that decide what to show up to
 * the widgets that show it. The functions for column blocks, retries, operation summaries and game
 * filtering are tested as tables of input and expected value. The widgets are driven with real Qt
 * events and observed through their signals, accessors and accessibility interfaces. Tests that
 * create a widget call test::application() first, since a QWidget needs a running QApplication.
 * The connection sheet gets recording callbacks in place of its actions, so a test controls even
 * its delayed work.
 */
#include "App/AppTesting.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/HomeColumn.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/OperationSummaryView.hpp"
#include "MainWindow/SteamGameList.hpp"
#include "MainWindow/SteamGamesSection.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTest>

namespace kw::app {
namespace {

using Library = HomeColumnBlocks::Library;

TEST(HomeColumnTests, BlocksFollowSelectionLoadingAndErrors) {
    struct Case {
        const char* what;
        HomeColumnInput input;
        HomeColumnBlocks expected;
    };
    // With nothing selected, the default input means still loading. A read error takes precedence
    // over that: the third case also leaves launchersLoaded at its default, yet shows the error
    // block and no loading indicator.
    const std::vector<Case> cases = {
        {"nothing selected, still loading", {}, {false, false, false, false, false, false, Library::loadingIndicator}},
        {"nothing selected, loaded", {.launchersLoaded = true}, {false, false, false, false, false, false, Library::emptyState}},
        {"nothing selected, read error", {.hasLibraryReadError = true}, {false, false, false, true, false, false, Library::nothing}},
        {"steam with every block", {true, false, true, true, true, true, true}, {true, true, true, true, true, true, Library::steamGames}},
        {"a launcher library", {.launcherSelected = true}, {true, false, false, false, false, true, Library::launcherGames}},
    };
    for (const Case& c : cases) EXPECT_EQ(homeColumnBlocks(c.input), c.expected) << c.what;

    // The first flag separates the Steam retries from the Epic ones. With the other two both false
    // the retry goes to the client or the installation, with both true to the game or its launch.
    EXPECT_EQ(launchRetry(false, false, false), LaunchRetry::steamClient);
    EXPECT_EQ(launchRetry(false, true, true), LaunchRetry::steamGame);
    EXPECT_EQ(launchRetry(true, true, true), LaunchRetry::epicLaunch);
    EXPECT_EQ(launchRetry(true, false, false), LaunchRetry::epicInstall);
}

TEST(HomeColumnTests, OperationSummaryStates) {
    const QUuid gog = QUuid::createUuid();
    // An id that no entry carries, standing for an operation whose launcher is no longer in the
    // list. Its summary must fall back to the generic title and must not offer details, as there
    // is no entry to open.
    const QUuid stale = QUuid::createUuid();
    const std::vector<OperationSummaryInput::Entry> entries = {{QUuid::createUuid(), "EA app"}, {gog, "GOG GALAXY"}};
    using A = OperationSummary::Action;
    using R = OperationSummary::Retry;
    struct Case {
        const char* what;
        OperationSummaryInput input;
        std::optional<OperationSummary> expected;
    };
    // The owner is looked up from the download's id or from the status id, and a download's own
    // text wins over the general progress text: "12 MB of 40 MB" replaces "Installing". After a
    // failure a known owner gets the details button even when the last flag is true; that flag
    // only picks between retrying the installation and the library when no owner is found.
    const std::vector<Case> cases = {
        {"idle and fine", {false, std::nullopt, entries, std::nullopt, std::nullopt, "", std::nullopt, false}, std::nullopt},
        {"a download of an owner", {true, std::nullopt, entries, gog, std::nullopt, "Installing", "12 MB of 40 MB", false},
         OperationSummary{true, "GOG GALAXY", "12 MB of 40 MB", A::details, R::none, gog, std::nullopt}},
        {"busy, progress text, owner by status id", {true, std::nullopt, entries, std::nullopt, gog, "Installing", std::nullopt, false},
         OperationSummary{true, "GOG GALAXY", "Installing", A::details, R::none, gog, std::nullopt}},
        {"busy without an owner: no button", {true, std::nullopt, entries, stale, std::nullopt, "Working", std::nullopt, false},
         OperationSummary{true, "Launcher", "Working", A::none, R::none, std::nullopt, std::nullopt}},
        {"failed without an owner retries the installation", {false, "x", entries, std::nullopt, stale, "", std::nullopt, true},
         OperationSummary{false, "Launcher", "Needs attention", A::tryAgain, R::installation, std::nullopt, "x"}},
        {"failed without an owner retries the library", {false, "x", entries, std::nullopt, std::nullopt, "", std::nullopt, false},
         OperationSummary{false, "Launcher", "Needs attention", A::tryAgain, R::library, std::nullopt, "x"}},
        {"failed with an owner", {false, "x", entries, std::nullopt, gog, "", std::nullopt, true},
         OperationSummary{false, "GOG GALAXY", "Needs attention", A::details, R::none, gog, "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(operationSummary(c.input), c.expected) << c.what;

    test::application();
    int retries = 0;
    // Refers to the table by position: case 4 is the ownerless failure that retries the
    // installation, and case 3 further down is the ownerless busy state without a button.
    // Inserting a case above them changes what these checks use.
    OperationSummaryView view(*operationSummary(cases[4].input));
    QObject::connect(&view, &OperationSummaryView::tryAgainRequested, [&](OperationSummary::Retry retry) {
        EXPECT_EQ(retry, R::installation);
        ++retries;
    });
    ASSERT_NE(view.actionButton(), nullptr);
    EXPECT_EQ(view.actionButton()->text(), "Try again");
    view.actionButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(OperationSummaryView(*operationSummary(cases[3].input)).actionButton(), nullptr);
}

TEST(SteamGameListTests, InstalledInCuratedOrderAndSearchedAsTyped) {
    const SteamGameItems curated = {{10, "Half-Life"}, {20, "Portal  2"}, {30, "Celeste"}, {40, "Hades"}};
    // The result keeps the curated order whatever the order of the ids. Celeste is left out
    // because 30 is not installed, and 99 is dropped because no curated item has it.
    const auto installed = installedSteamGames(curated, {40, 20, 10, 99});
    EXPECT_EQ(installed, (SteamGameItems{{10, "Half-Life"}, {20, "Portal  2"}, {40, "Hades"}}));
    struct Case {
        const char* search;
        std::vector<int64_t> ids;
    };
    // The search is a substring match that ignores case and does not trim. Two spaces therefore
    // find only "Portal  2", which has two in its title, while " portal" finds nothing because no
    // title has a space before that word.
    for (const Case& c : std::vector<Case>{{"", {10, 20, 40}},
                                          {"HA", {10, 40}},
                                          {"  ", {20}},
                                          {" portal", {}},
                                          {"lf-l", {10}}}) {
        std::vector<int64_t> ids;
        for (const auto& game : filteredSteamGames(installed, QString::fromUtf8(c.search))) ids.push_back(game.appID);
        EXPECT_EQ(ids, c.ids) << '"' << c.search << '"';
    }
}

TEST(LibraryToolbarTests, ClearAndAddButtons) {
    test::application();
    LibraryToolbar toolbar;
    // isVisible() is false for every child of a window that has not been shown, so without this
    // the checks for visible buttons could not pass.
    toolbar.show();
    std::vector<QString> searches;
    QObject::connect(&toolbar, &LibraryToolbar::searchChanged, [&](const QString& text) { searches.push_back(text); });
    EXPECT_FALSE(toolbar.clearButton()->isVisible());
    // Typing sends one key at a time, which is why the expected searches hold "P" and then "Po".
    // Clearing adds a single empty search, so listeners learn that the filter is gone.
    QTest::keyClicks(toolbar.searchField(), "Po");
    EXPECT_TRUE(toolbar.clearButton()->isVisible());
    toolbar.clearButton()->click();
    EXPECT_EQ(toolbar.search(), "");
    EXPECT_FALSE(toolbar.clearButton()->isVisible());
    EXPECT_EQ(searches, (std::vector<QString>{"P", "Po", ""}));

    EXPECT_FALSE(toolbar.addGameButton()->isVisible()); // the Steam library has none
    toolbar.setLauncherLibrary(true);
    EXPECT_TRUE(toolbar.addGameButton()->isVisible());
    toolbar.setBusy(true);
    EXPECT_FALSE(toolbar.addGameButton()->isEnabled());
    EXPECT_EQ(toolbar.addGameButton()->toolTip(), "Add installed game");
    EXPECT_EQ(toolbar.searchField()->accessibleName(), "Search this library");
    EXPECT_EQ(toolbar.searchField()->placeholderText(), "Search games");
    EXPECT_EQ(toolbar.clearButton()->accessibleName(), "Clear search");
}

TEST(SteamGamesSectionTests, EmptyStatesCardsAndTheLaunchingGame) {
    test::application();
    SteamGamesSection section;
    section.resize(700, 400);
    const SteamGameItems games = {{10, "Half-Life"}, {20, "Portal 2"}, {40, "Hades"}};
    // The first list holds the installed games, the second those left after the search. Both empty
    // means an empty library; only the second empty means a search without results, with another
    // title and symbol.
    section.setGames({}, {});
    ASSERT_NE(section.emptyState(), nullptr);
    EXPECT_EQ(section.emptyState()->title(), "No installed games");
    section.setGames(games, {});
    EXPECT_EQ(section.emptyState()->title(), "No results");
    EXPECT_TRUE(section.emptyState()->searching());
    section.setGames(games, games);
    EXPECT_EQ(section.emptyState(), nullptr);
    // Going back from cards to nothing must also drop the old tiles, or stale cards would remain
    // to be clicked.
    section.setGames({}, {});
    ASSERT_NE(section.emptyState(), nullptr);
    EXPECT_TRUE(section.tiles().empty());

    section.setGames(games, games);
    ASSERT_EQ(section.tiles().size(), 3u);
    std::vector<int64_t> played;
    std::vector<int64_t> settings;
    QObject::connect(&section, &SteamGamesSection::playRequested, [&](int64_t id) { played.push_back(id); });
    QObject::connect(&section, &SteamGamesSection::settingsRequested, [&](int64_t id) { settings.push_back(id); });

    // While a game starts every card's play is blocked, by every way in.
    section.setLaunching(20, true);
    for (const SteamGameTile& tile : section.tiles()) {
        EXPECT_EQ(tile.launching, tile.game.appID == 20) << tile.game.appID;
        EXPECT_TRUE(tile.blocked);
    }
    // Three ways in are tried on a card that is not the one starting: the direct call, a click on
    // its play control and the menu entry. None of them may emit playRequested.
    section.activatePlay(40);
    QTest::mouseClick(&section, Qt::LeftButton, {}, section.tile(40)->playRect.center());
    QMenu* blockedMenu = section.menu(40);
    ASSERT_NE(blockedMenu, nullptr);
    EXPECT_FALSE(blockedMenu->actions().at(0)->isEnabled());
    EXPECT_TRUE(played.empty());

    // Handed to Steam: the spinner stays on its card, play is open again.
    section.setLaunching(20, false);
    EXPECT_TRUE(section.tile(20)->launching);
    EXPECT_FALSE(section.tile(40)->blocked);
    QTest::mouseClick(&section, Qt::LeftButton, {}, section.tile(40)->playRect.center());
    EXPECT_EQ(played, std::vector<int64_t>{40});
    // A click beside the play control (on the art) plays nothing.
    QTest::mouseClick(&section, Qt::LeftButton, {}, section.tile(10)->artRect.topLeft() + QPoint(4, 40));
    EXPECT_EQ(played, std::vector<int64_t>{40});

    QMenu* menu = section.menu(10);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(0)->text(), "Play");
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());
    EXPECT_EQ(menu->actions().at(2)->text(), "Compatibility settings\u2026");
    // Triggering the entries checks that each carries the id of the card the menu was made for:
    // both signals report 10, and the play is appended after the earlier 40.
    menu->actions().at(2)->trigger();
    menu->actions().at(0)->trigger();
    EXPECT_EQ(settings, std::vector<int64_t>{10});
    EXPECT_EQ(played, (std::vector<int64_t>{40, 10}));
    EXPECT_EQ(section.menu(99), nullptr);

    struct Width {
        double width;
        int columns;
    };
    // Tiles stay between 184 and 260 wide. At 300 two tiles would need 368, so there is one,
    // capped at 260. At 600 three need 552, which leaves 48 for the gaps, while four would need
    // 736.
    for (const Width w : {Width{184, 1}, Width{300, 1}, Width{600, 3}, Width{1120, 5}}) {
        const auto [columns, tile] = SteamGamesSection::gridColumns(w.width);
        EXPECT_EQ(columns, w.columns) << w.width;
        EXPECT_GE(tile, 184) << w.width;
        EXPECT_LE(tile, 260) << w.width;
    }
}

// The grid is one keyboard stop: the arrows move along the cards in reading order (up and down by
// a row, never past either end), Return plays the current card.
TEST(SteamGamesSectionTests, TheKeyboardMovesAlongTheCardsAndPlaysTheCurrentOne) {
    test::application();
    SteamGamesSection section;
    section.resize(700, 1200);  // three columns
    SteamGameItems games;
    // Seven cards in three columns give rows 0-2, 3-5 and a last row with only card 6. That short
    // row is what puts the downward move to the test.
    for (int i = 0; i < 7; ++i) games.push_back({100 + i, QStringLiteral("Game %1").arg(i)});
    section.setGames(games, games);
    std::vector<int64_t> played;
    QObject::connect(&section, &SteamGamesSection::playRequested, [&](int64_t id) { played.push_back(id); });
    struct Step {
        Qt::Key key;
        int current;
    };
    // Each step starts from the index the step before left. The second Down goes from 4 towards 7,
    // past the end, and stops at 6; Up from there returns by a full row to 3. Left at 0 and Right
    // at 6 stay where they are.
    for (const Step step : {Step{Qt::Key_Left, 0}, Step{Qt::Key_Right, 1}, Step{Qt::Key_Down, 4}, Step{Qt::Key_Down, 6},
                            Step{Qt::Key_Right, 6}, Step{Qt::Key_Up, 3}, Step{Qt::Key_Up, 0}, Step{Qt::Key_End, 6},
                            Step{Qt::Key_Home, 0}, Step{Qt::Key_Right, 1}}) {
        QTest::keyClick(&section, step.key);
        EXPECT_EQ(section.currentIndex(), step.current) << step.key;
    }
    QTest::keyClick(&section, Qt::Key_Return);
    QTest::keyClick(&section, Qt::Key_Space);
    // Index 1 is the game with id 101, and Return and Space each play it once.
    EXPECT_EQ(played, (std::vector<int64_t>{101, 101}));
    // A search that leaves fewer games keeps the keyboard on a card that is there.
    section.setGames(games, {games[0]});
    EXPECT_EQ(section.currentIndex(), 0);
    QTest::keyClick(&section, Qt::Key_Return);
    EXPECT_EQ(played.back(), 100);
}

// The installed games are held once: while no search filters them the grid shows the list it was
// given, not a copy of it, however it is painted, hovered, moved along or asked about.
TEST(SteamGamesSectionTests, TheGridHoldsTheInstalledListItselfWhileNoSearchFiltersIt) {
    test::application();
    SteamGameItems installed;
    for (int i = 0; i < 40; ++i) installed.push_back({100 + i, QStringLiteral("Game %1").arg(i)});
    const SteamGameItems shown = filteredSteamGames(installed, QString());
    // isSharedWith compares the storage and not the contents, so an equal copy would fail. A real
    // filter such as "Game 1" matches only some of the forty titles and has to build a list of its
    // own.
    EXPECT_TRUE(shown.isSharedWith(installed));
    EXPECT_FALSE(filteredSteamGames(installed, QStringLiteral("Game 1")).isSharedWith(installed));

    SteamGamesSection section;
    section.resize(700, 900);
    section.setGames(installed, shown);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Rendering into a pixmap forces a paint. Together with the hover, key, menu and accessibility
    // calls below it runs the paths where a non-const access to the shared QList would silently
    // detach and copy it.
    section.grab();
    // Copied by value, so the geometry does not depend on the section keeping that tile in place
    // during the later calls.
    const SteamGameTile first = *section.tile(100);
    const QPoint centre = QRectF(first.artRect).center().toPoint();
    // Built by hand and sent straight to the widget, so hovering is exercised with no button held
    // and without depending on the real pointer.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), QPointF(section.mapToGlobal(centre)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&section, &move);
    QTest::keyClick(&section, Qt::Key_Right);
    QTest::keyClick(&section, Qt::Key_Return);
    EXPECT_FALSE(section.tiles().empty());
    EXPECT_NE(section.menu(101), nullptr);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&section);
    ASSERT_NE(grid, nullptr);
    EXPECT_GE(grid->childCount(), 1);
    section.grab();
    EXPECT_TRUE(section.games().isSharedWith(installed));
    // The same list again changes nothing.
    section.setGames(installed, filteredSteamGames(installed, QString()));
    EXPECT_TRUE(section.games().isSharedWith(installed));
}

// To assistive technology the grid is a list of its cards, each named by its title as typed,
// with "Play" (only while play is possible) and its menu as actions.
TEST(SteamGamesSectionTests, AssistiveTechnologyReadsEachCardAndItsActions) {
    test::application();
    SteamGamesSection section;
    section.resize(700, 400);
    // The second title contains markup and an ampersand on purpose: it must reach assistive
    // technology character for character, neither rendered, escaped nor taken as a shortcut
    // marker.
    const SteamGameItems games = {{10, "Half-Life"}, {20, "<b>Portal</b> & 2"}};
    section.setGames(games, games);
    std::vector<int64_t> played;
    QObject::connect(&section, &SteamGamesSection::playRequested, [&](int64_t id) { played.push_back(id); });

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&section);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::List);
    ASSERT_GE(grid->childCount(), 2);
    QAccessibleInterface* card = grid->child(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(grid->indexOfChild(card), 1);
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name), "<b>Portal</b> & 2");
    QAccessibleActionInterface* actions = card->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(),
                                                   QAccessibleActionInterface::showMenuAction()}));
    EXPECT_EQ(actions->localizedActionName(QAccessibleActionInterface::pressAction()), "Play");
    EXPECT_EQ(actions->localizedActionName(QAccessibleActionInterface::showMenuAction()), "Settings for <b>Portal</b> & 2");
    // Pressing through accessibility ends in the same playRequested signal as a click, with the id
    // of this card.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(played, std::vector<int64_t>{20});

    // Game 10 is starting, yet the card under test is 20: the block covers the whole grid. The
    // action interface fetched earlier must reflect this when asked again, and a press sent
    // regardless must do nothing.
    section.setLaunching(10, true);
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(played, std::vector<int64_t>{20});
    // A card a search took away is gone for assistive technology too.
    section.setGames(games, {games[0]});
    // The interface pointer was obtained before the search, so a client still holding it has to be
    // told through isValid() that the card no longer exists.
    EXPECT_FALSE(card->isValid());
}

// An empty library shows a game controller, or a magnifying glass for a search that found
// nothing, at 32 above a 15 medium title, both in the secondary text colour, in at least 280.
TEST(SteamGamesSectionTests, TheEmptyStateShowsItsSymbolAboveASecondaryTitle) {
    test::application();
    for (const auto& [searching, symbol] : {std::pair{false, "gamecontroller"}, std::pair{true, "magnifyingglass"}}) {
        SCOPED_TRACE(symbol);
        QWidget page;
        // Set on the parent so that the empty state inherits a known palette, which makes the
        // expected text colour independent of the desktop theme.
        page.setPalette(lightPalette());
        auto* empty = new LibraryEmptyState("No installed games", searching, &page);
        EXPECT_EQ(empty->symbol()->symbolName(), symbol);
        EXPECT_TRUE(SystemSymbol::exists(symbol));
        EXPECT_EQ(empty->symbol()->sizeHint(), QSize(32, 32));
        const QFont font = empty->titleLabel()->font();
        EXPECT_EQ(font.pixelSize(), 15);
        EXPECT_EQ(font.weight(), QFont::Medium);
        EXPECT_EQ(empty->titleLabel()->textColor(), DS::inkSecondary.resolved(lightPalette()));
        EXPECT_GE(empty->minimumHeight(), 280);
        empty->resize(600, 300);
        // Centred: the symbol above the title, 12 apart, the pair in the middle of the frame.
        empty->show();
        // Lets the pending show and layout events run; the geometry read below is only meaningful
        // once the layout has placed both children.
        QApplication::processEvents();
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A symbol on
        // rows 0 to 31 with a title starting at 44 gives 44 - 31 - 1 = 12.
        EXPECT_EQ(empty->titleLabel()->geometry().top() - empty->symbol()->geometry().bottom() - 1, 12);
        EXPECT_NEAR(empty->symbol()->geometry().center().x(), 300, 1);
        // The pair spans from the symbol's top to the title's bottom, and its middle should fall
        // at half the height of 300; the tolerance of 1 absorbs rounding.
        EXPECT_NEAR((empty->symbol()->geometry().top() + empty->titleLabel()->geometry().bottom()) / 2.0, 150, 1);
    }
}

// Owns a shown sheet and records every action it asks for. The callbacks capture this, so a
// harness has to stay where it was constructed; moving it would leave them pointing at the old
// object.
struct SheetHarness {
    std::vector<std::string> connects;
    int dismissals = 0;
    std::vector<QUrl> opened;
    // Delays in milliseconds with their jobs. Nothing runs them by itself: a test calls the job
    // when it wants the delay to be over, so no real waiting is involved.
    std::vector<std::pair<int, std::function<void()>>> scheduled;
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    std::unique_ptr<EpicConnectionSheet> sheet;

    SheetHarness() {
        EpicConnectionSheet::Actions actions;
        actions.connect = [this](const std::string& code) { connects.push_back(code); };
        actions.dismiss = [this] { ++dismissals; };
        actions.openURL = [this](const QUrl& url) { opened.push_back(url); };
        actions.loginURL = QUrl("https://login.example/epic");
        actions.schedule = [this](int ms, std::function<void()> job) { scheduled.emplace_back(ms, std::move(job)); };
        sheet = std::make_unique<EpicConnectionSheet>(std::move(actions));
        sheet->show();
    }
};

TEST(EpicConnectionSheetTests, ConnectTakesTheCodeAsTyped) {
    test::application();
    SheetHarness h;
    auto* field = h.sheet->codeField();
    EXPECT_FALSE(h.sheet->connectButton()->isEnabled());
    field->setText(" \n  ");
    EXPECT_FALSE(h.sheet->connectButton()->isEnabled()); // blank
    // Blank text keeps the button off, but the spaces around a real code are passed on untouched;
    // trimming is not done at this level. The field is emptied once the code has been handed over.
    field->setText("  abc123  ");
    EXPECT_TRUE(h.sheet->connectButton()->isEnabled());
    h.sheet->connectButton()->click();
    EXPECT_EQ(h.connects, std::vector<std::string>{"  abc123  "});
    EXPECT_EQ(field->text(), "");

    // Return in the field connects even when blank, once.
    field->setText("   ");
    field->setFocus();
    // The button is disabled for blank text, but the key does not go through it. The list growing
    // by exactly one entry shows that Return is not handled a second time by the dialog.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(h.connects, (std::vector<std::string>{"  abc123  ", "   "}));
    // A whole JSON reply pasted into the field is forwarded unchanged as well; the sheet does not
    // pick the code out of it. This time the keypad's Enter is used, which is a different key from
    // Return.
    const std::string json = R"({"redirectUrl":"x","authorizationCode":"abc","sid":null})";
    field->setText(QString::fromStdString(json));
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(h.connects.back(), json);
    EXPECT_EQ(h.connects.size(), 3u);
}

TEST(EpicConnectionSheetTests, SignInFocusConnectingAndErrors) {
    test::application();
    SheetHarness h;
    EXPECT_EQ(h.sheet->signInButton()->text(), "Open Epic sign-in");
    h.sheet->signInButton()->click();
    EXPECT_EQ(h.sheet->signInButton()->text(), "Open sign-in again");
    ASSERT_EQ(h.scheduled.size(), 1u);
    // Focus moves to the code field only when the delayed job runs, so right after the click the
    // job is queued and the field is still without focus.
    EXPECT_EQ(h.scheduled[0].first, 250);
    EXPECT_FALSE(h.sheet->codeField()->hasFocus());
    // A widget has focus only while its window is active, and activation may arrive late from the
    // window system, which is why the check below polls instead of testing once.
    h.sheet->activateWindow();
    h.scheduled[0].second();
    QTRY_VERIFY(h.sheet->codeField()->hasFocus());
    h.sheet->signInButton()->click(); // opens again, does not move the focus again
    EXPECT_EQ(h.opened.size(), 2u);
    EXPECT_EQ(h.scheduled.size(), 1u);

    // The first argument marks a connection in progress and the second carries the error to show.
    // While connecting, every control is off.
    h.sheet->setState(true, std::nullopt);
    EXPECT_EQ(h.sheet->connectButton()->text(), QString::fromUtf8("Connecting\u2026"));
    for (QWidget* control : {static_cast<QWidget*>(h.sheet->codeField()), static_cast<QWidget*>(h.sheet->cancelButton()),
                             static_cast<QWidget*>(h.sheet->connectButton()), static_cast<QWidget*>(h.sheet->signInButton())}) {
        EXPECT_FALSE(control->isEnabled());
    }
    // Neither Escape nor closing the window may dismiss the sheet during a connection. The later
    // Escape, sent after the state is reset, shows that both attempts left the sheet usable and is
    // the only one counted.
    QTest::keyClick(h.sheet.get(), Qt::Key_Escape);
    h.sheet->close();
    EXPECT_EQ(h.dismissals, 0);

    h.sheet->setState(false, QStringLiteral("Epic refused the code."));
    EXPECT_EQ(h.sheet->shownError(), "Epic refused the code.");
    EXPECT_EQ(h.sheet->connectButton()->text(), "Connect");
    QTest::keyClick(h.sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(h.dismissals, 1);

    // Hidden and shown again: the field starts empty.
    h.sheet->codeField()->setText("left over");
    h.sheet->hide();
    h.sheet->show();
    EXPECT_EQ(h.sheet->codeField()->text(), "");
}

}  // namespace
}  // namespace kw::app

// The unified library screen: what it lists, which content and banners it shows for each state
// of the models, its navigation, selection and install hand-over, the add-launcher choices and
// the refresh loop.

#include "App/UnifiedLibrary/UnifiedLibraryScreenFixture.hpp"
#include "UnifiedLibrary/LibraryVisibleGames.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

UnifiedGame game(const std::string& title, std::vector<bool> installedOffers) {
    UnifiedGame made;
    made.id = title;
    made.title = title;
    int n = 0;
    for (bool installed : installedOffers) {
        LibraryOffer offer;
        offer.id = "steam:" + title + std::to_string(n++);
        offer.title = title;
        offer.observation = observed(offer.id, title, installed);
        made.offers.push_back(offer);
    }
    return made;
}

QStringList titlesOf(const std::vector<UnifiedGame>& games) {
    QStringList titles;
    for (const UnifiedGame& g : games) titles.push_back(QString::fromStdString(g.title) + "/" + QString::fromStdString(g.id));
    return titles;
}

TEST(LibraryVisibleGames, FilterSearchAndOrder) {
    std::vector<UnifiedGame> games{game("Alpha Centauri", {true}),  game("ARMA", {false}),
                                   game("Beta", {false, true}),     game("Gamma", {}),
                                   game("Straße", {true}),          game("alpha", {false})};
    games.back().id = "alpha-2";  // a second title that compares equal to one before it
    games.push_back(game("Alpha Centauri", {true}));
    games.back().id = "Alpha Centauri-2";
    struct Case {
        LibraryFilter filter;
        std::string search;
        bool reverse;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {LibraryFilter::installed, "", false, {"Alpha Centauri/Alpha Centauri", "Beta/Beta", "Straße/Straße", "Alpha Centauri/Alpha Centauri-2"}},
        // A game with one installed and one uninstalled offer counts as installed; no offers: not.
        {LibraryFilter::available, "", false, {"ARMA/ARMA", "Gamma/Gamma", "alpha/alpha-2"}},
        {LibraryFilter::all, "ALPHA", false, {"Alpha Centauri/Alpha Centauri", "alpha/alpha-2", "Alpha Centauri/Alpha Centauri-2"}},
        {LibraryFilter::all, "arma", false, {"ARMA/ARMA"}},
        // One space: only titles with a space; the search is not trimmed.
        {LibraryFilter::all, " ", false, {"Alpha Centauri/Alpha Centauri", "Alpha Centauri/Alpha Centauri-2"}},
        {LibraryFilter::all, "beta ", false, {}},
        // Full case folding: "SS" finds "ß".
        {LibraryFilter::all, "STRASSE", false, {"Straße/Straße"}},
        // Reversal is exact, equal titles included.
        {LibraryFilter::installed, "", true, {"Alpha Centauri/Alpha Centauri-2", "Straße/Straße", "Beta/Beta", "Alpha Centauri/Alpha Centauri"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titlesOf(visibleLibraryGames(games, c.filter, c.search, c.reverse)), c.expected)
            << libraryFilterTitle(c.filter).toStdString() << " '" << c.search << "' " << c.reverse;
    }
    EXPECT_EQ(libraryFilterNamed(QStringLiteral("All games")), LibraryFilter::all);
    EXPECT_EQ(libraryFilterNamed(QStringLiteral("all")), std::nullopt);
}

// Keystrokes fold only the search: each title is folded when its game first comes, again when
// its title changes, and games that move keep their folds; what is found stays the same as with
// fresh folds.
TEST(LibraryVisibleGames, TitleFoldsLastUntilATitleChanges) {
    std::vector<UnifiedGame> games{game("Straße", {true}), game("Portal", {true}), game("Hades", {false})};
    LibraryTitleFolds folds;
    const auto found = [&](const std::string& search) {
        QStringList titles;
        const auto rows = visibleLibraryGameRows(games, LibraryFilter::all, search, false, folds);
        for (std::size_t row : rows) titles.push_back(QString::fromStdString(games[row].title));
        EXPECT_EQ(titles.size(), static_cast<qsizetype>(visibleLibraryGames(games, LibraryFilter::all, search, false).size()));
        return titles;
    };
    EXPECT_EQ(found(""), (QStringList{"Straße", "Portal", "Hades"}));
    EXPECT_EQ(folds.foldings(), 0u);  // no search, nothing folded
    EXPECT_EQ(found("STRASS"), (QStringList{"Straße"}));
    EXPECT_EQ(found("a"), (QStringList{"Straße", "Portal", "Hades"}));
    EXPECT_EQ(folds.foldings(), 3u);

    games[1].title = "PORTAL 2";  // same game, new title
    EXPECT_EQ(found("portal 2"), (QStringList{"PORTAL 2"}));
    EXPECT_EQ(folds.foldings(), 4u);

    // A game comes first, one goes, the others move: only the newcomer is folded.
    games.erase(games.begin() + 2);
    games.insert(games.begin(), game("Celeste", {true}));
    EXPECT_EQ(found("e"), (QStringList{"Celeste", "Straße"}));
    EXPECT_EQ(found("ss"), (QStringList{"Straße"}));
    EXPECT_EQ(folds.foldings(), 5u);
    // The filter and the order apply over the same rows.
    EXPECT_EQ(visibleLibraryGameRows(games, LibraryFilter::installed, "a", true, folds), (std::vector<std::size_t>{2, 1}));
}

// The grid's list shares the merged list: new rows reset it, the same games in the same order
// from a new list only repaint (when one of them changed), and the same list and rows do nothing.
TEST(LibraryGameListModel, RowsOverASharedList) {
    auto first = std::make_shared<const std::vector<UnifiedGame>>(
        std::vector<UnifiedGame>{game("Alpha", {true}), game("Beta", {false}), game("Gamma", {true})});
    LibraryGameListModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
    model.setGames(first, {2, 0});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data(LibraryGameListModel::gameIDRole).toString(), "Gamma");
    EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(), "Details for Alpha");
    EXPECT_EQ(model.game(2), nullptr);
    EXPECT_EQ(resets.size(), 1);

    model.setGames(first, {2, 0});
    auto same = std::make_shared<const std::vector<UnifiedGame>>(*first);
    model.setGames(same, {2, 0});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(repaints.size(), 0);

    std::vector<UnifiedGame> changed = *first;
    changed[0].offers.clear();
    model.setGames(std::make_shared<const std::vector<UnifiedGame>>(changed), {2, 0});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(repaints.size(), 1);

    model.setGames(first, {1});
    EXPECT_EQ(resets.size(), 2);
    EXPECT_EQ(model.indexOfGame("Beta"), 0);
    EXPECT_EQ(model.indexOfGame("Alpha"), -1);
}

using UnifiedLibraryScreen = UnifiedLibraryScreenFixture;

TEST_F(UnifiedLibraryScreen, FirstAppearanceListsInstalledGamesInTitleOrderBesideTheInspector) {
    launchersLoaded();
    steamGames({observed("steam:30", "zeta"), observed("steam:10", "Alpha"), observed("steam:20", "Beta", false),
                observed("steam:40", "game 10"), observed("steam:50", "game 9")});
    UnifiedLibraryView& view = screen();
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::grid);
    EXPECT_EQ(gridTitles(), (QStringList{"Alpha", "game 9", "game 10", "zeta"}));
    EXPECT_EQ(view.filterPicker()->currentText(), "Installed");
    EXPECT_EQ(view.titleLabel()->text(), "Library");
    EXPECT_TRUE(view.inspector()->isVisibleTo(&view));
    EXPECT_TRUE(statusTitles().isEmpty());
    EXPECT_EQ(view.grid()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), "Details for Alpha");
    // Choosing "Available" and typing a search go through the controls.
    view.filterPicker()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(gridTitles(), (QStringList{"Beta"}));
}

TEST_F(UnifiedLibraryScreen, ContentFollowsLoadingProblemsAndSearch) {
    // The launcher model has not loaded and reports nothing: the spinner, though the library loaded.
    steamGames({observed("steam:10", "Alpha")});
    EXPECT_EQ(screen().content(), UnifiedLibraryView::Content::loading);
    // A read error ends the spinner: the grid while games are visible.
    model().editLibraryForTesting([](LauncherLibrary& l) { l.libraryReadError = "The launcher records could not be read."; });
    settle();
    EXPECT_EQ(screen().content(), UnifiedLibraryView::Content::grid);
    // Nothing visible while a problem is known: the area stays empty, the banner speaks.
    screen().setSearch("zzz");
    EXPECT_EQ(screen().content(), UnifiedLibraryView::Content::nothing);
    model().editLibraryForTesting([](LauncherLibrary& l) {
        l.libraryReadError.reset();
        l.hasLoaded = true;
        l.libraryIssues["X"] = {};
    });
    settle();
    EXPECT_EQ(screen().content(), UnifiedLibraryView::Content::nothing);
    model().editLibraryForTesting([](LauncherLibrary& l) { l.libraryIssues.clear(); });
    settle();
    ASSERT_EQ(screen().content(), UnifiedLibraryView::Content::empty);
    auto* empty = static_cast<LibraryEmptyState*>(screen().emptyState());
    EXPECT_EQ(empty->title(), "No results");
    EXPECT_TRUE(empty->searching());
    // Spaces alone are a search.
    screen().setSearch("  ");
    EXPECT_EQ(static_cast<LibraryEmptyState*>(screen().emptyState())->title(), "No results");
    screen().setSearch("");
    screen().setFilter(LibraryFilter::available);
    empty = static_cast<LibraryEmptyState*>(screen().emptyState());
    EXPECT_EQ(empty->title(), "No games here yet");
    EXPECT_FALSE(empty->searching());
}

TEST_F(UnifiedLibraryScreen, SelectionNavigationAndHeader) {
    launchersLoaded();
    steamGames({observed("steam:10", "Alpha"), observed("steam:20", "Beta")});
    UnifiedLibraryView& view = screen();
    QAbstractButton* back = named<QAbstractButton>(&view, "Back to library");
    EXPECT_EQ(back, nullptr);

    // Return on the current tile opens it.
    view.grid()->setFocus();
    view.grid()->setCurrentIndex(view.grid()->model()->index(1, 0));
    QTest::keyClick(view.grid(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view.selectedGameID(), "beta");
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::detail);
    EXPECT_EQ(view.titleLabel()->text(), "Beta");
    ASSERT_NE(named<QAbstractButton>(&view, "Back to library"), nullptr);

    // A search that hides it keeps the detail pane; the game gone from the library brings the
    // grid back with the id kept, and its return brings the pane back.
    view.setSearch("alp");
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::detail);
    view.setSearch("");
    steamGames({observed("steam:10", "Alpha")});
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::grid);
    EXPECT_EQ(view.selectedGameID(), "beta");
    EXPECT_EQ(view.titleLabel()->text(), "Library");
    EXPECT_NE(named<QAbstractButton>(&view, "Back to library"), nullptr);
    steamGames({observed("steam:10", "Alpha"), observed("steam:20", "Beta")});
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::detail);

    // "Downloads" clears the selection and hides the back button, the toggle and the inspector.
    named<QAbstractButton>(&view, "Downloads")->click();
    settle();
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::downloads);
    EXPECT_EQ(view.selectedGameID(), std::nullopt);
    EXPECT_EQ(view.titleLabel()->text(), "Downloads");
    EXPECT_EQ(named<QAbstractButton>(&view, "Back to library"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(&view, "Collapse launchers"), nullptr);
    EXPECT_FALSE(view.inspector()->isVisibleTo(&view));
    EXPECT_TRUE(named<QAbstractButton>(&view, "Downloads")->isChecked());
    named<QAbstractButton>(&view, "Library")->click();
    settle();
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::grid);

    // Ctrl+F focuses the search from anywhere in the screen.
    view.selectGame("alpha");
    view.activateWindow();
    view.grid()->setFocus();
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::grid);
    EXPECT_TRUE(view.searchField()->hasFocus());
}

TEST_F(UnifiedLibraryScreen, BannersAndCardsStackInOrderAndDismiss) {
    const LauncherEntry epic = entry(idA, "Epic & Co", LauncherKind::epic);
    const LauncherEntry gog = entry(idB, "GOG", LauncherKind::gog, 2);
    library({epic, gog}, {idA, idB});
    model().editLibraryForTesting([&](LauncherLibrary& l) {
        l.libraryReadError = "Records unreadable.";
        l.libraryIssues[idB] = {};  // an empty list still shows its banner
    });
    scans->steam = {{}, {"Steam one.", "Steam two."}};
    scans->epic[idA] = {{}, {"Epic scan failed."}};
    unified().refresh(model().library().entries);
    unified().setError("Could not save download history: disk full");
    model().setError("The launcher could not start.");
    settle();
    EXPECT_EQ(statusTitles(), (QStringList{"Couldn't refresh your libraries", "Couldn't refresh Steam",
                                           "Couldn't refresh Epic & Co", "Couldn't refresh GOG",
                                           "Couldn't complete the request", "Launcher needs attention"}));
    EXPECT_EQ(statusDetails(), (QStringList{"Records unreadable.", "Steam one.\nSteam two.", "Epic scan failed.", "",
                                            "Could not save download history: disk full", "The launcher could not start."}));
    // Dismissing a card clears its source; the launcher card drops the pending start too.
    model().pendingGameStart = PendingLauncherGameStart{};
    statusItem<ErrorCard>("Launcher needs attention")->retryButton()->click();
    statusItem<ErrorCard>("Couldn't complete the request")->dismissButton()->click();
    settle();
    EXPECT_EQ(model().operation().error, std::nullopt);
    EXPECT_FALSE(model().pendingGameStart.has_value());
    EXPECT_EQ(unified().requests().error, std::nullopt);
    EXPECT_EQ(statusTitles().size(), 4);
    // Banners show the launcher model's refresh as progress.
    model().editLibraryForTesting([](LauncherLibrary& l) { l.libraryRefreshing = true; });
    settle();
    EXPECT_FALSE(statusItem<LibraryReadStatus>("Couldn't refresh Steam")->retryButton()->isEnabled());
}

// A launcher's problem is read on its banner, not only in a tooltip; Retry stands only where a
// new read can answer it: a game the launcher recorded outside its environment is found there
// again, so that banner has none, while one beside a read failure keeps it.
TEST_F(UnifiedLibraryScreen, TheReasonIsReadOnTheBannerAndRetryOnlyWhereItCanHelp) {
    const std::string outside = "An installed-game location is outside this launcher's environment.";
    const std::string battleOutside = "A Battle.net game location is outside this launcher's environment.";
    const LauncherEntry epic = entry(idA, "Epic", LauncherKind::epic);
    const LauncherEntry gog = entry(idB, "GOG", LauncherKind::gog, 2);
    const LauncherEntry battle = entry(idC, "Battle.net", LauncherKind::battlenet, 3);
    library({epic, gog, battle}, {idA, idB, idC});
    model().editLibraryForTesting([&](LauncherLibrary& l) {
        l.libraryIssues[idA] = {outside};
        l.libraryIssues[idB] = {outside, "Could not read a registered game's installation folder."};
        l.libraryIssues[idC] = {battleOutside};
    });
    settle();
    struct Row {
        QString title;
        QString reason;
        bool retry;
    };
    for (const Row& row : {Row{"Couldn't refresh Epic", QString::fromStdString(outside), false},
                           Row{"Couldn't refresh GOG",
                               QString::fromStdString(outside) + "\nCould not read a registered game's installation folder.",
                               true},
                           Row{"Couldn't refresh Battle.net", QString::fromStdString(battleOutside), false}}) {
        SCOPED_TRACE(row.title.toStdString());
        auto* banner = statusItem<LibraryReadStatus>(row.title);
        ASSERT_NE(banner, nullptr);
        ASSERT_NE(banner->detailLabel(), nullptr);
        EXPECT_TRUE(banner->detailLabel()->isVisibleTo(&screen()));
        EXPECT_EQ(banner->detailLabel()->text(), row.reason);
        EXPECT_EQ(banner->detailLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(banner->retryButton() != nullptr, row.retry);
    }
}

// "Try again" repeats the launch that failed the way it was made: the Steam client start, the
// game launch with its app ID, Epic Games installed again while it is not installed and started
// again once it is.
TEST_F(UnifiedLibraryScreen, TryAgainRepeatsTheLaunchThatFailed) {
    launchersLoaded();
    int epicInstalls = 0;
    int epicStarts = 0;
    epic->installLauncherHook = [&](const EpicServices::LineHandler&) {
        ++epicInstalls;
        return Bottle{"epic", "/bottles/epic"};
    };
    epic->launchHook = [&] {
        ++epicStarts;
        throw kw::Error("The launcher did not start.");
    };
    screen();
    const auto tryAgain = [&] {
        ErrorCard* card = statusItem<ErrorCard>("Launch failed");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->retryButton()->text(), "Try again");
        card->retryButton()->click();
        settle();
    };
    const QString engineMissing = "No compatibility engine found. Open Settings and reset setup to reinstall it.";

    steamLaunch->located.reset();
    state->launchSteam();
    settle();
    EXPECT_EQ(statusDetails(), QStringList{engineMissing});
    steamLaunch->located = fakeRuntime();
    ASSERT_NO_FATAL_FAILURE(tryAgain());
    EXPECT_TRUE(steamLaunch->called("launchClient"));
    EXPECT_FALSE(steamLaunch->called("launchGame"));
    EXPECT_TRUE(statusTitles().isEmpty());  // the new launch took the error away

    steamLaunch->located.reset();
    state->launchGame(570);
    settle();
    steamLaunch->located = fakeRuntime();
    ASSERT_NO_FATAL_FAILURE(tryAgain());
    ASSERT_TRUE(steamLaunch->gameLaunch.has_value());
    EXPECT_EQ(state->launch().launchingAppID, 570);

    launch->located.reset();
    state->installEpic();
    settle();
    EXPECT_FALSE(state->epic().isEpicInstalled);
    launch->located = fakeRuntime();
    ASSERT_NO_FATAL_FAILURE(tryAgain());
    EXPECT_EQ(epicInstalls, 1);
    EXPECT_EQ(epicStarts, 1);
    EXPECT_TRUE(state->epic().isEpicInstalled);
    EXPECT_EQ(statusDetails(), QStringList{"The launcher did not start."});
    ASSERT_NO_FATAL_FAILURE(tryAgain());
    EXPECT_EQ(epicInstalls, 1);
    EXPECT_EQ(epicStarts, 2);
    // Dismissing is the card's own action.
    statusItem<ErrorCard>("Launch failed")->dismissButton()->click();
    settle();
    EXPECT_TRUE(statusTitles().isEmpty());
}

// The stage line shows while a launch runs and reads what the launch and Steam's output say; the
// stage a finished hand-off leaves behind is not shown here.
TEST_F(UnifiedLibraryScreen, TheStageLineFollowsALaunchInProgress) {
    launchersLoaded();
    steamGames({observed("steam:570", "Dota 2")});
    TokenLabel* stage = screen().stageLine();
    EXPECT_FALSE(stage->isVisibleTo(&screen()));
    ASSERT_NO_FATAL_FAILURE(holdSteamGameLaunch(570));
    EXPECT_TRUE(stage->isVisibleTo(&screen()));
    EXPECT_EQ(stage->text(), ellipsized("Preparing the engine"));
    EXPECT_EQ(stage->textFormat(), Qt::PlainText);

    struct Case {
        const char* line;  // as Steam writes it
        QString shown;
    };
    const std::vector<Case> cases{
        {"First launch: Steam will download its update", ellipsized("Updating the Steam client \u2014 this first run takes a few minutes")},
        {"[boot] Launching Steam client", ellipsized("Starting Steam")},
        {"Waiting for Steam sign-in (30 s)", ellipsized("Waiting for Steam sign-in")},
        {"Steam signed in \u2014 launching 570", ellipsized("Steam is ready \u2014 launching the game")},
        {"Starting 570 under the D3DMetal engine", ellipsized("Starting the game with Apple D3DMetal")},
        {"Launching app 570", ellipsized("Launching the game via Steam")},
        // The earlier row wins; a line that names no stage leaves the line as it was.
        {"Starting Steam, then Launching app 570", ellipsized("Starting Steam")},
        {"Using profile: Held [playable]", ellipsized("Starting Steam")},
    };
    for (const Case& c : cases) {
        state->logSink()(c.line);
        settle();
        EXPECT_TRUE(stage->isVisibleTo(&screen())) << c.line;
        EXPECT_EQ(stage->text(), c.shown) << c.line;
        EXPECT_EQ(stage->accessibleName(), c.shown) << c.line;
    }

    // Handed off: the launch has ended, and its "compiling shaders" stage stays off this screen.
    host->pendingMicrophone(true);
    settle();
    EXPECT_FALSE(state->launch().isLaunching);
    ASSERT_TRUE(state->launch().launchStage.has_value());
    EXPECT_FALSE(stage->isVisibleTo(&screen()));
}

TEST_F(UnifiedLibraryScreen, AddLauncherMenuListsKindsAndIsDisabledWhileBusy) {
    launchersLoaded();
    struct Case {
        bool steamInstalled;
        QStringList expected;
    };
    const QString custom = ellipsized("Custom launcher");
    for (const Case& c : {Case{true, {"Epic Games", "Rockstar Games Launcher", "GOG GALAXY", "Ubisoft Connect", "EA app",
                                      "Battle.net", custom}},
                          Case{false, {"Epic Games", "Rockstar Games Launcher", "Steam", "GOG GALAXY", "Ubisoft Connect",
                                       "EA app", "Battle.net", custom}}}) {
        appState(c.steamInstalled);
        Q_EMIT screen().launcherMenu()->aboutToShow();
        EXPECT_EQ(menuTexts(*screen().launcherMenu()), c.expected);
    }
    operation([](LauncherOperation& o) { o.busy = true; });
    settle();
    EXPECT_FALSE(screen().launcherMenuButton()->isEnabled());
    EXPECT_TRUE(named<QAbstractButton>(&screen(), "Library layout and tools")->isEnabled());
    EXPECT_TRUE(named<QAbstractButton>(&screen(), "Downloads")->isEnabled());
    EXPECT_FALSE(screen().addGameButton()->isEnabled());
}

TEST_F(UnifiedLibraryScreen, AddGameMenuListsInstalledLaunchersByName) {
    appState(true);
    library({entry(idA, "Tom & Jerry's", LauncherKind::custom), entry(idB, "Not installed", LauncherKind::gog, 2),
             entry(idC, "GOG", LauncherKind::gog, 3)},
            {idA, idC});
    settle();
    EXPECT_TRUE(screen().addGameButton()->isEnabled());
    Q_EMIT screen().addGameMenu()->aboutToShow();
    // "&" would otherwise be read as a mnemonic; Steam is never one of the items.
    EXPECT_EQ(menuTexts(*screen().addGameMenu()), (QStringList{"Tom && Jerry's", "GOG"}));
    menuItem(*screen().addGameMenu(), "GOG")->trigger();
    ASSERT_TRUE(model().sheets().addingGameTo.has_value());
    EXPECT_EQ(model().sheets().addingGameTo->id, idC);
    library({}, {});
    settle();
    EXPECT_FALSE(screen().addGameButton()->isEnabled());
}

TEST_F(UnifiedLibraryScreen, AddLauncherChoicesAndTheirOutcome) {
    launchersLoaded();
    appState(false);
    // Custom opens the add sheet; Steam goes back to the Steam setup.
    Q_EMIT screen().launcherMenu()->aboutToShow();
    menuItem(*screen().launcherMenu(), ellipsized("Custom launcher"))->trigger();
    settle();
    EXPECT_TRUE(model().sheets().showAdd);
    EXPECT_FALSE(model().sheets().createdFromSheet);

    // A vendor: its record is selected (made if needed) and its sheet opens.
    model().editSheets([](LauncherSheets& s) { s.showAdd = false; });
    Q_EMIT screen().launcherMenu()->aboutToShow();
    menuItem(*screen().launcherMenu(), "GOG GALAXY")->trigger();
    settle();
    ASSERT_TRUE(model().library().selected().has_value());
    EXPECT_EQ(model().library().selected()->kind, LauncherKind::gog);
    EXPECT_TRUE(model().sheets().showDetail);
}

// A refused selection leaves the earlier launcher selected with the failure in `error`: the
// screen must not open that other launcher's sheet, which would also clear the failure.
TEST_F(UnifiedLibraryScreen, AFailedLauncherSelectionOpensNothingAndKeepsItsError) {
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    services->records = {epic};
    library({epic}, {idA});
    model().open(epic);  // the Epic launcher is the selected one
    model().editSheets([](LauncherSheets& s) { s.showDetail = false; });
    settle();
    services->failures["selectOrAdd"] = "The launcher workspace is locked.";
    screen().chooseLauncher(LauncherKind::gog);
    settle();
    EXPECT_EQ(model().operation().error, "The launcher workspace is locked.");
    EXPECT_FALSE(model().sheets().showDetail);
    EXPECT_EQ(model().library().selectedID, idA);
}

TEST_F(UnifiedLibraryScreen, ConfirmingAnInstallShowsDownloadsAtOnceEvenWhenBusy) {
    launchersLoaded();
    steamGames({observed("steam:20", "Beta", false)});
    screen().selectGame("beta");
    LibraryOffer offer = screen().selectedGame()->offers.front();
    screen().requestInstall(offer);
    settle();
    ASSERT_NE(screen().installSheet(), nullptr);
    EXPECT_EQ(screen().installSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(screen().installOffer(), offer);
    operation([](LauncherOperation& o) { o.busy = true; });
    screen().confirmInstall(offer);
    settle();
    EXPECT_EQ(screen().installSheet(), nullptr);
    EXPECT_EQ(screen().installOffer(), std::nullopt);
    EXPECT_TRUE(screen().downloads());
    EXPECT_EQ(screen().selectedGameID(), std::nullopt);
    EXPECT_TRUE(unified().requests().requests.empty());  // ignored while busy
    // Cancelling a sheet only closes it.
    screen().requestInstall(offer);
    settle();
    screen().installSheet()->reject();
    settle();
    EXPECT_EQ(screen().installOffer(), std::nullopt);
    EXPECT_TRUE(screen().downloads());
}

// "Set up …" on an installed environment: selecting it only switches the launcher layout's
// library, so without opening it the sheet would close and nothing happen.
TEST_F(UnifiedLibraryScreen, SettingUpAnInstalledLauncherOpensItsSheet) {
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry epic2 = entry(idB, "Epic Games 2", LauncherKind::epic, 2);
    services->records = {epic, epic2};
    library({epic, epic2}, {idA, idB});
    LibraryOffer offer;
    offer.id = "epic:fn";
    offer.kind = LauncherKind::epic;
    offer.title = "Fortnite";
    offer.epic = catalogue("fn", "Fortnite");  // an account game, no environment chosen
    ASSERT_FALSE(canInstallFromLibrary(offer));
    screen().requestInstall(offer);
    settle();
    auto* sheet = qobject_cast<GameInstallSheet*>(screen().installSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->confirmButton()->text(), "Set up Epic Games");
    sheet->confirmButton()->click();
    settle();
    EXPECT_EQ(screen().installSheet(), nullptr);
    EXPECT_EQ(screen().installOffer(), std::nullopt);
    EXPECT_FALSE(screen().downloads());
    ASSERT_TRUE(model().library().selected().has_value());
    EXPECT_EQ(model().library().selected()->id, idA);
    EXPECT_TRUE(model().sheets().showDetail);
    EXPECT_TRUE(unified().requests().requests.empty());
}

TEST_F(UnifiedLibraryScreen, ToolsMenuAndSettings) {
    launchersLoaded();
    EXPECT_EQ(menuTexts(*screen().toolsMenu()),
              (QStringList{"Use launcher layout", ellipsized("Run Windows executable"), "Help && community"}));
    defaults->setBoolean(BoolPreferenceKey{"library.unifiedExperiment"}, true);
    menuItem(*screen().toolsMenu(), ellipsized("Run Windows executable"))->trigger();
    menuItem(*screen().toolsMenu(), "Use launcher layout")->trigger();
    named<QAbstractButton>(&screen(), "Settings")->click();
    EXPECT_FALSE(defaults->boolean(BoolPreferenceKey{"library.unifiedExperiment"}));
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_EQ(commandsOpened, 1);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(UnifiedLibraryScreen, RefreshesWhileShownThreeSecondsAfterEachRefreshEnds) {
    launchersLoaded();
    const int before = unified().refreshGeneration();
    screen();
    EXPECT_EQ(unified().refreshGeneration(), before + 1);
    advance(2.9);
    EXPECT_EQ(unified().refreshGeneration(), before + 1);
    advance(0.2);
    EXPECT_EQ(unified().refreshGeneration(), before + 2);
    screen().hide();
    advance(10);
    EXPECT_EQ(unified().refreshGeneration(), before + 2);
    // Coming back starts again at once.
    screen().show();
    settle();
    EXPECT_EQ(unified().refreshGeneration(), before + 3);
}

TEST_F(UnifiedLibraryScreen, APublishKeepsTheSearchFieldAsTyped) {
    launchersLoaded();
    steamGames({observed("steam:10", "Alpha"), observed("steam:11", "Alpine")});
    UnifiedLibraryView& view = screen();
    view.activateWindow();
    view.searchField()->setFocus();
    QTest::keyClicks(view.searchField(), "alx");
    QTest::keyClick(view.searchField(), Qt::Key_Left);
    QTest::keyClick(view.searchField(), Qt::Key_Backspace);  // "ax" with the cursor after "a"
    settle();
    EXPECT_EQ(view.search(), "ax");
    QLineEdit* field = view.searchField();
    steamGames({observed("steam:10", "Alpha"), observed("steam:11", "Alpine"), observed("steam:12", "Axe")});
    EXPECT_EQ(view.searchField(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "ax");
    EXPECT_EQ(field->cursorPosition(), 1);
    EXPECT_EQ(gridTitles(), (QStringList{"Axe"}));
    EXPECT_TRUE(named<QAbstractButton>(&view, "Clear search"));
    named<QAbstractButton>(&view, "Clear search")->click();
    settle();
    EXPECT_EQ(view.search(), "");
    EXPECT_FALSE(named<QAbstractButton>(&view, "Clear search"));
}

TEST_F(UnifiedLibraryScreen, TheGridFillsEveryColumnItComputes) {
    launchersLoaded();
    for (int count : {40, 9}) {  // with and without a scroll bar
        std::vector<LibraryInstallObservation> games;
        for (int i = 0; i < count; ++i) games.push_back(observed("steam:" + std::to_string(100 + i), "Game " + std::to_string(i)));
        steamGames(games);
        for (const QSize size : {QSize(1180, 800), QSize(1040, 680), QSize(1500, 900)}) {
            screen().resize(size);
            settle();
            LibraryGameGrid* grid = screen().grid();
            const int columns = grid->columns().count;
            ASSERT_GE(columns, 3) << size.width();
            EXPECT_EQ(grid->tileRect(columns - 1).top(), grid->tileRect(0).top()) << count << " " << size.width();
            EXPECT_GT(grid->tileRect(columns).top(), grid->tileRect(0).top()) << count << " " << size.width();
        }
    }
}

TEST(LibraryGameGridColumns, FollowTheWidth) {
    struct Case {
        int width;
        int count;
        int column;
    };
    // 28 at each side, 20 between columns, each 174 to 280 wide.
    for (const Case& c : {Case{100, 1, 174}, Case{230, 1, 174}, Case{56 + 174 * 2 + 20, 2, 174},
                          Case{56 + 174 * 2 + 19, 1, 280}, Case{56 + 280 * 2 + 20, 3, 180},
                          Case{56 + 280 * 3 + 40, 4, 205}}) {
        const auto columns = LibraryGameGrid::columnsFor(c.width);
        EXPECT_EQ(columns.count, c.count) << c.width;
        EXPECT_EQ(columns.width, c.column) << c.width;
    }
}

}  // namespace
}  // namespace kw::app::test

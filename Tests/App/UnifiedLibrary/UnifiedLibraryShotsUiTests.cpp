// The unified library screen in the states a person meets, as pictures in <build>/screenshots
// ("system", then light and dark switched at run time; the window's default and minimum size),
// each checked by the accessible names it must show; and the keyboard's way through it.

#include "App/UnifiedLibrary/UnifiedLibraryScreenFixture.hpp"
#include "App/Support/Screenshots.hpp"
#include "DesignSystem/Appearance.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "Shell/MainWindow.hpp"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

// Each test drives one screen through several states, so a state set for one picture lasts until
// the test undoes it or drops the screen with screen_.reset(). After a reset the next screen()
// call has to build the screen again, over whatever state the fixture then holds.
class UnifiedLibraryShots : public UnifiedLibraryScreenFixture {
protected:
    // Names are checked once, at the size the widget has on entry, and with EXPECT, so a missing
    // name is reported and the pictures are still taken. The widget's own accessible name counts
    // as well as those named() finds.
    void shoot(QWidget& widget, const QString& name, const QStringList& mustShow) {
        for (const QString& expected : mustShow) {
            EXPECT_TRUE(named(&widget, expected) || widget.accessibleName() == expected)
                << name.toStdString() << ": " << expected.toStdString();
        }
        // The file name carries the width and not the height, so the two sizes must differ in
        // width or the second picture would replace the first.
        test::shootEveryAppearance(widget, {MainWindow::defaultSize, MainWindow::minimumContentSize},
                                   [this] { settle(); }, [&](const QString& appearance, QSize size) {
                                       return "unified-library-" + name + "-" + appearance + "-" +
                                              QString::number(size.width());
                                   });
        // Back to the default size, so that the next state's names are not looked for at the size
        // the last picture left.
        widget.resize(MainWindow::defaultSize);
        settle();
    }
    // Steam, an Epic environment and a GOG one (running), and a library of a dozen games.
    void populated() {
        appState(true, true);
        // The markup and the ampersand in the GOG name are deliberate input: the accessible names
        // checked later must hold them letter for letter, as in "Stop GOG <b>Galaxy</b> & more".
        library({entry(idA, "Epic Games", LauncherKind::epic), entry(idB, "GOG <b>Galaxy</b> & more", LauncherKind::gog, 2)},
                {idA, idB}, {idB});
        std::vector<LibraryInstallObservation> games;
        for (const char* title : {"Hades", "Celeste", "Portal 2", "Half-Life 2", "Disco Elysium", "Outer Wilds",
                                  "Hollow Knight", "Stardew Valley", "Slay the Spire", "Return of the Obra Dinn"}) {
            // The size is read before the game is added, so the ids run from steam:10 for Hades to
            // steam:19 for the last title.
            games.push_back(observed("steam:" + std::to_string(games.size() + 10), title));
        }
        scans->account = "gabe";
        steamGames(games);
    }
};

TEST_F(UnifiedLibraryShots, LoadingGridAndEmptyStates) {
    // No library and no Steam games are given here, which is what keeps the screen at "Loading
    // games".
    appState(true);
    shoot(screen(), "loading", {"Library", "Downloads", "Add launcher", "Library layout and tools", "Settings",
                                "Loading games", "Installed launchers"});
    screen_.reset();
    populated();
    shoot(screen(), "grid", {"Show games", "Sort games", "Search games", "Add installed game", "Games", "Collapse launchers",
                             "Stop Steam", "Options for Epic Games", "Stop GOG <b>Galaxy</b> & more"});
    screen().setSearch("zzz");
    shoot(screen(), "no-results", {"No results", "Clear search"});
    // The search is cleared before the filter is set, so the empty grid comes from the filter
    // alone and reads "No games here yet" instead of "No results".
    screen().setSearch("");
    screen().setFilter(LibraryFilter::available);
    shoot(screen(), "no-games", {"No games here yet"});
}

TEST_F(UnifiedLibraryShots, BannersAndCards) {
    populated();
    // Five separate troubles are set up, one for each name in the check below: the records, the
    // GOG library, the Steam scan, the unified library's request and the launcher model. The first
    // two are written straight into the launcher library.
    model().editLibraryForTesting([](LauncherLibrary& l) {
        l.libraryReadError = "The launcher records could not be read.";
        l.libraryIssues[idB] = {"The GOG library could not be read."};
    });
    scans->steam.issues = {"A library folder could not be read."};
    // The Steam issue sits in the scan's result, so it needs a refresh to reach the model.
    unified().refresh(model().library().entries);
    unified().setError("Could not save download history: disk full");
    model().setError("The launcher could not start.");
    settle();
    shoot(screen(), "banners", {"Couldn't refresh your libraries", "Couldn't refresh Steam",
                                "Couldn't refresh GOG <b>Galaxy</b> & more", "Couldn't complete the request",
                                "Launcher needs attention"});
}

TEST_F(UnifiedLibraryShots, DetailDownloadsAndSheet) {
    populated();
    // Games are selected by their folded title, "hades" for "Hades", and not by an offer id such
    // as steam:10.
    screen().selectGame("hades");
    shoot(screen(), "detail", {"Back to library"});
    LibraryOffer offer;
    offer.id = "steam:99";
    offer.kind = LauncherKind::steam;
    offer.steamID = 99;
    offer.title = "Hades II";
    // Steam app 99 is not among the populated games. The request only opens the sheet, and nothing
    // is confirmed in this test.
    screen().requestInstall(offer);
    settle();
    ASSERT_NE(screen().installSheet(), nullptr);
    shoot(*screen().installSheet(), "install-sheet", {"Continue in Steam"});
    // The sheet is dismissed first, so the downloads are pictured without an install question
    // open.
    screen().installSheet()->reject();
    screen().showDownloads();
    shoot(screen(), "downloads", {"Downloads"});
}

TEST_F(UnifiedLibraryShots, InspectorStates) {
    populated();
    screen().setLauncherCollapsed(idA, true);
    shoot(screen(), "inspector-card-folded", {"Expand Epic Games", "Collapse Steam"});
    // These edits build on one another, since the operation is shared: busy and operationID are
    // taken back before stoppingIDs is set, or two states would be mixed in one picture.
    operation([](LauncherOperation& o) {
        o.busy = true;
        o.operationID = idA;
    });
    screen().setLauncherCollapsed(idA, false);
    shoot(screen(), "inspector-working", {QString::fromUtf8("Working\u2026 Epic Games")});
    operation([](LauncherOperation& o) {
        o.busy = false;
        o.operationID.reset();
        o.stoppingIDs = {idB};
    });
    shoot(screen(), "inspector-stopping", {QString::fromUtf8("Stopping\u2026 GOG <b>Galaxy</b> & more")});
    // The stopping state must be gone before the GOG card's button is clicked below.
    operation([](LauncherOperation& o) { o.stoppingIDs.clear(); });
    screen().setInspectorCollapsed(true);
    shoot(screen(), "inspector-folded", {"Expand launchers", "Expand Steam", "Expand Epic Games"});
    screen().setInspectorCollapsed(false);
    // The GOG launcher is running, so its play button acts as Stop and the click brings up a
    // confirmation.
    screen().inspector()->card(idB)->playButton()->click();
    settle();
    LauncherConfirmation* confirmation = screen().inspector()->card(idB)->stopConfirmation();
    ASSERT_NE(confirmation, nullptr);
    // Return and Escape must both land on Cancel, so that a stray key does not stop a running
    // launcher. The cast gives both sides of the comparison the same pointer type.
    EXPECT_EQ(confirmation->cancelButton(), static_cast<QAbstractButton*>(confirmation->defaultButton()));
    EXPECT_EQ(confirmation->cancelButton(), confirmation->escapeButton());
    // The confirmation is grabbed directly and not through shoot(), so it needs its natural size
    // set here and gets a single picture in the current appearance.
    confirmation->adjustSize();
    const QString file = test::screenshotFolder() + "/unified-library-stop-confirmation.png";
    EXPECT_TRUE(confirmation->grab().toImage().save(file));
    confirmation->reject();
    // A fresh screen over an empty library: the column keeps its accessible name with no launcher
    // entries in it.
    screen_.reset();
    appState(false);
    library({}, {});
    shoot(screen(), "inspector-empty", {"Installed launchers"});
}

// More launchers than the column holds: the column scrolls, its cards and (folded) its icons;
// a long name and a long account fit the cards beside the bar.
TEST_F(UnifiedLibraryShots, ALauncherColumnThatScrolls) {
    populated();
    scans->account = "someone.with.a.long.name@mail.example.org";
    std::vector<LauncherEntry> launchers = manyLaunchers();
    // The names are changed before library() is called, because that call is what hands the list
    // to the fixture.
    launchers[1].name = "GOG <b>Galaxy</b> & more";
    launchers[3].name = "EverythingAndTheKitchenSinkGamesLauncher";
    library(launchers, {idA, idB, idC, idD, idE, idF}, {idB});
    settle();
    shoot(screen(), "inspector-scrolling",
          {"Installed launchers", "Collapse Battle.net", "Options for EverythingAndTheKitchenSinkGamesLauncher"});
    screen().setInspectorCollapsed(true);
    shoot(screen(), "inspector-folded-scrolling", {"Expand launchers", "Expand Battle.net"});
}

// A launch under way: the stage line above the grid and the Steam card's "Starting…".
TEST_F(UnifiedLibraryShots, LaunchInProgress) {
    populated();
    // Called only to have the screen in place before the launch starts.
    screen();
    // A fatal assertion inside a helper returns from the helper alone; the macro makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(holdSteamGameLaunch(570));
    // The launch's log line is what the stage line shows, with an ellipsis added.
    state->logSink()("Waiting for Steam sign-in");
    settle();
    shoot(screen(), "launch-starting", {ellipsized("Waiting for Steam sign-in"), ellipsized("Starting") + " Steam"});
    // Answers the microphone question, so the launch is not left waiting on it when the fixture is
    // torn down.
    host->pendingMicrophone(true);
    settle();
}

// Tab goes through the navigation, the header, the toolbar, the grid and the inspector in
// reading order; arrows move within the grid.
TEST_F(UnifiedLibraryShots, KeyboardWalk) {
    populated();
    UnifiedLibraryView& view = screen();
    view.activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the walk below
    // dereferences it at once.
    QApplication::setActiveWindow(&view);
    QTRY_VERIFY(view.isActiveWindow());
    named<QAbstractButton>(&view, "Library")->setFocus(Qt::TabFocusReason);
    QStringList walk{QApplication::focusWidget()->accessibleName()};
    // The starting widget and 18 Tabs give the 19 names compared below. The grid takes a single
    // stop, "Games", however many games it holds.
    for (int i = 0; i < 18; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walk.push_back(QApplication::focusWidget()->accessibleName());
    }
    EXPECT_EQ(walk, (QStringList{"Library", "Downloads", "Add launcher", "Library layout and tools", "Settings",
                                 "Collapse launchers", "Show games", "Sort games", "Search games", "Add installed game",
                                 "Games", "Collapse Steam", "Options for Steam", "Stop Steam", "Collapse Epic Games",
                                 "Options for Epic Games", "Play Epic Games", "Collapse GOG <b>Galaxy</b> & more",
                                 "Options for GOG <b>Galaxy</b> & more"}));
    // In the grid, arrows move and Return opens.
    view.grid()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(view.grid()->currentIndex().row(), 0);
    QTest::keyClick(view.grid(), Qt::Key_Right);
    EXPECT_EQ(view.grid()->currentIndex().row(), 1);
    QTest::keyClick(view.grid(), Qt::Key_Down);
    // Rows count through the whole grid, so one line down adds a full line of columns: with four
    // columns, row 1 would go to row 5.
    EXPECT_EQ(view.grid()->currentIndex().row(), 1 + view.grid()->columns().count);
    // Space opens the current game, which turns the content to its detail.
    QTest::keyClick(view.grid(), Qt::Key_Space);
    settle();
    EXPECT_EQ(view.content(), UnifiedLibraryView::Content::detail);
}

}  // namespace
}  // namespace kw::app::test

/*
 * Checks the grid of a launcher's installed games and the sheet that adds a game by hand, with the
 * real widgets over a fake launcher model. Library tests fill model.lib, open the library in a
 * scroll area and read back its content kind, banner and tiles; clicks and keys arrive as strings
 * in model.calls. Covers go through the real store, whose network is a scripted function and whose
 * work runs when a test drains the executors. The add-game tests work on real files and links in a
 * temporary folder and replace the file panel with a recorded answer. In both parts a field
 * changed by hand needs publish() before an open widget shows it.
 */
#include "App/Settings/FakeLauncherSheetModel.hpp"
#include "App/Settings/SettingsTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "Settings/AddManagedGameSheet.hpp"
#include "Settings/LibraryStatusViews.hpp"
#include "Settings/ManagedGameLibrary.hpp"

#include <QAccessible>
#include <QBuffer>
#include <QLineEdit>
#include <QMenu>

#include <fstream>

namespace kw::app {
namespace {

using namespace settingstest;

// Key of the launcher in entries, observedLibraryIDs, installedGames and libraryIssues alike; a
// list stored under another id does not belong to this launcher.
const char* const gogID = "6B29FC40-CA47-1067-B31D-00DD010662DA";

// A game that opens in its launcher has no program of its own, so its executable is empty.
// Otherwise the path is made from the name: "Gwent" gives "Games/Gwent/game.exe".
LauncherGame libraryGame(const std::string& id, const std::string& name, bool opensInLauncher = false) {
    LauncherGame game;
    game.id = id;
    game.name = name;
    game.executable = opensInLauncher ? "" : "Games/" + name + "/game.exe";
    game.opensInLauncher = opensInLauncher;
    return game;
}

// The real cover store over a scripted transport: a store search finds an app id only for the
// titles in `found`, whose cover the image CDN then serves; every request is recorded.
struct ScriptedCovers {
    // Both containers are shared with the fetch function that make() hands to the store. A title
    // added to `found` after the store exists therefore still counts, and requests made by the
    // store can be read here.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::map<std::string, int64_t>> found = std::make_shared<std::map<std::string, int64_t>>();
    kw::test::TempDir epic{"managed-covers-epic"};

    // Builds the store on the caller's executors, so requests and answers move only when the test
    // runs those. The cover arrives in two steps, a search that yields an app id and then a
    // download whose address contains that id.
    std::unique_ptr<GameArtworkStore> make(Executor& gui, Executor& worker) {
        auto fetch = [asked = asked, found = found](const std::string& url, long) -> std::optional<ArtworkResponse> {
            asked->push_back(url);
            for (const auto& [title, id] : *found) {
                // The title is encoded as the store encodes it for a query, since a plain
                // comparison would miss names with spaces such as "Witcher 3".
                if (url.find("storesearch") != std::string::npos && url.find(artworkQueryValue(title)) != std::string::npos) {
                    return ArtworkResponse{200, R"({"items":[{"id":)" + std::to_string(id) + R"(,"name":")" + title +
                                                    R"(","type":"app"}]})"};
                }
                // The id from the search answer leads here: 292030 is served under
                // "/steam/apps/292030/library_600x900_2x.jpg".
                if (url.find("/steam/apps/" + std::to_string(id) + "/library_600x900_2x.jpg") != std::string::npos) {
                    QImage cover(40, 60, QImage::Format_RGB32);
                    // One flat colour lets a test recognise the cover in a grabbed picture by a
                    // single pixel.
                    cover.fill(Qt::darkCyan);
                    QByteArray bytes;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    cover.save(&buffer, "PNG");
                    return ArtworkResponse{200, bytes.toStdString()};
                }
            }
            // Any other address is answered as not found, so a title missing from `found` keeps
            // its placeholder.
            return ArtworkResponse{404, ""};
        };
        return std::make_unique<GameArtworkStore>(GameArtworkStore::Dependencies{
            gui, worker, fetch, ArtworkAddresses{"https://store.test/", "https://cdn.test/"},
            [folder = epic.path()] { return folder; }});
    }
    // The store searches made for titles, in order.
    size_t searches() const {
        // Cover downloads are recorded in the same list but not counted, which makes the number
        // comparable with the number of games asked for.
        return static_cast<size_t>(std::count_if(asked->begin(), asked->end(), [](const std::string& url) {
            return url.find("storesearch") != std::string::npos;
        }));
    }
};

class ManagedLibraryTest : public test::AppStateFixture {
protected:
    static void SetUpTestSuite() { test::application(); }

    // Builds the application state first and lets its pending work finish, then fills the model.
    // It is also called by hand between cases; it renews the entry, the observed ids and this
    // launcher's games but leaves issues, read error and operation as they were.
    void SetUp() override {
        make();
        drain();
        entry = LauncherEntry(gogID, "GOG Galaxy", LauncherKind::gog);
        // The entry records Witcher 3 alone, while the scan below lists three games. G-3 is thus
        // both recorded and installed, and that is what gives its menu "Remove shortcut".
        entry.games = std::vector<LauncherGame>{libraryGame("G-3", "Witcher 3")};
        model.lib.entries = {entry};
        // Marks the library as read. Without this id the view shows loading even though games are
        // already listed.
        model.lib.observedLibraryIDs = {gogID};
        model.lib.installedGames[gogID] = {libraryGame("G-1", "Gwent"), libraryGame("G-2", "Cyber Runner", true),
                                           libraryGame("G-3", "Witcher 3")};
    }

    // The returned scroll area owns the library, because setWidget() takes it over; the pointer
    // given back through `library` is good for as long as the scroll area lives. The default size
    // is large enough for the three games of SetUp().
    std::unique_ptr<QScrollArea> openLibrary(std::optional<LauncherEntry> shown, const QString& search,
                                             ManagedGameLibrary** library, QSize size = {900, 700}) {
        auto scroll = std::make_unique<QScrollArea>();
        scroll->setWidgetResizable(true);
        // The store is made on first use and kept, so a test that opens several libraries shares
        // one store and its requests.
        if (!covers) covers = scripted.make(gui, worker);
        *library = new ManagedGameLibrary(model, *state, covers.get(), std::move(shown), search);
        scroll->setWidget(*library);
        scroll->resize(size);
        scroll->show();
        // Showing and resizing post events; the tiles have their rectangles once these are
        // handled.
        QApplication::processEvents();
        return scroll;
    }

    static QStringList names(const std::vector<LauncherGame>& games) {
        QStringList result;
        for (const auto& g : games) result << QString::fromStdString(g.name);
        return result;
    }

    FakeLauncherSheetModel model;
    // Declared before `covers`, and so destroyed after it: the temporary folder remains while the
    // store still exists.
    ScriptedCovers scripted;
    std::unique_ptr<GameArtworkStore> covers;
    LauncherEntry entry;
};

TEST_F(ManagedLibraryTest, TheFilterKeepsTheModelsOrder) {
    struct Case {
        QString search;
        QStringList games;
    };
    // The match ignores case and may lie anywhere in the name: "er" finds Cyber Runner and Witcher
    // 3. The blank is not trimmed away either, so " " finds the two names that contain a space and
    // leaves out Gwent.
    for (const Case& c : {Case{"", {"Gwent", "Cyber Runner", "Witcher 3"}}, Case{"WITCH", {"Witcher 3"}},
                          Case{"er", {"Cyber Runner", "Witcher 3"}}, Case{" ", {"Cyber Runner", "Witcher 3"}},
                          Case{"zzz", {}}}) {
        EXPECT_EQ(names(ManagedGameLibrary::games(model.lib, entry, c.search)), c.games) << c.search.toStdString();
    }
    // No launcher means no games, even with an empty search that would let all of them through.
    EXPECT_TRUE(ManagedGameLibrary::games(model.lib, std::nullopt, "").empty());
    LauncherEntry unread(gogID, "Other", LauncherKind::gog);
    // The entry has another id under which nothing was scanned; a missing list gives an empty
    // result and not another launcher's games.
    unread.id = "00000000-0000-0000-0000-000000000001";
    EXPECT_TRUE(ManagedGameLibrary::games(model.lib, unread, "").empty());
}

// Fixes which state wins when several hold. Not yet read shows loading even during a search, a
// read error or issues without games suppress the placeholder, and issues beside games put the
// banner over the grid.
TEST_F(ManagedLibraryTest, BannerAndContentOrder) {
    struct Case {
        const char* name;
        std::function<void(LauncherLibrary&)> arrange;
        bool withEntry;
        QString search;
        ManagedGameLibrary::Content content;
        QString empty;  // the placeholder's title, when it shows
        bool banner;
    };
    const std::vector<Case> cases{
        {"games", [](LauncherLibrary&) {}, true, "", ManagedGameLibrary::Content::grid, "", false},
        {"no launcher", [](LauncherLibrary&) {}, false, "", ManagedGameLibrary::Content::empty, "No installed games", false},
        {"no launcher, searching", [](LauncherLibrary&) {}, false, "x", ManagedGameLibrary::Content::empty, "No results", false},
        {"no launcher, read error", [](LauncherLibrary& l) { l.libraryReadError = "The records cannot be read."; }, false, "",
         ManagedGameLibrary::Content::none, "", false},
        {"not read yet", [](LauncherLibrary& l) { l.observedLibraryIDs.clear(); }, true, "zzz",
         ManagedGameLibrary::Content::loading, "", false},
        {"not read yet, read error",
         [](LauncherLibrary& l) {
             l.observedLibraryIDs.clear();
             // With the games gone as well nothing is left to show, and the read error keeps the
             // view from loading forever or claiming that there are no games.
             l.installedGames.clear();
             l.libraryReadError = "The records cannot be read.";
         },
         true, "", ManagedGameLibrary::Content::none, "", false},
        {"no results", [](LauncherLibrary&) {}, true, "zzz", ManagedGameLibrary::Content::empty, "No results", false},
        {"issues with games",
         [](LauncherLibrary& l) { l.libraryIssues[gogID] = {"The registry could not be read.", "A manifest is damaged."}; },
         true, "", ManagedGameLibrary::Content::grid, "", true},
        {"issues without games",
         [](LauncherLibrary& l) {
             l.libraryIssues[gogID] = {"The registry could not be read.", "A manifest is damaged."};
             // The banner already explains why nothing is listed, so the "No installed games"
             // placeholder must not appear under it.
             l.installedGames.clear();
         },
         true, "", ManagedGameLibrary::Content::none, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp() does not touch these two fields, so they are cleared here or one case's issues
        // would raise a banner in the next.
        model.lib.libraryIssues.clear();
        model.lib.libraryReadError.reset();
        c.arrange(model.lib);
        ManagedGameLibrary* library = nullptr;
        auto scroll = openLibrary(c.withEntry ? std::optional(entry) : std::nullopt, c.search, &library);
        EXPECT_EQ(library->content(), c.content);
        // A case names the title it expects; an empty one means that there must be no placeholder
        // at all.
        EXPECT_EQ(library->emptyState() != nullptr, !c.empty.isEmpty());
        if (library->emptyState()) {
            EXPECT_EQ(library->emptyState()->title(), c.empty);
            // The placeholder knows whether a search caused it: "No results" goes with searching,
            // "No installed games" does not.
            EXPECT_EQ(library->emptyState()->searching(), c.empty == "No results");
        }
        EXPECT_EQ(library->banner() != nullptr, c.banner);
        if (c.banner) {
            EXPECT_EQ(library->banner()->accessibleName(), "Couldn't refresh GOG Galaxy");
            // Several issues are joined with a line break in their stored order, under one title
            // that names the launcher.
            EXPECT_EQ(library->banner()->detail(), "The registry could not be read.\nA manifest is damaged.");
        }
    }
}

// The banner lives as long as the issues do. A refresh in progress disables its button but does
// not remove the banner, and neither does pressing Retry.
TEST_F(ManagedLibraryTest, RetryFollowsTheRefreshAndTheBannerGoes) {
    model.lib.libraryIssues[gogID] = {"The registry could not be read."};
    model.lib.libraryRefreshing = true;
    ManagedGameLibrary* library = nullptr;
    auto scroll = openLibrary(entry, "", &library);
    ASSERT_NE(library->banner(), nullptr);
    EXPECT_FALSE(library->banner()->retryButton()->isEnabled());
    model.lib.libraryRefreshing = false;
    model.publish();
    ASSERT_TRUE(library->banner()->retryButton()->isEnabled());
    library->banner()->retryButton()->click();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"refresh"}));
    model.lib.libraryIssues.clear();
    model.publish();
    // The pointer is asked for again after publishing, since the banner itself is gone and an
    // earlier pointer to it would no longer be good.
    EXPECT_EQ(library->banner(), nullptr);
}

// Walks through what a tile offers: its play control, its menu, and the blocked and launching
// states that the model's operation puts on it.
TEST_F(ManagedLibraryTest, TilesPlayBlockAndCarryTheirMenus) {
    ManagedGameLibrary* library = nullptr;
    auto scroll = openLibrary(entry, "", &library);
    ManagedGameGrid* grid = library->grid();
    ASSERT_EQ(grid->tiles().size(), 3u);
    // Copies, not references: they keep the labels and rectangles of this first layout while the
    // grid's own tiles change with each publish.
    const ManagedGameTile gwent = *grid->tile("G-1");
    const ManagedGameTile runner = *grid->tile("G-2");
    EXPECT_EQ(gwent.playLabel, "Play");
    EXPECT_EQ(runner.playLabel, "Open launcher");
    // The play control answers a click; the rest of the tile does not play.
    QTest::mouseClick(grid, Qt::LeftButton, {}, runner.playRect.center());
    // A game without a program of its own is still sent as a play request; the difference to the
    // user is the label "Open launcher".
    EXPECT_EQ(model.calls.back(), "play:Cyber Runner@GOG Galaxy");
    const size_t calls = model.calls.size();
    // The point lies 20 pixels in from the tile's corner, within the tile but away from its play
    // control, so the number of calls must not change.
    QTest::mouseClick(grid, Qt::LeftButton, {}, runner.rect.topLeft() + QPoint(20, 20));
    EXPECT_EQ(model.calls.size(), calls);

    // Menus: the card's play entry under the tile's label first; a scanned game has no "Remove
    // shortcut"; a recorded one has it and removes at once.
    auto actions = [grid](const std::string& id) {
        QStringList texts;
        for (QAction* a : grid->menu(id)->actions()) {
            // Separators are actions too and have no text of interest, so they are left out of the
            // comparison.
            if (!a->isSeparator()) texts << a->text();
        }
        return texts;
    };
    // Looks the entry up in a menu asked for at that moment, so its enabled state is the current
    // one; null when no entry has that text.
    auto action = [grid](const std::string& id, const QString& text) -> QAction* {
        for (QAction* a : grid->menu(id)->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    };
    EXPECT_EQ(actions("G-1"), (QStringList{"Play", "Game settings…", "Show in Finder"}));
    EXPECT_EQ(actions("G-2"), (QStringList{"Open launcher", "Game settings…", "Show in Finder"}));
    EXPECT_EQ(actions("G-3"), (QStringList{"Play", "Game settings…", "Show in Finder", "Remove shortcut"}));
    action("G-2", "Open launcher")->trigger();
    EXPECT_EQ(model.calls.back(), "play:Cyber Runner@GOG Galaxy");
    // The list above ends in "Remove shortcut", so the last action is that entry, and the game is
    // removed without a question in between.
    grid->menu("G-3")->actions().back()->trigger();
    EXPECT_EQ(model.calls.back(), "removeGame:Witcher 3");
    action("G-1", "Game settings…")->trigger();
    ASSERT_TRUE(model.sh.gameSettings);
    // The identity joins launcher id and game id with a colon, so equal game ids in two launchers
    // stay apart.
    EXPECT_EQ(model.sh.gameSettings->identity(), std::string(gogID) + ":G-1");
    // Show in Finder opens the folder holding the program; nothing without a location.
    model.location = [](const LauncherGame& game) -> std::optional<std::filesystem::path> {
        // Only Gwent has a location. Its program is game.exe, and what is expected to open is the
        // folder above it.
        if (game.id == "G-1") return std::filesystem::path("/bottle/drive_c/Games/Gwent/game.exe");
        return std::nullopt;
    };
    // The entry is triggered for each of the three games, yet one folder opens: the two without a
    // location do nothing.
    for (const ManagedGameTile& tile : grid->tiles()) {
        for (QAction* a : grid->menu(tile.game.id)->actions()) {
            if (a->text() == "Show in Finder") a->trigger();
        }
    }
    EXPECT_EQ(host->openedFolders, (std::vector<std::filesystem::path>{"/bottle/drive_c/Games/Gwent"}));

    // Busy or stopping: every play blocked; launching: that tile alone spins.
    model.op.busy = true;
    // Two fields, two effects: busy blocks all tiles, while the launching id marks the one tile
    // that shows progress.
    model.op.launchingGameID = "G-2";
    model.publish();
    for (const ManagedGameTile& tile : grid->tiles()) {
        EXPECT_TRUE(tile.blocked) << tile.game.id;
        EXPECT_EQ(tile.launching, tile.game.id == "G-2") << tile.game.id;
    }
    EXPECT_NE(shown(grid, "Starting Cyber Runner"), nullptr);
    // Taken after publishing and before the click, so an unchanged number means that the click on
    // a blocked control was ignored.
    const size_t blockedCalls = model.calls.size();
    QTest::mouseClick(grid, Qt::LeftButton, {}, gwent.playRect.center());
    EXPECT_EQ(model.calls.size(), blockedCalls);
    // Blocked, the menu's play entry is disabled; the game's own entries are not.
    EXPECT_FALSE(action("G-1", "Play")->isEnabled());
    EXPECT_TRUE(action("G-1", "Game settings…")->isEnabled());
    model.op.busy = false;
    // The id is not this launcher's, and the tile is still blocked: anything being stopped holds
    // back play here.
    model.op.stoppingIDs = {"another"};
    model.publish();
    EXPECT_TRUE(grid->tile("G-1")->blocked);
    model.op.stoppingIDs.clear();
    model.op.launchingGameID.reset();
    model.publish();
    EXPECT_FALSE(grid->tile("G-1")->blocked);
    EXPECT_FALSE(grid->tile("G-2")->launching);
    EXPECT_EQ(shown(grid, "Starting Cyber Runner"), nullptr);
}

// The painted tiles to the keyboard and to assistive technology: arrows move, Return plays, each
// tile is one element named by its title with the play label and the menu as its actions.
TEST_F(ManagedLibraryTest, TilesAnswerTheKeyboardAndAssistiveTechnology) {
    ManagedGameLibrary* library = nullptr;
    auto scroll = openLibrary(entry, "", &library);
    ManagedGameGrid* grid = library->grid();
    // Key events depend on focus, and focus on an active window, so both are arranged and the
    // events handled before the first key.
    scroll->activateWindow();
    grid->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(grid->currentIndex(), 0);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(model.calls.back(), "play:Cyber Runner@GOG Galaxy");
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);  // stays on the last tile
    EXPECT_EQ(grid->currentIndex(), 2);
    // Goes from the last tile back to index 1, which the Space key and the focus check on child 1
    // below rely on.
    QTest::keyClick(grid, Qt::Key_Left);
    // Emptied so that the whole list can be compared: Space must cause exactly one request, like
    // Return.
    model.calls.clear();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(model.calls, std::vector<std::string>{"play:Cyber Runner@GOG Galaxy"});

    // The tiles are painted and are no widgets, so a screen reader knows them through this
    // interface of the grid, a list with one child per tile.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    EXPECT_EQ(names, (QStringList{"Gwent", "Cyber Runner", "Witcher 3"}));
    QAccessibleInterface* runner = list->child(1);
    EXPECT_EQ(list->indexOfChild(runner), 1);
    // The child's focused state follows the grid's current index, since the keyboard focus itself
    // stays on the grid.
    EXPECT_TRUE(runner->state().focused);
    QAccessibleActionInterface* actions = runner->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(),
                                                   QAccessibleActionInterface::showMenuAction()}));
    // The action ids are Qt's fixed names; the localized names carry the tile's own play label and
    // the game's title.
    EXPECT_EQ(actions->localizedActionName(QAccessibleActionInterface::pressAction()), "Open launcher");
    EXPECT_EQ(actions->localizedActionName(QAccessibleActionInterface::showMenuAction()), "Settings for Cyber Runner");
    model.calls.clear();
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model.calls, std::vector<std::string>{"play:Cyber Runner@GOG Galaxy"});
    // Blocked, the tile offers no play action.
    model.op.busy = true;
    model.publish();
    // The same interface is asked again after publishing, so it must read the tile's present state
    // and not one kept from when it was made.
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
}

// A launcher's tile is the game card: in every appearance, at rest, under the pointer (the play
// control widens to the tile's label) and blocked, a tile matches a card widget of its size drawn
// alone, square art with the title on one line under it.
TEST_F(ManagedLibraryTest, TilesAreTheGameCard) {
    // The title is too long for one line, so the comparison also covers how it is cut, and the
    // game opens in its launcher to match the label given to the card.
    const LauncherGame game = libraryGame("G-2", "A Launcher Game With A Title Too Long For One Line", true);
    for (const auto& [appearance, palette] : test::appearances()) {
        SCOPED_TRACE(appearance.toStdString());
        QApplication::setPalette(palette);
        // The round before ends busy; without the reset the next appearance would start out
        // blocked instead of at rest.
        model.op = {};
        // No cover store is given, so the art is the placeholder, which is what a card with no
        // image shows as well.
        ManagedGameGrid grid(model, *state, nullptr);
        grid.resize(240, 400);  // one column, tiles 240 wide
        grid.setGames({game}, entry);
        grid.show();
        // Pictures are compared next, so the window has to be really on screen and not just asked
        // to show.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        const ManagedGameTile tile = *grid.tile("G-2");
        EXPECT_EQ(tile.artRect.width(), tile.artRect.height());
        EXPECT_EQ(tile.rect.height(), GameArtworkCard::heightFor(tile.rect.width(), false));
        GameArtworkCard card(QString::fromStdString(game.name), QStringLiteral("Open launcher"));
        // The card takes the tile's exact size; any other size would lay out art and title
        // differently and make the comparison worthless.
        card.resize(tile.rect.size());
        card.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

        // Looks up the tile's rectangle again each time and expects no differing pixels between
        // that part of the grid and the card drawn alone.
        const auto compare = [&](const char* state) {
            EXPECT_EQ(test::differingFromAlone(grid, grid.tile("G-2")->rect, card, 3), 0) << state;
        };
        compare("at rest");
        test::movePointer(grid, QRectF(tile.artRect).center().toPoint());
        // The pointer is over the grid, not the card, so the card is told to look hovered.
        card.setHovering(true);
        // `tile` was copied at rest, so its narrower play control is the measure for the widened
        // one.
        EXPECT_GT(grid.tile("G-2")->playRect.width(), tile.playRect.width());
        compare("hovered");
        // The pointer does not really leave; the event is delivered directly, and the tile has to
        // return to its look at rest.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&grid, &leave);
        card.setHovering(false);
        compare("left again");
        model.op.busy = true;
        model.publish();
        // Brings the card into the state that the busy model has just given the tile.
        card.setLaunchState(false, true);
        compare("blocked");
    }
    model.op = {};
    QApplication::setPalette(test::systemPalette());
}

// With 300 games the grid makes tiles for the rows in view and drops them as they scroll away, and
// covers are requested just for those. The middle part follows one cover from search to painted
// pixel, and the last part changes the bottle path.
TEST_F(ManagedLibraryTest, OnlyRowsInViewGetTilesAndCoversArrive) {
    std::vector<LauncherGame> many;
    for (int i = 0; i < 300; ++i) many.push_back(libraryGame("M-" + std::to_string(i), "Game " + std::to_string(i)));
    model.lib.installedGames[gogID] = many;
    ManagedGameLibrary* library = nullptr;
    auto scroll = openLibrary(entry, "", &library, {900, 600});
    ManagedGameGrid* grid = library->grid();
    // The exact number depends on the layout, so it is measured and then used as the expected
    // number of searches; the bound of 40 shows that it is far from 300.
    const size_t inView = grid->tiles().size();
    EXPECT_GT(inView, 0u);
    EXPECT_LT(inView, 40u);
    EXPECT_TRUE(grid->tile("M-0"));
    EXPECT_FALSE(grid->tile("M-299"));
    // Each game coming into view asks the store once: one store search each.
    drain();
    EXPECT_EQ(scripted.searches(), inView);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(grid->tile("M-299"));
    // Tiles are given up again after scrolling out of view, otherwise their number would grow
    // towards 300.
    EXPECT_FALSE(grid->tile("M-0"));
    EXPECT_LT(grid->tiles().size(), 40u);
    // A cover the store finds redraws its tile; a new bottle path asks again for the tiles in view.
    (*scripted.found)["Game 299"] = 299;
    const size_t scrolled = scripted.searches();
    // Taking the store away and giving it back makes the grid start again with it. The executors
    // have not run yet, so the tile has no image until drain().
    grid->setCovers(nullptr);
    grid->setCovers(covers.get());
    EXPECT_FALSE(grid->tile("M-299")->hasImage);
    drain();
    EXPECT_GT(scripted.searches(), scrolled);
    EXPECT_TRUE(grid->tile("M-299")->hasImage);
    // The tile shows the cover the store holds.
    const QPoint coverPoint = QRectF(grid->tile("M-299")->artRect).center().toPoint() + QPoint(0, 40);
    // grab() gives a picture in device pixels, so the point is scaled: on a display with ratio 2,
    // (100, 50) is read at (200, 100).
    const auto painted = [&] { return grid->grab().toImage().pixelColor(coverPoint * grid->devicePixelRatioF()); };
    EXPECT_EQ(painted(), QColor(Qt::darkCyan));
    // Counted before the bottle path changes. With 12 tiles in view, one of them holding its
    // cover, 11 more searches would be expected.
    const size_t before = scripted.searches();
    const Bottle main = AppState::mainBottle();
    // The folder and a registry file make the main bottle exist on disk; the assertion on
    // bottlePath below confirms that the refresh has found it.
    std::filesystem::create_directories(main.driveC());
    std::ofstream(main.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
    state->refreshRuntimeInfo();
    drain();
    ASSERT_TRUE(state->runtimeFacts().bottlePath);
    // Every tile in view but the one with its cover asks again.
    EXPECT_EQ(scripted.searches(), before + grid->tiles().size() - 1);
}

// The add-game sheet over real files: a bottle with a game, a sibling folder named like drive_c,
// and links leading in and out.
class AddGameTest : public test::AppStateFixture {
protected:
    static void SetUpTestSuite() { test::application(); }
    // Does not call make(), so the application state is not there unless a test builds it; the
    // sheet itself needs just the model and the executors.
    void SetUp() override {
        entry = LauncherEntry(gogID, "GOG Galaxy", LauncherKind::gog);
        // The model's field stands for the open sheet: cancelling or a successful add clears it.
        model.sh.addingGameTo = entry;
        driveC = files.path() / "bottle/drive_c";
        files.write("bottle/drive_c/Games/Gwent/gwent.exe", "MZ");
        files.write("bottle/drive_c/Games/readme.txt", "text");
        // The folder name begins with the same letters as drive_c, so a containment check that
        // compares plain text beginnings would wrongly accept this file.
        files.write("bottle/drive_c2/Other/other.exe", "MZ");
        files.write("elsewhere/outside.exe", "MZ");
        // By its path this link lies inside drive_c but its target does not; the next link is the
        // reverse. Together they show that the target decides.
        std::filesystem::create_symlink(files.path() / "elsewhere/outside.exe", driveC / "Games/out.exe");
        std::filesystem::create_symlink(driveC / "Games/Gwent/gwent.exe", files.path() / "elsewhere/link-in.exe");
        model.driveCFolder = [this](const LauncherEntry&) { return driveC; };
        // Stands in for the model's check and looks at the extension alone. Refusing files outside
        // drive_c is therefore not its work, and a path it receives is already relative to
        // drive_c.
        model.checkExecutable = [this](const std::string& relative, const LauncherEntry&) {
            if (!QString::fromStdString(relative).endsWith(".exe", Qt::CaseInsensitive)) {
                throw LauncherWorkspaceError::message("Choose an .exe file inside this Windows environment.");
            }
            return driveC / relative;
        };
    }
    // Opens the sheet with a function in place of the file panel: it records the request and
    // answers at once with `answer`. The sheet's work runs on the fixture's executors and moves on
    // when they are drained.
    std::unique_ptr<AddManagedGameSheet> openSheet() {
        auto sheet = std::make_unique<AddManagedGameSheet>(model, entry, Executors{gui, worker},
                                                           [this](const FileRequest& request, QWidget*,
                                                                  const FileAnswer& chosen) {
                                                               requests.push_back(request);
                                                               chosen(answer);
                                                           });
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }
    // The answer has to be set before chooseFile(), because the panel function reads it as soon as
    // it is called. Draining then lets the check of the file finish, so the result can be read on
    // return. std::nullopt stands for a cancelled panel.
    void choose(AddManagedGameSheet& sheet, std::optional<std::filesystem::path> file) {
        answer = std::move(file);
        sheet.chooseFile();
        drain();
    }

    FakeLauncherSheetModel model;
    kw::test::TempDir files{"add-game"};
    std::filesystem::path driveC;
    LauncherEntry entry;
    std::optional<std::filesystem::path> answer;
    // Collects the requests of all sheets opened in a test; it stays empty when no panel was
    // opened.
    std::vector<FileRequest> requests;
};

TEST_F(AddGameTest, ContainmentAndNameFilling) {
    const QString outside =
        "Choose a game from this launcher's Windows environment. Games from another launcher belong in its own library.";
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::optional<std::string> executable;  // accepted relative path, or none: refused with `error`
        QString error;
    };
    // The link into drive_c is accepted under its target, Games/Gwent/gwent.exe, and the link out
    // is refused although its own path looks right. The text file passes containment and is
    // refused by the model's check, hence the different message.
    const std::vector<Case> cases{
        {"inside", driveC / "Games/Gwent/gwent.exe", "Games/Gwent/gwent.exe", ""},
        {"sibling folder", files.path() / "bottle/drive_c2/Other/other.exe", std::nullopt, outside},
        {"link out of drive_c", driveC / "Games/out.exe", std::nullopt, outside},
        {"link into drive_c", files.path() / "elsewhere/link-in.exe", "Games/Gwent/gwent.exe", ""},
        {"not a program", driveC / "Games/readme.txt", std::nullopt, "Choose an .exe file inside this Windows environment."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sheet for each case, because an accepted path and a filled name would otherwise
        // carry over into the next.
        auto sheet = openSheet();
        choose(*sheet, c.file);
        EXPECT_EQ(sheet->executable(), c.executable);
        EXPECT_EQ(sheet->errorText(), c.error);
        // The name comes from the file that was picked, not from the link's target: link-in.exe
        // gives "link-in" while the executable is Games/Gwent/gwent.exe. A refused file leaves the
        // name empty.
        EXPECT_EQ(sheet->nameField()->text(), c.executable ? QString::fromStdString(c.file.stem().string()) : QString());
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].title, "Choose a game in GOG Galaxy");
    EXPECT_EQ(requests[0].message, "Select the game's .exe inside this Windows environment.");
    // The panel starts in the launcher's own drive_c, where an acceptable file has to be.
    EXPECT_EQ(requests[0].directory, driveC);
}

// Follows one sheet through a series of choices. Add needs an accepted path, a name that is more
// than blanks, and a model that is not busy; the name is filled from the file only while the field
// is completely empty.
TEST_F(AddGameTest, AKeptPathANameOfBlanksAndTheAddRule) {
    model.op.error = "An earlier launcher failed.";
    auto sheet = openSheet();
    EXPECT_EQ(sheet->errorText(), "");  // cleared on appearing
    EXPECT_TRUE(model.pendingDiscarded);
    EXPECT_NE(shown(sheet.get(), "No game selected"), nullptr);
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    sheet->nameField()->setText("   ");
    choose(*sheet, driveC / "Games/Gwent/gwent.exe");
    EXPECT_EQ(sheet->nameField()->text(), "   ");  // blanks are not replaced
    // Three blanks count as filled when a name would be suggested, but as no name when it comes to
    // adding.
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    // A refused file keeps the accepted path.
    choose(*sheet, driveC / "Games/out.exe");
    EXPECT_EQ(sheet->executable(), "Games/Gwent/gwent.exe");
    EXPECT_NE(shown(sheet.get(), "Games/Gwent/gwent.exe"), nullptr);
    // A cancelled panel changes nothing.
    choose(*sheet, std::nullopt);
    // The message of the refused file is still there, since cancelling neither replaces nor clears
    // it.
    EXPECT_FALSE(sheet->errorText().isEmpty());

    // Now the field is truly empty, so the same file that left the blanks alone fills in "gwent".
    sheet->nameField()->clear();
    choose(*sheet, driveC / "Games/Gwent/gwent.exe");
    EXPECT_EQ(sheet->nameField()->text(), "gwent");
    // This link alone would suggest "link-in"; the field already holds a name, so just the path is
    // taken.
    choose(*sheet, files.path() / "elsewhere/link-in.exe");
    EXPECT_EQ(sheet->nameField()->text(), "gwent");  // a filled name stays
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    model.op.busy = true;
    model.publish();
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    model.op.busy = false;
    model.publish();

    // Return adds; a refusal of the model shows while no file error stands.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // The request carries launcher, name and relative path, in that order.
    EXPECT_EQ(model.calls.back(), "addGame:GOG Galaxy:gwent:Games/Gwent/gwent.exe");
    model.setError("Halvorn is completing another operation. Wait for it to finish or stop it first.");
    EXPECT_EQ(sheet->errorText(), "Halvorn is completing another operation. Wait for it to finish or stop it first.");
    // A refused add leaves the sheet open, so the name and path need not be entered again.
    EXPECT_TRUE(sheet->isVisible());
    // The model's success clears addingGameTo and the sheet closes.
    model.editSheets([](LauncherSheets& s) { s.addingGameTo.reset(); });
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(AddGameTest, ABottleThatCannotBeFoundOpensNoPanelAndEscapeCancels) {
    // Replaces the folder function of SetUp() before the sheet opens. The sheet asks for the
    // folder first, so the failure appears as its error and the panel is never requested.
    model.driveCFolder = [](const LauncherEntry&) -> std::filesystem::path {
        throw LauncherWorkspaceError::message("A Windows environment cannot link to another environment.");
    };
    auto sheet = openSheet();
    choose(*sheet, driveC / "Games/Gwent/gwent.exe");
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(sheet->errorText(), "A Windows environment cannot link to another environment.");
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    // Escape clears the model's field as well as hiding the sheet, the same as a finished add
    // does.
    EXPECT_FALSE(model.sh.addingGameTo);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(AddGameTest, TabOrderAndScreenshots) {
    // The library pictures further down need the application state, which this fixture's SetUp()
    // does not build.
    make();
    auto sheet = openSheet();
    sheet->activateWindow();
    sheet->nameField()->setFocus();
    // Three stops and no Add: the button is disabled while no file is chosen, and a disabled
    // widget takes no focus.
    EXPECT_EQ(tabWalk(sheet.get(), 3), (std::vector<QString>{"Name", "Choose .exe…", "Cancel"}));
    shootAppearances(sheet.get(), "add-managed-game-empty");
    choose(*sheet, driveC / "Games/Gwent/gwent.exe");
    shootAppearances(sheet.get(), "add-managed-game-chosen");
    // The accepted path from the picture before stays, so this one shows path and error together.
    choose(*sheet, driveC / "Games/out.exe");
    shootAppearances(sheet.get(), "add-managed-game-refused");

    // Records Witcher 3 in the entry and lists three scanned games, the same library that
    // ManagedLibraryTest uses.
    entry.games = std::vector<LauncherGame>{libraryGame("G-3", "Witcher 3")};
    model.lib.entries = {entry};
    model.lib.installedGames[gogID] = {libraryGame("G-1", "Gwent"), libraryGame("G-2", "Cyber Runner", true),
                                       libraryGame("G-3", "Witcher 3")};
    // The store finds Witcher 3's cover; the other games keep the placeholder.
    ScriptedCovers scripted;
    (*scripted.found)["Witcher 3"] = 292030;
    // The store is declared after the scripted covers, so it is destroyed before the temporary
    // folder they own.
    auto covers = scripted.make(gui, worker);
    // In a scroll area with the main window's bars; `hovered`: the pointer rests on that game's art.
    auto shoot = [&](const QString& name, const QString& search, const std::string& hovered = {}) {
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        useDesignScrollBars(scroll);
        // Built anew for each picture, with the model as it is at that moment; the scroll area
        // takes ownership and both go at the end of the call.
        auto* library = new ManagedGameLibrary(model, *state, covers.get(), entry, search);
        scroll.setWidget(library);
        scroll.resize(900, 560);
        scroll.show();
        QApplication::processEvents();
        // A cover needs a search and then a download, and each result can bring new events, so
        // work and events are run in turn several times.
        for (int i = 0; i < 4; ++i) {
            drain();
            QApplication::processEvents();
        }
        shootAppearances(&scroll, name, [&] {
            // Without a hovered game the pointer is left alone; otherwise it is placed on the art
            // of that game's tile.
            if (hovered.empty()) return;
            ManagedGameGrid* grid = library->grid();
            test::movePointer(*grid, QRectF(grid->tile(hovered)->artRect).center().toPoint());
        });
    };
    // The games are already listed, but without the observed id the view still shows loading.
    model.lib.observedLibraryIDs.clear();
    shoot("managed-library-loading", "");
    model.lib.observedLibraryIDs = {gogID};
    // The operation is not marked busy, so this picture shows the progress on Gwent's tile by
    // itself.
    model.op.launchingGameID = "G-1";
    shoot("managed-library-tiles", "");
    model.op.launchingGameID.reset();
    model.lib.libraryIssues[gogID] = {"The registry could not be read."};
    shoot("managed-library-banner", "");
    model.lib.libraryIssues.clear();
    // More games than the pane shows: it scrolls; the pointer rests on one.
    for (int i = 4; i <= 14; ++i) {
        // Adds G-4 to G-14, eleven games, which makes 14 with the first three.
        model.lib.installedGames[gogID].push_back(libraryGame("G-" + std::to_string(i), "Game number " + std::to_string(i)));
    }
    shoot("managed-library-scrolling-hovered", "", "G-2");
    // Back to the three original games, so the empty result in the next picture comes from the
    // search.
    model.lib.installedGames[gogID].resize(3);
    shoot("managed-library-no-results", "zzz");
    // The id remains observed: a library that was read and has no games, as opposed to one still
    // loading.
    model.lib.installedGames[gogID].clear();
    shoot("managed-library-empty", "");
}

}  // namespace
}  // namespace kw::app

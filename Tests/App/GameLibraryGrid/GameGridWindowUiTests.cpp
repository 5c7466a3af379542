/*
 * Shows the app's root view with four made-up games and checks that their cover art and accessible
 * names are there. The fixture fills a map of image bytes by URL, and the artwork store's fetch
 * function reads that map, so covers go through the store without a network. The test finishes the
 * splash, drains the queued work, reads the tiles, then resizes and repaints the same view for
 * each palette, saving a screenshot each time.
 */
#include "App/AppTesting.hpp"
#include "App/GameLibraryGrid/ArtworkFixture.hpp"
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/RootView.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include <mutex>

namespace kw::app::test {
namespace {

// A widget, or an element a widget paints (a card of the games grid: its name, its help and its
// actions), named so.
bool namedInside(QWidget* root, const QString& name) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to the root, so a widget on a hidden page does not count
        // even though it still exists in the tree.
        if (!widget->isVisibleTo(root)) continue;
        if (widget->accessibleName() == name) return true;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        for (int i = 0; face && i < face->childCount(); ++i) {
            QAccessibleInterface* child = face->child(i);
            // A child backed by its own object is left to the outer loop if it is a widget;
            // painted elements have no object and can only be reached here.
            if (!child || child->object()) continue;
            QStringList names{child->text(QAccessible::Name), child->text(QAccessible::Help)};
            if (QAccessibleActionInterface* actions = child->actionInterface()) {
                for (const QString& action : actions->actionNames()) names << actions->localizedActionName(action);
            }
            if (names.contains(name)) return true;
        }
    }
    return false;
}

// The main window's games grid: one cover card per curated game, covers from the store the window
// is given, at the window's default and minimum sizes, in every appearance.
class GameGridWindowTest : public AppStateFixture {
protected:
    GameGridWindowTest() {
        application();
        setup->complete = true;
        launch->catalog = {profileNamed(220, "Half-Life 2"), profileNamed(620, "Portal 2"),
                           profileNamed(1145360, "Hades"), profileNamed(504230, "Celeste")};
        launch->games = {{220, "Half-Life 2"}, {620, "Portal 2"}, {1145360, "Hades"}, {504230, "Celeste"}};
        const std::vector<QColor> colours{QColor(180, 60, 40), QColor(40, 120, 200), QColor(200, 150, 40),
                                          QColor(120, 60, 160)};
        // The index pairs ids with colours in order, so 1145360 gets the third, QColor(200, 150,
        // 40). The two lists must stay equally long.
        int index = 0;
        for (const int64_t appID : {220, 620, 1145360, 504230}) {
            served["https://cdn.test/steam/apps/" + std::to_string(appID) + "/library_600x900_2x.jpg"] =
                imageBytes(120, 180, colours[static_cast<size_t>(index++)]);
        }
    }
    std::optional<ArtworkResponse> answer(const std::string& url) {
        std::lock_guard lock(mutex);
        const auto found = served.find(url);
        // An unknown URL gets a 404 with an empty body, which is still an answer, not a failed
        // fetch.
        return found == served.end() ? ArtworkResponse{404, {}} : ArtworkResponse{200, found->second};
    }

    std::map<std::string, std::string> served;
    std::mutex mutex;
    // Declared after the map and mutex because its fetch reaches both through this; members are
    // destroyed in reverse, so the store goes first.
    GameArtworkStore covers{GameArtworkStore::Dependencies{
        gui, worker, [this](const std::string& url, long) { return answer(url); },
        ArtworkAddresses{"https://store.test/", "https://cdn.test/"}, [] { return std::filesystem::path("/nonexistent"); }}};
    LauncherModel launchers{{gui, worker, std::make_shared<FakeLauncherServices>(), defaults}};
    AppUpdateCommands updates;
    WhatsNewController whatsNew;
};

TEST_F(GameGridWindowTest, TilesShowTheirCoversAtBothSizes) {
    AppState& state = make();
    drain();
    launchers.editLibraryForTesting([](LauncherLibrary& library) { library.hasLoaded = true; });
    RootView root(RootView::Models{state, launchers, updates, whatsNew, defaults, QUrl("https://login.example/epic"), &covers},
                  true);
    root.resize(MainWindow::defaultSize);
    root.show();
    drain();
    root.finishSplash();
    QApplication::processEvents();
    // Finishing the splash and the event pass can queue more work, so this second drain comes
    // before the tiles are read.
    drain();
    ASSERT_NE(root.mainView(), nullptr);
    const auto tiles = root.mainView()->steamGames()->tiles();
    ASSERT_EQ(tiles.size(), 4u);
    for (const SteamGameTile& tile : tiles) EXPECT_TRUE(tile.hasImage) << tile.game.title.toStdString();

    const auto take = [&](const QString& appearance) {
        for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
            root.resize(size);
            QApplication::processEvents();
            // Each name takes a different route: "Half-Life 2" is a card's name, "Play Portal 2"
            // its help, and "Settings for Hades" its menu action.
            for (const char* name : {"Half-Life 2", "Play Portal 2", "Settings for Hades", "Celeste"}) {
                EXPECT_TRUE(namedInside(&root, QString::fromUtf8(name))) << name;
            }
            const QString file = screenshotFolder() + "/game-grid-covers-" + appearance + "-" +
                                 QString::number(size.width()) + ".png";
            // A failed save leaves only this lambda, so later appearances are still tried.
            ASSERT_TRUE(root.grab().toImage().save(file)) << file.toStdString();
        }
    };
    take(QStringLiteral("system"));
    for (const auto& [appearance, palette] :
         {std::pair{QStringLiteral("light"), lightPalette()}, std::pair{QStringLiteral("dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        take(appearance);
    }
    // The palette belongs to the whole application and would otherwise carry over into later
    // tests.
    QApplication::setPalette(systemPalette());
}

}  // namespace
}  // namespace kw::app::test

#include "App/AppTesting.hpp"

#include "GameLibraryGrid/PaintedGridAccessible.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>

#include <memory>

namespace kw::app::test {
namespace {

// A grid of two painted tiles side by side, whose answers the test sets and whose calls it reads.
class FixtureTiles final : public PaintedGridTiles<std::string> {
public:
    std::vector<std::pair<std::string, PaintedTileFacts>> drawn = {
        {"a", {"Alpha", "Play", QRect(0, 0, 90, 90), true}},
        {"b", {"Beta", "Open launcher", QRect(100, 0, 90, 90), false}},
    };
    std::optional<std::string> current;
    std::vector<std::string> calls;

    std::vector<PaintedTileSpot<std::string>> drawnTiles() const override {
        std::vector<PaintedTileSpot<std::string>> spots;
        for (const auto& [key, facts] : drawn) spots.push_back({key, facts.rect});
        return spots;
    }
    std::optional<PaintedTileFacts> drawnTile(const std::string& key) const override {
        for (const auto& [drawnKey, facts] : drawn) {
            if (drawnKey == key) return facts;
        }
        return std::nullopt;
    }
    std::optional<std::string> currentKey() const override { return current; }
    void play(const std::string& key) override { calls.push_back("play:" + key); }
    void showMenu(const std::string& key) override { calls.push_back("menu:" + key); }
};

struct FixtureGrid {
    explicit FixtureGrid(PaintedGridChildren children) {
        application();
        widget = std::make_unique<QWidget>();
        widget->resize(300, 200);
        widget->setFocusPolicy(Qt::StrongFocus);
        label = new QLabel(QStringLiteral("No results"), widget.get());
        label->setGeometry(200, 150, 60, 30);
        accessible = std::make_unique<PaintedGridAccessible<std::string>>(widget.get(), tiles, children);
    }
    QPoint global(QPoint local) const { return widget->mapToGlobal(local); }

    std::shared_ptr<FixtureTiles> tiles = std::make_shared<FixtureTiles>();
    std::unique_ptr<QWidget> widget;
    QLabel* label = nullptr;
    std::unique_ptr<PaintedGridAccessible<std::string>> accessible;
};

// The tiles come first, in drawn order; the grid's own child widgets follow them only where the
// grid asks for that, and are otherwise neither counted, found by index nor hit by a point.
TEST(PaintedGridAccessible, ListsTheTilesAndThenItsWidgetsOnlyWhereAsked) {
    struct Case {
        PaintedGridChildren children;
        bool listsLabel;
    };
    for (const Case& c : {Case{PaintedGridChildren::tilesOnly, false}, Case{PaintedGridChildren::tilesThenWidgets, true}}) {
        SCOPED_TRACE(c.listsLabel ? "tiles then widgets" : "tiles only");
        FixtureGrid grid(c.children);
        QAccessibleInterface* list = grid.accessible.get();
        EXPECT_EQ(list->role(), QAccessible::List);
        ASSERT_EQ(list->childCount(), c.listsLabel ? 3 : 2);
        QAccessibleInterface* beta = list->child(1);
        ASSERT_NE(beta, nullptr);
        EXPECT_EQ(beta->text(QAccessible::Name), "Beta");
        EXPECT_EQ(list->indexOfChild(beta), 1);
        // The same tile is the same interface however it is reached.
        EXPECT_EQ(list->childAt(grid.global({150, 40}).x(), grid.global({150, 40}).y()), beta);
        EXPECT_EQ(list->child(1), beta);
        EXPECT_EQ(beta->rect(), QRect(grid.global({100, 0}), QSize(90, 90)));

        grid.widget->show();  // a hidden widget has no place to be hit at
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(grid.label);
        EXPECT_EQ(list->indexOfChild(label), c.listsLabel ? 2 : -1);
        QAccessibleInterface* third = list->child(2);
        EXPECT_EQ(third ? third->object() : nullptr, c.listsLabel ? grid.label : nullptr);
        QAccessibleInterface* hit = list->childAt(grid.global({220, 160}).x(), grid.global({220, 160}).y());
        EXPECT_EQ(hit ? hit->object() : nullptr, c.listsLabel ? grid.label : nullptr);
        EXPECT_EQ(list->child(-1), nullptr);
    }
}

// Each tile's text and actions follow what the grid draws now: "press" only while play is
// possible, named by the play label, and "show menu" always.
TEST(PaintedGridAccessible, TileActionsFollowTheDrawnTile) {
    FixtureGrid grid(PaintedGridChildren::tilesOnly);
    QAccessibleInterface* alpha = grid.accessible->child(0);
    QAccessibleInterface* beta = grid.accessible->child(1);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(alpha->text(QAccessible::Help), "Play Alpha");
    EXPECT_EQ(beta->text(QAccessible::Help), "Open launcher Beta");
    const QString press = QAccessibleActionInterface::pressAction();
    const QString menu = QAccessibleActionInterface::showMenuAction();
    EXPECT_EQ(alpha->actionInterface()->actionNames(), (QStringList{press, menu}));
    EXPECT_EQ(beta->actionInterface()->actionNames(), QStringList{menu});
    EXPECT_EQ(beta->actionInterface()->localizedActionName(press), "Open launcher");
    EXPECT_EQ(beta->actionInterface()->localizedActionName(menu), "Settings for Beta");
    alpha->actionInterface()->doAction(press);
    beta->actionInterface()->doAction(menu);
    EXPECT_EQ(grid.tiles->calls, (std::vector<std::string>{"play:a", "menu:b"}));

    // A tile no longer drawn is gone, though its interface is kept for when it comes back.
    grid.tiles->drawn.pop_back();
    EXPECT_FALSE(beta->isValid());
    EXPECT_TRUE(beta->actionInterface()->actionNames().isEmpty());
    EXPECT_EQ(grid.accessible->childCount(), 1);
}

// The current tile is selected; it is focused, and the grid's focus child, only while the grid
// has the keyboard, and a current game that is not drawn has no focus child.
TEST(PaintedGridAccessible, CurrentTileIsSelectedAndFocusedWithTheGrid) {
    FixtureGrid grid(PaintedGridChildren::tilesOnly);
    grid.tiles->current = "b";
    QAccessibleInterface* beta = grid.accessible->child(1);
    EXPECT_TRUE(beta->state().selected);
    EXPECT_FALSE(beta->state().focused);
    EXPECT_FALSE(grid.accessible->child(0)->state().selected);
    EXPECT_EQ(grid.accessible->focusChild(), nullptr);

    grid.widget->show();
    grid.widget->activateWindow();
    grid.widget->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(grid.widget->hasFocus());
    EXPECT_TRUE(beta->state().focused);
    EXPECT_EQ(grid.accessible->focusChild(), beta);
    grid.tiles->current = "c";
    EXPECT_EQ(grid.accessible->focusChild(), nullptr);
}

// A tile interface held by assistive technology can outlive the grid widget: it then answers
// nothing and does nothing rather than reach into the destroyed grid.
TEST(PaintedGridAccessible, TileOutlivingItsGridAnswersNothing) {
    FixtureGrid grid(PaintedGridChildren::tilesOnly);
    QAccessibleInterface* alpha = grid.accessible->child(0);
    ASSERT_NE(alpha, nullptr);
    ASSERT_TRUE(alpha->isValid());
    grid.widget.reset();
    EXPECT_FALSE(alpha->isValid());
    EXPECT_EQ(alpha->parent(), nullptr);
    EXPECT_EQ(alpha->window(), nullptr);
    EXPECT_EQ(alpha->text(QAccessible::Name), QString());
    EXPECT_EQ(alpha->rect(), QRect());
    alpha->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(grid.tiles->calls.empty());
}

}  // namespace
}  // namespace kw::app::test

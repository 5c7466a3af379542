#include "App/AppTesting.hpp"
#include "App/ShownText.hpp"

#include "GameLibraryGrid/PaintedGridInput.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace kw::app::test {
namespace {

// What a grid was asked to do for one key ("move 4", "play", "menu"), and whether the key was
// the grid's.
struct KeyOutcome {
    bool taken = false;
    std::vector<std::string> steps;
};

KeyOutcome press(Qt::Key key, Qt::KeyboardModifiers modifiers, PaintedGridPosition position, PaintedGridHomeAndEnd homeAndEnd) {
    KeyOutcome outcome;
    const PaintedGridKeySteps steps{[&](int to) { outcome.steps.push_back("move " + std::to_string(to)); },
                                    [&] { outcome.steps.push_back("play"); },
                                    [&] { outcome.steps.push_back("menu"); }};
    const QKeyEvent event(QEvent::KeyPress, key, modifiers);
    outcome.taken = pressPaintedGridKey(event, position, homeAndEnd, steps);
    return outcome;
}

// Seven tiles three a row, the keyboard on the fourth (the start of the second row). A move
// beyond the grid is asked as it is: the grid clamps it.
TEST(PaintedGridInput, KeysMoveThePlayAndTheMenuOfTheCurrentTile) {
    const PaintedGridPosition position{7, 3, 3};
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> whereHomeAndEndJump;  // none: the key is passed on
        std::vector<std::string> whereTheyArePassedOn;
    };
    const std::vector<Case> cases = {
        // The moves.
        {Qt::Key_Left, Qt::NoModifier, {"move 2"}, {"move 2"}},
        {Qt::Key_Right, Qt::NoModifier, {"move 4"}, {"move 4"}},
        {Qt::Key_Up, Qt::NoModifier, {"move 0"}, {"move 0"}},
        {Qt::Key_Down, Qt::NoModifier, {"move 6"}, {"move 6"}},
        {Qt::Key_Home, Qt::NoModifier, {"move 0"}, {}},
        {Qt::Key_End, Qt::NoModifier, {"move 6"}, {}},
        // The current tile's play and menu.
        {Qt::Key_Return, Qt::NoModifier, {"play"}, {"play"}},
        {Qt::Key_Enter, Qt::KeypadModifier, {"play"}, {"play"}},
        {Qt::Key_Space, Qt::NoModifier, {"play"}, {"play"}},
        {Qt::Key_Menu, Qt::NoModifier, {"menu"}, {"menu"}},
        {Qt::Key_F10, Qt::ShiftModifier, {"menu"}, {"menu"}},
        // Keys that are not the grid's.
        {Qt::Key_F10, Qt::NoModifier, {}, {}},
        {Qt::Key_Tab, Qt::NoModifier, {}, {}},
        {Qt::Key_Escape, Qt::NoModifier, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        for (const auto& [homeAndEnd, steps] : {std::pair{PaintedGridHomeAndEnd::jump, c.whereHomeAndEndJump},
                                                std::pair{PaintedGridHomeAndEnd::passedOn, c.whereTheyArePassedOn}}) {
            SCOPED_TRACE(homeAndEnd == PaintedGridHomeAndEnd::jump ? "Home and End jump" : "Home and End are passed on");
            const KeyOutcome outcome = press(c.key, c.modifiers, position, homeAndEnd);
            EXPECT_EQ(outcome.steps, steps);
            EXPECT_EQ(outcome.taken, !steps.empty());
        }
    }
    // A grid without tiles has no current tile: every key goes on.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Home, Qt::Key_Return, Qt::Key_Menu}) {
        const KeyOutcome outcome = press(key, Qt::NoModifier, PaintedGridPosition{0, 0, 3}, PaintedGridHomeAndEnd::jump);
        EXPECT_FALSE(outcome.taken);
        EXPECT_TRUE(outcome.steps.empty());
    }
}

// A hidden tip goes on a short timer. The deadline stays below the time a tip shown and left
// alone takes to expire by itself, so that only a hide ends the wait.
void waitForToolTipGone() {
    const QDeadlineTimer deadline(5000);
    while (QToolTip::isVisible() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The tip of the control under the point, or none: a tile's play control tells its label and the
// title until a spinner takes its place, the "…" button its menu; a title that reads like markup
// is shown as typed.
TEST(PaintedGridInput, ToolTipsTellTheControlUnderThePointer) {
    application();
    QWidget grid;
    grid.resize(300, 200);
    grid.show();
    const QString title = QStringLiteral("<b>Bold</b> & Co");
    const PaintedTileTips tile{QRect(10, 10, 80, 30), QStringLiteral("Play ") + title, true, QRect(100, 10, 20, 20),
                               QStringLiteral("Settings for ") + title};
    PaintedTileTips starting = tile;
    starting.playShown = false;
    struct Case {
        const char* name;
        std::optional<PaintedTileTips> tile;
        QPoint at;
        QString tip;  // empty: no tip, and the event ignored
    };
    const std::vector<Case> cases = {
        {"play control", tile, QPoint(20, 20), QStringLiteral("Play ") + title},
        {"menu button", tile, QPoint(110, 15), QStringLiteral("Settings for ") + title},
        {"play control while starting", starting, QPoint(20, 20), QString()},
        {"menu button while starting", starting, QPoint(110, 15), QStringLiteral("Settings for ") + title},
        {"elsewhere on the tile", tile, QPoint(20, 60), QString()},
        {"no tile", std::nullopt, QPoint(20, 20), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tip already up must go where none belongs.
        QToolTip::showText(grid.mapToGlobal(QPoint(250, 150)), QStringLiteral("earlier"), &grid);
        QHelpEvent help(QEvent::ToolTip, c.at, grid.mapToGlobal(c.at));
        showPaintedTileTip(grid, help, c.tile);
        if (c.tip.isEmpty()) {
            EXPECT_FALSE(help.isAccepted());
            waitForToolTipGone();
            EXPECT_FALSE(QToolTip::isVisible());
        } else {
            EXPECT_TRUE(help.isAccepted());
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(test::shownToolTip(QToolTip::text()).characters, c.tip);
            QToolTip::hideText();
            waitForToolTipGone();
        }
    }
}

}  // namespace
}  // namespace kw::app::test

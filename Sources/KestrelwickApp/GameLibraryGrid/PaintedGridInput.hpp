#pragma once

// The keyboard and the tool tips of a grid whose tiles are painted rather than widgets. The grid is
// one focus stop with a current tile: the arrows move it (up and down by a row), Return, Enter or
// Space plays it, and the menu key or Shift+F10 opens its menu. Over a tile, the play control and
// the "…" button tell what they do. The grid keeps its current tile and does the moves, the
// playing and the menus itself; these only read the key or the point. GUI thread.

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QHelpEvent;
class QKeyEvent;
class QWidget;

namespace kw::app {

// Where the grid's current tile stands, for a key to move it.
struct PaintedGridPosition {
    int count = 0;    // the grid's tiles
    int current = 0;  // the current tile's index
    int columns = 1;  // tiles a row
};

// Whether Home and End jump to the first and the last tile, or are passed on like any key the
// grid does not use.
enum class PaintedGridHomeAndEnd { passedOn, jump };

// What the grid does for its keys. `moveCurrent` takes an index that may lie outside the grid
// (left of the first tile, a row below the last) and clamps it; `play` and `showMenu` act on the
// current tile.
struct PaintedGridKeySteps {
    std::function<void(int to)> moveCurrent;
    std::function<void()> play;
    std::function<void()> showMenu;
};

// Does what the key asks of a grid that has tiles, and says so; false for a grid without tiles
// and for a key that is not the grid's, which the grid passes on.
bool pressPaintedGridKey(const QKeyEvent& event, PaintedGridPosition position, PaintedGridHomeAndEnd homeAndEnd,
                         const PaintedGridKeySteps& steps);

// A tile's controls as the pointer finds them, with the tip each shows.
struct PaintedTileTips {
    QRect playRect;          // in the grid
    QString playTip;
    bool playShown = true;   // false while a spinner stands in the play control's place
    QRect menuRect;          // in the grid
    QString menuTip;
};

// Answers a tool-tip event of the grid over `tile` (the tile under the event's point, if any):
// the tip of the control under the point, shown as plain text (it holds a game's title) and kept
// while the pointer stays on that control; anywhere else, the tip shown is hidden and the event
// ignored. The event is the grid's either way.
void showPaintedTileTip(QWidget& grid, QHelpEvent& help, const std::optional<PaintedTileTips>& tile);

}  // namespace kw::app

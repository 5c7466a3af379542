/*
 * Turns a key press or a tool-tip event of a painted grid into the matching call, keeping no state
 * between events. A key becomes an unclamped target index, a play step or a menu step, and the
 * result tells the caller whether the event was used. A tip event is tested against the play
 * rectangle first, then the menu rectangle.
 */
#include "GameLibraryGrid/PaintedGridInput.hpp"

#include "DesignSystem/PlainText.hpp"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

namespace kw::app {

bool pressPaintedGridKey(const QKeyEvent& event, PaintedGridPosition position, PaintedGridHomeAndEnd homeAndEnd,
                         const PaintedGridKeySteps& steps) {
    if (position.count <= 0) return false;
    const bool jumps = homeAndEnd == PaintedGridHomeAndEnd::jump;
    switch (event.key()) {
        case Qt::Key_Left: steps.moveCurrent(position.current - 1); return true;
        // Targets go out unclamped: with 4 columns, Up from tile 2 asks for -2, and moveCurrent
        // has to bring it into range.
        case Qt::Key_Right: steps.moveCurrent(position.current + 1); return true;
        case Qt::Key_Up: steps.moveCurrent(position.current - position.columns); return true;
        case Qt::Key_Down: steps.moveCurrent(position.current + position.columns); return true;
        case Qt::Key_Home:
            if (!jumps) return false;
            steps.moveCurrent(0);
            return true;
        case Qt::Key_End:
            if (!jumps) return false;
            steps.moveCurrent(position.count - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: steps.play(); return true;
        case Qt::Key_Menu: steps.showMenu(); return true;
        case Qt::Key_F10:
            if (!(event.modifiers() & Qt::ShiftModifier)) return false;
            steps.showMenu();
            return true;
        default: return false;
    }
}

void showPaintedTileTip(QWidget& grid, QHelpEvent& help, const std::optional<PaintedTileTips>& tile) {
    if (tile) {
        // While playShown is false, a point on the play rectangle falls through to the menu test
        // and then to hiding the tip.
        if (tile->playRect.contains(help.pos()) && tile->playShown) {
            QToolTip::showText(help.globalPos(), plainToolTip(tile->playTip), &grid, tile->playRect);
            return;
        }
        if (tile->menuRect.contains(help.pos())) {
            QToolTip::showText(help.globalPos(), plainToolTip(tile->menuTip), &grid, tile->menuRect);
            return;
        }
    }
    QToolTip::hideText();
    help.ignore();
}

}  // namespace kw::app

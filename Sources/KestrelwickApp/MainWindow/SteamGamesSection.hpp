#pragma once

// The Steam library's games: "No installed games", "No results", or a grid of game cards that
// reflows to the width (as many columns as fit, each 184 to 260 wide, 22 apart, rows 26 apart).
//
// The cards are painted by the grid, not made as widgets: a keystroke in the search only changes
// the list and repaints, where a widget per card had to be laid out, shown and painted again
// shape by shape. Each card's resting art (shadow, cover or placeholder, edge) is drawn once per
// size and cover and copied; the card under the pointer and the starting one are drawn live.
// Keyboard: the grid is one stop; the arrows move between cards, Return or Space plays, the menu
// key or Shift+F10 opens the card's menu. To assistive technology the grid is a list of the cards
// in view, each named by its title with the actions "Play" and its menu.

#include "GameLibraryGrid/PaintedCardGrid.hpp"
#include "MainWindow/SteamGameList.hpp"
#include "Settings/LibraryStatusViews.hpp"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QScrollArea;

namespace kw::app {

class GameArtworkStore;
class Spinner;

// One card of the grid as it is drawn now: what tests and assistive technology read.
struct SteamGameTile {
    SteamGameItem game;
    QRect rect;             // the card, in the grid
    QRect artRect;          // its square art, in the grid
    QRect playRect;         // the centre play control, in the grid
    QRect menuRect;         // the "…" button, in the grid
    bool hasImage = false;  // the store has its cover
    bool launching = false; // the spinner stands in the play control's place
    bool blocked = false;   // play is disabled and faded
};

class SteamGamesSection : public QWidget {
    Q_OBJECT
public:
    explicit SteamGamesSection(QWidget* parent = nullptr);
    ~SteamGamesSection() override;

    // Shows these lists; the covers already drawn for games still shown are kept.
    void setGames(const SteamGameItems& installed, const SteamGameItems& filtered);
    void setLaunching(std::optional<int64_t> launchingAppID, bool isLaunching);
    // Where the cards take their covers from (none: placeholders) and the main bottle they look in.
    // A card asks the store for its cover each time it comes into view, and whenever the bottle
    // moves while it is in view.
    void setArtwork(GameArtworkStore* covers, const std::optional<std::string>& bottlePath);

    // What shows: an empty state (its title), or the games in order.
    LibraryEmptyState* emptyState() const { return empty_; }
    const SteamGameItems& games() const { return games_; }
    // The cards of the rows in view and one row either side (all rows outside a scroll area), in order.
    std::vector<SteamGameTile> tiles() const;
    std::optional<SteamGameTile> tile(int64_t appID) const;
    // The card the keyboard is on (an index into games()), and the one under the pointer.
    int currentIndex() const { return current_; }
    std::optional<int64_t> hoveredAppID() const;
    // The columns and card width the grid uses at a width, and a row's height at that card width.
    static std::pair<int, double> gridColumns(double width);
    static int rowHeight(double tileWidth);

    // What a card's controls do: play (unless play is blocked), and its menu ("Play", then
    // "Compatibility settings…"), made afresh each time and owned by the grid until the next.
    void activatePlay(int64_t appID);
    QMenu* menu(int64_t appID);
    // Pops the card's menu up under its "…" button.
    void showMenu(int64_t appID);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void playRequested(int64_t appID);
    void settingsRequested(int64_t appID);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    size_t gameCount() const { return static_cast<size_t>(games_.size()); }
    QRect tileRect(size_t index) const;
    // The games of the rows in view and one row either side: [first, last).
    std::pair<size_t, size_t> rowsInView() const;
    SteamGameTile tileAt(size_t index) const;
    int indexOf(int64_t appID) const;
    int tileIndexAt(const QPoint& point) const;
    // The part of this widget its scroll area shows, or all of it outside one.
    QRect visibleArea() const;
    QScrollArea* scrollArea() const;
    void realize();
    void placeSpinner();
    void moveCurrent(int to);
    void coverStored(int64_t appID);

    LibraryEmptyState* empty_ = nullptr;
    SteamGameItems games_;
    mutable QPointer<QScrollArea> area_;
    bool watchingScroll_ = false;
    std::optional<int64_t> launchingAppID_;
    bool isLaunching_ = false;
    QPointer<GameArtworkStore> covers_;
    QMetaObject::Connection coverConnection_;
    std::optional<std::string> bottlePath_;
    // The games in view as last realized: one coming into view asks the store for its cover.
    std::vector<int64_t> inView_;
    CardFaces faces_;
    int current_ = 0;
    int pressed_ = -1;
    CardHover hover_;
    QMenu* menu_ = nullptr;
    Spinner* spinner_;
};

}  // namespace kw::app

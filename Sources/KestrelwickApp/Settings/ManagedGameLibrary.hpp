#pragma once

// The game grid of one launcher environment: its installed games as cover tiles, filtered by the
// window's search text, with the launcher's scan problems as a banner and a placeholder when there
// is nothing to show. Each tile plays its game, opens its settings, shows it in the file manager
// and removes a game the launcher record itself lists. Only the rows in view are drawn and ask
// the cover store (the one the window fetches through; without one the tiles keep their
// placeholder) for covers, which arrive decoded. It keeps no state of its own. GUI thread.

#include "Settings/LauncherSheetModel.hpp"
#include "GameLibraryGrid/PaintedCardGrid.hpp"

#include <QWidget>

#include <map>
#include <utility>
#include <optional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace kw::app {

class AppState;
class HostServices;
class LibraryEmptyState;
class LibraryReadStatus;
class GameArtworkStore;
class ManagedGameGrid;
class Spinner;

class ManagedGameLibrary : public QWidget {
    Q_OBJECT
public:
    // `covers`: where the tiles take their covers from; null keeps placeholders.
    ManagedGameLibrary(LauncherSheetModel& model, AppState& state, GameArtworkStore* covers,
                       std::optional<LauncherEntry> entry, QString search, QWidget* parent = nullptr);

    void setInput(std::optional<LauncherEntry> entry, QString search);
    void setCovers(GameArtworkStore* covers);

    // The games to show: the launcher's installed games in the model's order, those whose name
    // holds `search` (any letter case, blanks count) when it is not empty.
    static std::vector<LauncherGame> games(const LauncherLibrary& library, const std::optional<LauncherEntry>& entry,
                                           const QString& search);

    enum class Content { none, loading, grid, empty };
    Content content() const { return content_; }
    LibraryReadStatus* banner() const { return banner_; }
    LibraryEmptyState* emptyState() const { return empty_; }
    ManagedGameGrid* grid() const { return grid_; }

private:
    void refresh();

    LauncherSheetModel& model_;
    AppState& state_;
    std::optional<LauncherEntry> entry_;
    QString search_;
    Content content_ = Content::none;
    QVBoxLayout* column_;
    LibraryReadStatus* banner_ = nullptr;
    QString bannerKey_;
    LibraryEmptyState* empty_ = nullptr;
    QWidget* loading_;
    ManagedGameGrid* grid_;
};

// One tile of the grid as it is drawn now: what tests and assistive technology read.
struct ManagedGameTile {
    LauncherGame game;
    QString title;
    QString playLabel;      // "Open launcher" for a game that opens through its launcher, else "Play"
    QRect rect;             // the card, in the grid
    QRect artRect;          // its square art, in the grid
    QRect playRect;         // the centre play control, in the grid
    QRect menuRect;         // the "…" button, in the grid
    bool hasImage = false;  // the store has its cover
    bool launching = false; // the spinner stands in the play control's place
    bool blocked = false;   // play is disabled and faded
};

// The lazy grid: as many columns as fit (184 to 260 wide, 22 apart), rows 26 apart. The tiles are
// the game cards of the Steam library (square cover art, the play circle that widens to its label
// under the pointer, the "…" menu, the title on one line under the art), painted rather than made
// as widgets, for the rows in view (of the enclosing scroll area, or of the window) and one row
// either side. Keyboard: the arrows move between tiles, Return or Space plays, the menu key or
// Shift+F10 opens the menu (the play label, then the game's own entries).
class ManagedGameGrid : public QWidget {
    Q_OBJECT
public:
    ManagedGameGrid(LauncherSheetModel& model, AppState& state, GameArtworkStore* covers, QWidget* parent = nullptr);
    ~ManagedGameGrid() override;

    // Another cover store (or none): every tile in view asks it again.
    void setCovers(GameArtworkStore* covers);
    GameArtworkStore* covers() const { return covers_; }

    void setGames(std::vector<LauncherGame> games, std::optional<LauncherEntry> entry);
    const std::vector<LauncherGame>& shownGames() const { return games_; }
    int columns() const;
    // The tiles of the rows in view, in the games' order.
    std::vector<ManagedGameTile> tiles() const;
    std::optional<ManagedGameTile> tile(const std::string& gameID) const;
    // The tile the keyboard is on (an index into shownGames()).
    int currentIndex() const { return current_; }
    // Follows the scroll position: asks the store for the covers of rows that came into view.
    void realize();

    // What the tile's controls do: play (unless blocked or starting), and its menu as the "…"
    // button shows it (made afresh; the grid owns it until the next one).
    void activatePlay(const std::string& gameID);
    QMenu* menu(const std::string& gameID);
    // Pops the tile's menu up under its "…" button.
    void showMenu(const std::string& gameID);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect tileRect(size_t index) const;
    std::pair<size_t, size_t> rowsInView() const;
    ManagedGameTile tileAt(size_t index) const;
    int indexOf(const std::string& gameID) const;
    int tileIndexAt(const QPoint& point) const;
    QImage cover(const LauncherGame& game) const;
    void refreshLaunchState();
    void refreshArtwork(bool reload);
    void placeSpinner();
    void moveCurrent(int to);

    LauncherSheetModel& model_;
    AppState& state_;
    GameArtworkStore* covers_ = nullptr;
    std::vector<QMetaObject::Connection> coverConnections_;
    std::vector<LauncherGame> games_;
    std::optional<LauncherEntry> entry_;
    std::optional<std::string> bottlePath_;
    bool watchingScroll_ = false;
    // The games whose rows are in view, as last realized: a game coming into view asks the store.
    std::vector<std::string> inView_;
    CardFaces faces_;
    CardHover hover_;
    int current_ = 0;
    int pressed_ = -1;
    QMenu* menu_ = nullptr;
    Spinner* spinner_;
};

}  // namespace kw::app

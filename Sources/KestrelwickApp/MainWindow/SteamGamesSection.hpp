#pragma once

// The Steam library's games: "No installed games", "No results", or a grid of game tiles that
// reflows to the width (as many columns as fit, each 184 to 260 wide, 22 apart, rows 26 apart).

#include "GameLibraryGrid/GameTile.hpp"
#include "MainWindow/SteamGameList.hpp"
#include "Settings/LibraryStatusViews.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QLabel;

namespace kw::app {

class GameArtworkStore;
class SymbolView;
class TokenLabel;


class SteamGamesSection : public QWidget {
    Q_OBJECT
public:
    explicit SteamGamesSection(QWidget* parent = nullptr);

    // Rebuilds for these lists; tiles of games still shown are kept.
    void setGames(const std::vector<SteamGameItem>& installed, const std::vector<SteamGameItem>& filtered);
    void setLaunching(std::optional<int64_t> launchingAppID, bool isLaunching);
    // Where the tiles take their covers from (none: placeholders) and the main bottle they look in.
    void setArtwork(GameArtworkStore* covers, const std::optional<std::string>& bottlePath);

    // What shows: an empty state (its title), or the games in order. Tiles are made only for the
    // rows in view (all of them outside a scroll area) and kept once made.
    LibraryEmptyState* emptyState() const { return empty_; }
    const std::vector<SteamGameItem>& games() const { return games_; }
    // The tiles made so far for the shown games, in order.
    std::vector<GameTile*> tiles() const;
    // The columns and tile width the grid uses at a width, and a row's height at that tile width.
    static std::pair<int, double> gridColumns(double width);
    static int rowHeight(double tileWidth);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void playRequested(int64_t appID);
    void settingsRequested(int64_t appID);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void layoutTiles();
    GameTile* tileFor(const SteamGameItem& game);
    // The part of this widget its scroll area shows, or all of it outside one.
    QRect visibleArea() const;

    LibraryEmptyState* empty_ = nullptr;
    std::vector<SteamGameItem> games_;
    std::map<int64_t, GameTile*> tiles_;
    // The scroll area the grid sits in, found once it has one.
    QScrollArea* scrollArea() const;
    mutable QPointer<QScrollArea> area_;
    bool watchingScroll_ = false;
    std::optional<int64_t> launchingAppID_;
    bool isLaunching_ = false;
    GameArtworkStore* covers_ = nullptr;
    std::optional<std::string> bottlePath_;
};

}  // namespace kw::app

#pragma once

// The game grid of one launcher environment: its installed games as cover tiles, filtered by the
// window's search text, with the launcher's scan problems as a banner and a placeholder when there
// is nothing to show. Each tile plays its game, opens its settings, shows it in the file manager
// and removes a game the launcher record itself lists. Tiles are made only for the rows in view;
// covers come decoded from the artwork store. It keeps no state of its own. GUI thread.

#include "Settings/LauncherSheetModel.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace kw::app {

class AppState;
class HostServices;
class LibraryEmptyState;
class LibraryReadStatus;
class ManagedGameArtwork;
class ManagedGameCard;
class ManagedGameGrid;

class ManagedGameLibrary : public QWidget {
    Q_OBJECT
public:
    ManagedGameLibrary(LauncherSheetModel& model, AppState& state, ManagedGameArtwork& artwork,
                       std::optional<LauncherEntry> entry, QString search, QWidget* parent = nullptr);

    void setInput(std::optional<LauncherEntry> entry, QString search);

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
    ManagedGameArtwork& artwork_;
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

// The lazy grid: as many columns as fit (184 to 260 wide, 22 apart), rows 26 apart; a tile exists
// only while its row is in view (of the enclosing scroll area, or of the window).
class ManagedGameGrid : public QWidget {
    Q_OBJECT
public:
    ManagedGameGrid(LauncherSheetModel& model, AppState& state, ManagedGameArtwork& artwork, QWidget* parent = nullptr);

    void setGames(std::vector<LauncherGame> games, std::optional<LauncherEntry> entry);
    const std::vector<LauncherGame>& shownGames() const { return games_; }
    int columns() const;
    // The tiles made now, by game id.
    const std::map<std::string, ManagedGameCard*>& tiles() const { return tiles_; }
    ManagedGameCard* tile(const std::string& gameID) const;
    // Makes the tiles of the rows in view and drops the others.
    void realize();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ManagedGameCard* makeTile(const LauncherGame& game);
    void refreshLaunchState();
    void refreshArtwork(bool reload);

    LauncherSheetModel& model_;
    AppState& state_;
    ManagedGameArtwork& artwork_;
    std::vector<LauncherGame> games_;
    std::optional<LauncherEntry> entry_;
    std::map<std::string, ManagedGameCard*> tiles_;
    std::optional<std::string> bottlePath_;
    bool watchingScroll_ = false;
};

}  // namespace kw::app

#include "MainWindow/SteamGamesSection.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kw::app {

namespace {

constexpr double minimumTileWidth = 184;
constexpr double maximumTileWidth = 260;
constexpr double columnSpacing = 22;
constexpr double rowSpacing = 26;
constexpr double topPadding = 6;

}  // namespace


// SteamGamesSection

SteamGamesSection::SteamGamesSection(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int SteamGamesSection::rowHeight(double tileWidth) {
    return GameArtworkCard::heightFor(static_cast<int>(tileWidth), false);
}

std::pair<int, double> SteamGamesSection::gridColumns(double width) {
    const int columns = std::max(1, static_cast<int>(std::floor((width + columnSpacing) / (minimumTileWidth + columnSpacing))));
    const double tileWidth = std::clamp((width - columnSpacing * (columns - 1)) / columns, minimumTileWidth, maximumTileWidth);
    return {columns, tileWidth};
}

void SteamGamesSection::setGames(const std::vector<SteamGameItem>& installed, const std::vector<SteamGameItem>& filtered) {
    delete empty_;
    empty_ = nullptr;
    if (installed.empty() || filtered.empty()) {
        games_.clear();
        empty_ = installed.empty() ? new LibraryEmptyState(QStringLiteral("No installed games"), false, this)
                                   : new LibraryEmptyState(QStringLiteral("No results"), true, this);
        empty_->show();
    } else {
        games_ = filtered;
    }
    // Tiles of games no longer shown are dropped; the others are kept for the next keystroke.
    std::map<int64_t, GameTile*> kept;
    for (const SteamGameItem& game : games_) {
        if (auto found = tiles_.find(game.appID); found != tiles_.end()) {
            kept.insert(*found);
            tiles_.erase(found);
        }
    }
    for (auto& [id, tile] : tiles_) delete tile;
    tiles_ = std::move(kept);
    updateGeometry();
    layoutTiles();
}

void SteamGamesSection::setLaunching(std::optional<int64_t> launchingAppID, bool isLaunching) {
    launchingAppID_ = launchingAppID;
    isLaunching_ = isLaunching;
    for (auto& [id, tile] : tiles_) tile->setLaunching(launchingAppID == id, isLaunching);
}

void SteamGamesSection::setArtwork(GameArtworkStore* covers, const std::optional<std::string>& bottlePath) {
    if (covers != covers_) {
        // Tiles take their store when made: remake them for the new one.
        covers_ = covers;
        for (auto& [id, tile] : tiles_) delete tile;
        tiles_.clear();
    }
    bottlePath_ = bottlePath;
    for (auto& [id, tile] : tiles_) tile->setBottlePath(bottlePath);
    layoutTiles();
}

std::vector<GameTile*> SteamGamesSection::tiles() const {
    std::vector<GameTile*> made;
    for (const SteamGameItem& game : games_) {
        if (auto found = tiles_.find(game.appID); found != tiles_.end()) made.push_back(found->second);
    }
    return made;
}

GameTile* SteamGamesSection::tileFor(const SteamGameItem& game) {
    if (auto found = tiles_.find(game.appID); found != tiles_.end()) return found->second;
    CompatProfile profile;
    profile.steamAppID = game.appID;
    profile.title = game.title.toStdString();
    auto* tile = new GameTile(profile, covers_, this);
    tile->setBottlePath(bottlePath_);
    connect(tile, &GameTile::playGame, this, &SteamGamesSection::playRequested);
    connect(tile, &GameTile::settingsRequested, this, &SteamGamesSection::settingsRequested);
    tile->setLaunching(launchingAppID_ == game.appID, isLaunching_);
    tiles_[game.appID] = tile;
    return tile;
}

int SteamGamesSection::heightForWidth(int width) const {
    if (empty_) return empty_->sizeHint().expandedTo(empty_->minimumSize()).height();
    if (games_.empty()) return 0;
    const int columns = gridColumns(width).first;
    const int rows = static_cast<int>((games_.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns));
    const int tileHeight = rowHeight(gridColumns(width).second);
    return static_cast<int>(topPadding + rows * tileHeight + (rows - 1) * rowSpacing);
}

QSize SteamGamesSection::sizeHint() const { return QSize(600, heightForWidth(600)); }

void SteamGamesSection::resizeEvent(QResizeEvent*) { layoutTiles(); }
void SteamGamesSection::moveEvent(QMoveEvent*) { layoutTiles(); }

QScrollArea* SteamGamesSection::scrollArea() const {
    if (!area_) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area_ = area;
                break;
            }
        }
    }
    return area_;
}

// Inside a scroll area the rows in view are made as they scroll in.
void SteamGamesSection::showEvent(QShowEvent*) {
    if (!watchingScroll_) {
        if (QScrollArea* area = scrollArea()) {
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutTiles(); });
            watchingScroll_ = true;
        }
    }
    layoutTiles();
}

QRect SteamGamesSection::visibleArea() const {
    QScrollArea* area = scrollArea();
    if (!area) return rect();
    QWidget* viewport = area->viewport();
    const QRect shown(mapFrom(viewport, viewport->rect().topLeft()), viewport->size());
    return shown.intersected(rect());
}

void SteamGamesSection::layoutTiles() {
    if (empty_) {
        empty_->setGeometry(0, 0, width(), empty_->sizeHint().expandedTo(empty_->minimumSize()).height());
        return;
    }
    const auto [columns, tileWidth] = gridColumns(width());
    const QRect shown = visibleArea();
    // One row more on each side, so that a short scroll finds its tiles ready.
    const int tileHeight = rowHeight(tileWidth);
    const double rowPitch = tileHeight + rowSpacing;
    const int firstRow = std::max(0, static_cast<int>(std::floor((shown.top() - topPadding) / rowPitch)) - 1);
    const int lastRow = static_cast<int>(std::ceil((shown.bottom() - topPadding) / rowPitch)) + 1;
    GameTile* previous = nullptr;
    for (size_t i = 0; i < games_.size(); ++i) {
        const int column = static_cast<int>(i % static_cast<size_t>(columns));
        const int row = static_cast<int>(i / static_cast<size_t>(columns));
        const bool inView = row >= firstRow && row <= lastRow;
        GameTile* tile = inView ? tileFor(games_[i]) : nullptr;
        if (!tile) {
            if (auto found = tiles_.find(games_[i].appID); found != tiles_.end()) found->second->hide();
            continue;
        }
        tile->setGeometry(static_cast<int>(column * (tileWidth + columnSpacing)),
                          static_cast<int>(topPadding + row * rowPitch), static_cast<int>(tileWidth), tileHeight);
        tile->show();
        // Keyboard order follows reading order.
        if (previous) QWidget::setTabOrder(previous->menuButton(), tile->playControl());
        previous = tile;
    }
}

}  // namespace kw::app

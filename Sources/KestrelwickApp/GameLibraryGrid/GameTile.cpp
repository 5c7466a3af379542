/*
 * Ties a card to the cover store: building a tile shows a cover already stored and subscribes to a
 * later one, but fetches nothing. Loading is asked for when the tile is shown, or when its bottle
 * path changes in view, and the cover then comes back through the subscription.
 */
#include "GameLibraryGrid/GameTile.hpp"

#include "GameLibraryGrid/GameArtworkStore.hpp"

namespace kw::app {

GameTile::GameTile(const CompatProfile& profile, GameArtworkStore* covers, QWidget* parent)
    : GameArtworkCard(QString::fromStdString(profile.title), QStringLiteral("Play"), parent),
      profile_(profile),
      covers_(covers) {
    settings_ = addMenuAction(QStringLiteral("Compatibility settings\u2026"),
                              [this] { Q_EMIT settingsRequested(profile_.steamAppID); });
    connect(this, &GameArtworkCard::playRequested, this, [this] { Q_EMIT playGame(profile_.steamAppID); });
    if (covers_) {
        setImage(covers_->image(profile_.steamAppID));
        // Only this game's cover repaints this tile.
        covers_->onImageStored(profile_.steamAppID, this, [this] {
            if (covers_) setImage(covers_->image(profile_.steamAppID));
        });
    }
}

void GameTile::setBottlePath(const std::optional<std::string>& bottlePath) {
    if (bottlePath_ == bottlePath) return;
    bottlePath_ = bottlePath;
    // A hidden tile only records the path; its next show event loads with it.
    if (isVisible()) requestCover();
}

// Coming into view is an appearance; a repaint or a refresh is not.
void GameTile::showEvent(QShowEvent* event) {
    GameArtworkCard::showEvent(event);
    requestCover();
}

void GameTile::requestCover() {
    if (covers_ && !hasImage()) covers_->load(profile_.steamAppID, bottlePath_);
}

}  // namespace kw::app

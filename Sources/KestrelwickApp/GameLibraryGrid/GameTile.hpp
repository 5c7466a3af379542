#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"

#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>

class QAction;

namespace kw::app {

class GameArtworkStore;

// The card of one curated Steam game: its cover from the cover store, "Play", and
// "Compatibility settings…" in its menu. Each time it comes into view (and whenever the main
// bottle moves while it is in view) it asks the store for its cover, which does nothing while the
// cover is stored, being fetched or failed for that bottle. Without a store it keeps the
// placeholder.
class GameTile : public GameArtworkCard {
    Q_OBJECT

public:
    GameTile(const CompatProfile& profile, GameArtworkStore* covers, QWidget* parent = nullptr);

    int64_t appID() const { return profile_.steamAppID; }
    const CompatProfile& profile() const { return profile_; }
    void setLaunching(bool launchingThisGame, bool launchBlocked) { setLaunchState(launchingThisGame, launchBlocked); }
    // The main bottle's path as the application state has it (none: no bottle).
    void setBottlePath(const std::optional<std::string>& bottlePath);
    QAction* settingsAction() const { return settings_; }
    // Whether the spinner stands in the play control's place.
    bool showsSpinner() const { return isLaunchingThisGame(); }

Q_SIGNALS:
    void playGame(int64_t appID);
    void settingsRequested(int64_t appID);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestCover();

    CompatProfile profile_;
    QPointer<GameArtworkStore> covers_;
    std::optional<std::string> bottlePath_;
    QAction* settings_;
};

}  // namespace kw::app

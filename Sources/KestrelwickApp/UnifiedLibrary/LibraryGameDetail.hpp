#pragma once

// One game of the unified library: its picture, the source it is shown through (the user may
// pick another), one primary action for that source (play, open its launcher or install), the
// settings entry that fits it, the Epic catalogue's developer and description, and "Show game
// files". Everything is read live from the models and updated in place: a publish never rebuilds
// the source picker. Installing is the host's: the pane hands the offer over. GUI thread.

#include "UnifiedLibrary/LibraryGameDetailParts.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QScrollArea>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;

namespace kw::app {

class AppState;
class LauncherModel;
class PrimaryButton;
class TokenLabel;
class UnifiedLibraryModel;

class LibraryGameDetail : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int maximumContentWidth = 920;

    LibraryGameDetail(UnifiedLibraryModel& library, AppState& state, LauncherModel& launchers,
                      std::function<void(const LibraryOffer&)> onInstall,
                      std::function<void(const CompatProfile&)> onCompatibility, QWidget* parent = nullptr);

    // Shows `game`, in place. Another game (another id) forgets the source the user picked; the
    // same game keeps it while that source is still offered.
    void setGame(const UnifiedGame& game);
    // Tests: picture stores and file showing of their own.
    void setArtSources(LibraryArtSources sources);
    void setFiles(LibraryGameFiles files);

    // The offer shown for a choice: the chosen one, else the first installed, else the first
    // owned, else the first; none without offers.
    static std::optional<LibraryOffer> shownOffer(const UnifiedGame& game, const std::string& sourceID);
    // A picker item: the launcher's title and " · Installed", " · In your library" or " · Store".
    static QString sourceTitle(const LibraryOffer& offer);

    const UnifiedGame& game() const { return game_; }
    const std::string& sourceID() const { return sourceID_; }
    std::optional<LibraryOffer> offer() const { return shownOffer(game_, sourceID_); }
    // Chooses a source as the picker does.
    void chooseSource(const std::string& offerID);

    QWidget* content() const { return content_; }  // hidden without an offer
    QComboBox* sourcePicker() const { return picker_; }
    QAbstractButton* primaryButton() const;
    // Null while hidden.
    QLabel* launcherNote() const;
    QAbstractButton* settingsButton() const;
    QLabel* developerLabel() const;
    QLabel* descriptionLabel() const;
    QAbstractButton* filesButton() const;
    LandscapeGameArt* art() const { return art_; }

private:
    struct LauncherTarget {
        std::optional<LauncherEntry> entry;
        std::optional<LauncherGame> game;
    };
    LauncherTarget launcherTarget(const LibraryOffer& offer) const;
    void refresh();
    void refreshPicker(const LibraryOffer& shown);
    void askLocation(const LauncherTarget& target);
    void pressPrimary();
    void pressSettings();
    void pressFiles();

    UnifiedLibraryModel& library_;
    AppState& state_;
    LauncherModel& launchers_;
    std::function<void(const LibraryOffer&)> onInstall_;
    std::function<void(const CompatProfile&)> onCompatibility_;
    LibraryArtSources artSources_;
    LibraryGameFiles files_;

    UnifiedGame game_;
    bool hasGame_ = false;
    std::string sourceID_;
    // The launcher game whose location was asked for, and the answer once it came.
    std::string locationKey_;
    std::optional<std::filesystem::path> location_;
    int locationRequest_ = 0;

    QWidget* content_;
    QWidget* artSlot_;
    LandscapeGameArt* art_ = nullptr;
    QComboBox* picker_;
    PrimaryButton* primary_;
    TokenLabel* note_;
    LibraryLinkButton* settings_;
    TokenLabel* developer_;
    TokenLabel* description_;
    LibraryLinkButton* filesButton_;
};

}  // namespace kw::app

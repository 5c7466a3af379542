#pragma once

// The window's content once setup is done: one of the settings screen, the unified library or
// the launcher home (the rail beside a scrolling column of status blocks and the selected
// library's games), and every sheet the window presents. Reads AppState and the launcher model
// and calls their operations; keeps only the view's own choices (search text, settings section,
// open sheets). GUI thread.

#include "Launchers/LauncherEntry.hpp"
#include "MainWindow/SteamGameList.hpp"
#include "Settings/SettingsSection.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QShortcut;
class QStackedLayout;
class QVBoxLayout;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;
class AppUpdateCommands;
class LauncherSheetModel;
class ErrorCard;
class LauncherModel;
class LauncherPresentation;
class ManagedGameLibrary;
class LibraryToolbar;
class SelectedLauncherHeader;
class OperationSummaryView;
class SettingsUpdates;
class SteamGamesSection;
class GameArtworkStore;
class TokenLabel;
class UnifiedLibraryModel;
class UnifiedLibraryView;
class WhatsNewController;

class MainView : public QWidget {
    Q_OBJECT
public:
    // `preferences`: the store of "library.unifiedExperiment" and "appearance.preference".
    // `updates` and `whatsNew`: what the settings screen reads of the window's update and
    // release-notes controllers; without them it shows updates as not configured.
    MainView(AppState& state, LauncherModel& launchers, std::shared_ptr<UserDefaults> preferences,
             AppUpdateCommands* updates = nullptr, WhatsNewController* whatsNew = nullptr, QWidget* parent = nullptr);

    enum class Screen { launcherHome, unifiedLibrary, settings };
    Screen screen() const;
    std::optional<SettingsSection> settingsSection() const { return settingsSection_; }
    void openSettings(SettingsSection section);
    void closeSettings();

    LibraryToolbar* toolbar() const { return toolbar_; }
    SteamGamesSection* steamGames() const { return games_; }
    // The selected launcher's games; hidden unless a launcher library is selected.
    ManagedGameLibrary* launcherGames() const { return launcherGames_; }
    // Where the game grids (Steam's and a launcher's) take their covers from; none (the default)
    // keeps placeholders.
    void setCovers(GameArtworkStore* covers);
    ErrorCard* launchErrorCard() const { return launchError_; } // null when there is none
    QScrollArea* column() const { return scroll_; }
    // The sheet open now, or null.
    QWidget* openSheet() const { return sheet_; }

    // The unified library screen once it has been shown, and its model (made then, once).
    UnifiedLibraryView* unifiedLibrary() const { return unifiedView_; }
    UnifiedLibraryModel* unifiedLibraryModel() const { return unifiedModel_; }

    // The library selection changed (the rail or the launcher model): the search starts empty.
    void librarySelectionChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshScreen();
    void refreshColumn();
    void refreshGames();
    // The games' Play waits while a game starts and while Steam stops: the launch refuses then.
    void refreshPlay();
    void refreshHeader();
    std::optional<LauncherEntry> selectedEntry() const;
    // The installed launcher the library selection names, if any.
    std::optional<LauncherEntry> selectedLauncher() const;
    void retryLaunch();
    void presentSheet(QWidget* sheet);
    void presentSteamSettings();
    // A launcher game's settings sheet while the launcher model asks for one; closing it clears
    // the request.
    void presentGameSettings();
    bool unifiedExperiment() const;

    AppState& state_;
    LauncherModel& launchers_;
    std::shared_ptr<UserDefaults> preferences_;
    SettingsUpdates* settingsUpdates_;
    WhatsNewController* whatsNew_;
    std::optional<SettingsSection> settingsSection_;
    QStackedLayout* screens_;
    QWidget* home_;
    QWidget* unified_ = nullptr;
    UnifiedLibraryView* unifiedView_ = nullptr;
    UnifiedLibraryModel* unifiedModel_ = nullptr;
    QShortcut* find_ = nullptr;
    QWidget* settings_ = nullptr;
    QScrollArea* scroll_;
    QVBoxLayout* blocks_;
    QWidget* header_;  // holds the selected launcher's header
    SelectedLauncherHeader* launcherHeader_ = nullptr;
    bool shownHeaderSteam_ = false;
    std::optional<LauncherEntry> shownHeaderEntry_;
    LauncherPresentation* presentation_ = nullptr;
    ErrorCard* launchError_ = nullptr;
    std::optional<std::string> shownLaunchError_;
    OperationSummaryView* summary_ = nullptr;
    ErrorCard* readError_ = nullptr;
    TokenLabel* stage_;
    LibraryToolbar* toolbar_;
    SteamGamesSection* games_;
    ManagedGameLibrary* launcherGames_;
    GameArtworkStore* covers_ = nullptr;
    QWidget* emptyLibrary_;
    QWidget* loading_;
    QWidget* sheet_ = nullptr;
    LauncherSheetModel* launcherSheets_ = nullptr;
    QPointer<QWidget> steamSettings_;
    QPointer<QDialog> gameSettings_;
    SteamGameItems installed_;
};

}  // namespace kw::app

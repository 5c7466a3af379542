#pragma once

// The unified library screen: a navigation column, the main column (header, status banners and
// error cards, then the game grid, a game's detail pane or the downloads view) and the launcher
// inspector. It plays and installs only through the application state, the launcher model and
// the unified library model, and keeps only its own view state (filter, search, order,
// selection, folds). While shown it refreshes the unified library, again 3 s after each refresh
// ends. Every publish of the models updates the widgets in place: the search field, an open menu,
// the install sheet and a stop confirmation stay as they are. GUI thread.

#include "Compatibility/CompatProfile.hpp"
#include "UnifiedLibrary/LibraryVisibleGames.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QVBoxLayout;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;
class GameArtworkStore;
class LauncherInspector;
class LibraryDownloadsView;
class LibraryGameDetail;
class LauncherModel;
class LibraryGameGrid;
class LibraryLandscapeArtwork;
class TokenLabel;
class UnifiedLibraryModel;
class UnifiedLibraryRefresh;

// Whether the library can hand the offer's install over (a Steam app, or an Epic game with its
// catalogue record in a launcher environment); every other offer sets its launcher up instead.
bool canInstallFromLibrary(const LibraryOffer& offer);

class UnifiedLibraryView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        AppState& state;
        LauncherModel& launchers;
        UnifiedLibraryModel& library;
        // Where "library.unifiedExperiment" and "library.launcherInspectorCollapsed" live.
        std::shared_ptr<UserDefaults> preferences;
        // The picture stores the tiles paint from; none keeps placeholders.
        LibraryLandscapeArtwork* landscapes = nullptr;
        GameArtworkStore* covers = nullptr;
        std::function<void()> onSettings = {};
        std::function<void(const CompatProfile&)> onCompatibility = {};
        std::function<void()> onCommand = {};
        // "Use launcher layout" cleared the preference: the window shows the launcher layout.
        std::function<void()> onLayoutChanged = {};
    };

    enum class Content { loading, grid, nothing, empty, detail, downloads };

    explicit UnifiedLibraryView(Environment environment, QWidget* parent = nullptr);
    ~UnifiedLibraryView() override;

    // --- View state ---
    bool downloads() const { return downloads_; }
    LibraryFilter filter() const { return filter_; }
    const std::string& search() const { return search_; }
    bool reverseSort() const { return reverseSort_; }
    const std::optional<std::string>& selectedGameID() const { return selectedGameID_; }
    const std::optional<LibraryOffer>& installOffer() const { return installOffer_; }
    const std::set<std::string>& collapsedLauncherIDs() const { return collapsedLauncherIDs_; }
    bool inspectorCollapsed() const;

    std::vector<UnifiedGame> visibleGames() const;
    std::optional<UnifiedGame> selectedGame() const;
    Content content() const { return content_; }

    // --- What the controls do ---
    void showLibrary();
    void showDownloads();
    void selectGame(const std::string& id);
    void back();
    void setFilter(LibraryFilter filter);
    void setSearch(const std::string& search);
    void setReverseSort(bool reverse);
    void setInspectorCollapsed(bool collapsed);
    void setLauncherCollapsed(const std::string& id, bool collapsed);
    // The detail pane's "Install…": opens the install sheet for the offer.
    void requestInstall(const LibraryOffer& offer);
    // The sheet's confirm: an installable offer is handed to the library and the downloads view
    // shows; any other offer closes the sheet and sets its launcher up.
    void confirmInstall(const LibraryOffer& offer);
    void openGameFromDownloads(const std::string& id);
    // An add-launcher menu choice; acts once the menu has closed.
    void chooseLauncher(LauncherKind kind);
    // Selects (creating it if needed) the kind's launcher and opens its "Manage launcher" sheet,
    // but only when the selection succeeded and really is of that kind.
    void setUpLauncher(LauncherKind kind);
    void retryLaunch();
    // The launcher model's refresh, then the unified library's with the entries it left.
    void refreshLibraries();

    // --- Parts, for the window and its tests ---
    QMenu* launcherMenu() const { return launcherMenu_; }
    QAbstractButton* launcherMenuButton() const { return addLauncher_; }
    QMenu* toolsMenu() const { return toolsMenu_; }
    QMenu* sortMenu() const { return sortMenu_; }
    QMenu* addGameMenu() const { return addGameMenu_; }
    QAbstractButton* addGameButton() const { return addGame_; }
    QLineEdit* searchField() const { return searchField_; }
    QComboBox* filterPicker() const { return filterPicker_; }
    LibraryGameGrid* grid() const { return grid_; }
    LauncherInspector* inspector() const { return inspector_; }
    QWidget* statusArea() const { return status_; }
    QWidget* emptyState() const { return emptyState_; }
    LibraryGameDetail* detailPane() const { return detail_; }
    LibraryDownloadsView* downloadsPane() const { return downloadsView_; }
    QDialog* installSheet() const { return sheet_; }
    TokenLabel* titleLabel() const { return title_; }
    // The launch's stage line above the content.
    TokenLabel* stageLine() const { return stage_; }
    // The kinds the add-launcher menu lists now, in order.
    std::vector<LauncherKind> offeredLauncherKinds() const;
    // The picture stores the tiles paint from (none: placeholders).
    void setArtwork(LibraryLandscapeArtwork* landscapes, GameArtworkStore* covers);
    // Brings the widgets up to the models now (normally queued after each change).
    void publish();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Loop;
    void schedulePublish();
    void startRefreshLoop();
    void stopRefreshLoop();
    void refreshStep(std::shared_ptr<Loop> loop);
    void publishHeader(const std::optional<UnifiedGame>& selected);
    void publishStatus();
    // The grid page over `listed_`: `rows` are the visible games' places in it.
    void publishGrid(std::vector<std::size_t> rows);
    void fillLauncherMenu();
    void fillAddGameMenu();
    void closeSheet();
    QWidget* buildNavigation();
    QWidget* buildHeader();
    QWidget* buildGridPage();

    Environment env_;
    bool downloads_ = false;
    LibraryFilter filter_ = LibraryFilter::installed;
    std::string search_;
    bool reverseSort_ = false;
    std::optional<std::string> selectedGameID_;
    std::optional<LibraryOffer> installOffer_;
    std::set<std::string> collapsedLauncherIDs_;
    Content content_ = Content::loading;
    bool publishQueued_ = false;
    // The merged list as the last publish saw it, shared with the grid; replaced only when the
    // library's list differs, so a keystroke filters it without copying a game.
    std::shared_ptr<const std::vector<UnifiedGame>> listed_;
    LibraryTitleFolds titleFolds_;
    std::shared_ptr<Loop> loop_;

    QAbstractButton* libraryNav_ = nullptr;
    QAbstractButton* downloadsNav_ = nullptr;
    QAbstractButton* addLauncher_ = nullptr;
    QMenu* launcherMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QAbstractButton* back_ = nullptr;
    TokenLabel* title_ = nullptr;
    QAbstractButton* inspectorToggle_ = nullptr;
    QWidget* status_ = nullptr;
    QVBoxLayout* statusColumn_ = nullptr;
    std::vector<std::string> shownStatus_;
    TokenLabel* stage_ = nullptr;
    QStackedWidget* content_stack_ = nullptr;
    QWidget* gridPage_ = nullptr;
    QComboBox* filterPicker_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    QAbstractButton* addGame_ = nullptr;
    QMenu* addGameMenu_ = nullptr;
    QStackedWidget* gridContent_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* nothing_ = nullptr;
    QWidget* emptyHolder_ = nullptr;
    QWidget* emptyState_ = nullptr;
    LibraryGameGrid* grid_ = nullptr;
    LibraryGameDetail* detail_ = nullptr;
    LibraryDownloadsView* downloadsView_ = nullptr;
    LauncherInspector* inspector_ = nullptr;
    QPointer<QDialog> sheet_;
};

}  // namespace kw::app

#pragma once

// The unified library's downloads: the install requests in progress and completed, then the
// downloads a Steam or Epic library reports without any request. Every list is derived afresh
// from the library model (and the launcher model) whenever they publish; rows are kept by
// identity, so an open options menu survives a refresh. GUI thread.

#include "UnifiedLibrary/LibraryGameDetailParts.hpp"
#include "UnifiedLibraryModel/GameDownloadRequest.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QProgressBar;
class QVBoxLayout;

namespace kw::app {

class AppState;
class LauncherModel;
class LauncherOperationStatus;
class StyledButton;
class SymbolButton;
class TokenLabel;
class UnifiedLibraryModel;

// What one row shows, worked out from the models without widgets.
struct LibraryDownloadRowFacts {
    GameDownloadRequest request;
    std::optional<std::string> gameID;   // the game holding the request's offer
    std::optional<LibraryOffer> offer;   // that offer
    std::optional<LibraryInstallObservation> observation;
    std::string status;
    bool failed = false;                 // the status is the request's error
    std::optional<double> progress;      // 0…1, while the launcher reports both counts
    std::string bytes;                   // "<downloaded> / <total>" with the progress
    bool removable = false;              // a stored request, not a download found on its own
};

// The lists of the view.
struct LibraryDownloadLists {
    std::vector<LibraryDownloadRowFacts> active;
    std::vector<LibraryDownloadRowFacts> completed;
    std::vector<LibraryDownloadRowFacts> external;

    // A request finds its observation by source id among the library's observations, else among
    // the launcher-owned ones by their launcher-qualified id (an Epic game installed through a
    // launcher environment); an observation found that way is no external download.
    static LibraryDownloadLists make(const std::vector<GameDownloadRequest>& requests,
                                     const std::vector<LibraryInstallObservation>& observations,
                                     const std::vector<LauncherOwnedInstallObservation>& ownedObservations,
                                     const std::vector<UnifiedGame>& games);
};

class LibraryDownloadsView : public QScrollArea {
    Q_OBJECT
public:
    // One request's row: art, title, status, progress, the open button and the options menu.
    class Row : public QWidget {
    public:
        Row(const LibraryArtSources& art, std::function<void(const std::string&)> onOpenGame,
            std::function<void(const std::string&)> onRemove, QWidget* parent);
        void present(const LibraryDownloadRowFacts& facts);

        const LibraryDownloadRowFacts& facts() const { return facts_; }
        QString title() const;
        QString status() const;
        bool statusIsError() const;
        QProgressBar* progressBar() const { return progress_; }  // visible only with progress
        QString bytes() const;
        QAbstractButton* openButton() const;                      // null while hidden
        QAbstractButton* optionsButton() const;                   // null while hidden
        QMenu* optionsMenu() const { return menu_; }
        LandscapeGameArt* art() const { return art_; }            // null without an offer

    private:
        LibraryArtSources artSources_;
        std::function<void(const std::string&)> onOpenGame_;
        std::function<void(const std::string&)> onRemove_;
        LibraryDownloadRowFacts facts_;
        QWidget* artSlot_;
        LandscapeGameArt* art_ = nullptr;
        TokenLabel* title_;
        TokenLabel* status_;
        TokenLabel* failure_;
        QWidget* progressGroup_;
        QProgressBar* progress_;
        TokenLabel* bytes_;
        StyledButton* open_;
        SymbolButton* options_;
        QMenu* menu_;
    };

    LibraryDownloadsView(UnifiedLibraryModel& library, std::function<void(const std::string& gameID)> onOpenGame,
                         QWidget* parent = nullptr);

    // Every game of the library (not narrowed by the screen's filter), for the rows' art and
    // open buttons.
    void setGames(std::vector<UnifiedGame> games);
    // The launcher model whose operation status heads the list, and the state the pictures read.
    // Without it the launcher model counts as idle.
    void setEnvironment(AppState& state, LauncherModel& launchers);
    // Tests: picture stores of their own.
    void setArtSources(LibraryArtSources sources);

    // What the list shows, top to bottom: "launcher:<name>", "status", "empty", "heading:<text>",
    // "row:<title>" (tests and screenshots).
    QStringList outline() const;
    std::vector<Row*> rows() const;
    QWidget* emptyState() const { return empty_; }
    LauncherOperationStatus* launcherStatus() const { return status_; }

private:
    void refresh();
    Row* rowFor(const std::string& key, const LibraryDownloadRowFacts& facts);

    UnifiedLibraryModel& library_;
    std::function<void(const std::string&)> onOpenGame_;
    std::vector<UnifiedGame> games_;
    QPointer<LauncherModel> launchers_;
    LibraryArtSources artSources_;

    QWidget* content_;
    QVBoxLayout* stack_;
    TokenLabel* launcherName_;
    LauncherOperationStatus* status_ = nullptr;
    QWidget* empty_;
    TokenLabel* activeHeading_;
    TokenLabel* completedHeading_;
    std::map<std::string, Row*> rows_;  // by request id, or "external:" + source id
    std::vector<QWidget*> order_;       // what the stack holds now, in order
};

}  // namespace kw::app

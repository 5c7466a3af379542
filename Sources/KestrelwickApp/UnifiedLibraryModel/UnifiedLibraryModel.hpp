#pragma once

#include "Concurrency/Async.hpp"
#include "UnifiedLibraryModel/GameDownloadRequest.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryServices.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

class AppState;
class LauncherModel;

// What the last applied library scan saw.
struct UnifiedLibraryScan {
    // The Steam observations of the main bottle, then the inner observation of every owned one.
    std::vector<LibraryInstallObservation> observations;
    // The Epic environments' observations, tagged with their launcher's id.
    std::vector<LauncherOwnedInstallObservation> ownedObservations;
    // Per launcher id, the issues of its last scan; only launchers whose scan had some.
    std::map<std::string, std::vector<std::string>> observationIssues;
    std::vector<std::string> steamObservationIssues;
    std::vector<LibraryGameMetadata> epicMetadata;
    std::optional<std::string> steamAccount;
    bool loaded = false;  // the first scan is applied; never false again
};

// The install requests and their hand-over.
struct UnifiedLibraryRequests {
    std::vector<GameDownloadRequest> requests;  // newest first
    bool dispatching = false;                   // one hand-over is under way
    std::optional<std::string> error;           // the library's last failure sentence
};

// One refresh as its caller holds it: cancelled, it applies nothing when its scan comes back.
class UnifiedLibraryRefresh {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

// The unified library: what the last scan of the Steam, Epic and launcher libraries saw, the
// user's install requests (kept in LibraryTest/downloads.json), the merged game list, and the
// hand-over of installs and starts to the application state or the launcher model. GUI thread
// only; the scans and every file touch run on the worker executor through the injected services.
// The published state is two value structs, each with its own signal; `changed` follows both.
class UnifiedLibraryModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        Executor& gui;
        Executor& worker;
        std::shared_ptr<UnifiedLibraryServices> services;
        // Starts a launcher game in place of the launcher model's play (tests record the calls).
        std::function<void(const LauncherGame&, const LauncherEntry&)> playLauncherGame = {};
    };

    inline static const std::string saveFailurePrefix = "Could not save download history: ";
    inline static const std::string installLauncherFirstText = "Install this launcher first, then try again.";
    inline static const std::string gameUnavailableText =
        "This game is no longer available in the selected launcher. Refresh the library and try again.";

    // Reads the request history on the worker; until it lands the history is empty, and requests
    // made meanwhile stay in front of what it held.
    explicit UnifiedLibraryModel(Dependencies dependencies, QObject* parent = nullptr);
    ~UnifiedLibraryModel() override;

    const UnifiedLibraryScan& scan() const { return scan_; }
    const UnifiedLibraryRequests& requests() const { return requests_; }
    // Refreshes started so far; only the newest one applies its results.
    int refreshGeneration() const { return refreshGeneration_; }
    // The request file has been read (or found missing or unusable).
    bool historyLoaded() const { return historyLoaded_; }

    // Scans the main bottle's Steam libraries, the Epic environments among `entries`, the Epic
    // catalogue cache and the Steam account on the worker, then merges and publishes, unless a
    // newer refresh started or the handle was cancelled meanwhile. `done` runs on the GUI thread
    // once the results were applied or dropped.
    std::shared_ptr<UnifiedLibraryRefresh> refresh(std::vector<LauncherEntry> entries, std::function<void()> done = {});

    // Writes the history (on the worker, in order; quick changes are written once). A failure
    // lands in `error` as "Could not save download history: " and its sentence.
    void saveRequests();
    // For the downloads list: changes the history and saves it.
    void editRequests(const std::function<void(std::vector<GameDownloadRequest>&)>& edit);
    void setError(std::optional<std::string> error);

    // The merged list over the application state, the launcher model and the last scan; built
    // once per change of any of them and kept until the next.
    const std::vector<UnifiedGame>& games(const AppState& state, const LauncherModel& launchers);
    static LibraryInputs inputs(const AppState& state, const LauncherModel& launchers, const UnifiedLibraryScan& scan);

    // Records a request and hands it over: a Steam game to the application state, an Epic game
    // with a catalogue record and a launcher to the launcher model's runner; anything else fails
    // at once. Ignored while a hand-over runs or the launcher model is busy, and, for an Epic
    // hand-over, while a launcher is being stopped (its runner would refuse it silently and the
    // request would stay pending with the library stuck dispatching).
    void install(const LibraryOffer& offer, AppState& state, LauncherModel& launchers);
    void beginInstallation(const LibraryOffer& offer, AppState& state, LauncherModel& launchers);
    // Records a hand-over's outcome (none: handed over).
    void finishRequest(const std::string& requestID, std::optional<std::string> error);
    // Starts the offer's game: Steam through the application state, a launcher game through the
    // launcher model.
    void play(const LibraryOffer& offer, AppState& state, LauncherModel& launchers);

Q_SIGNALS:
    void scanChanged();
    void requestsChanged();
    void changed();

private:
    struct ScanResults;
    void loadHistory();
    void apply(ScanResults results);
    void publishScan();
    void publishRequests();
    void writeHistory();
    void watch(const AppState& state, const LauncherModel& launchers);

    Executor& gui_;
    Executor& worker_;
    std::shared_ptr<UnifiedLibraryServices> services_;
    std::function<void(const LauncherGame&, const LauncherEntry&)> playLauncherGame_;

    UnifiedLibraryScan scan_;
    UnifiedLibraryRequests requests_;
    int refreshGeneration_ = 0;
    bool historyLoaded_ = false;
    bool editedBeforeLoad_ = false;
    bool saving_ = false;
    bool saveAgain_ = false;

    // The list as last built, and what it was built from.
    std::vector<UnifiedGame> games_;
    bool gamesStale_ = true;
    QPointer<const QObject> watchedState_;
    QPointer<const QObject> watchedLaunchers_;
    std::vector<QMetaObject::Connection> watches_;
};

}  // namespace kw::app

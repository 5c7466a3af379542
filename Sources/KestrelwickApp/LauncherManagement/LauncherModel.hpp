#pragma once

#include "Concurrency/Async.hpp"
#include "LauncherManagement/LauncherServices.hpp"
#include "Launchers/LauncherInstallation.hpp"
#include "Launchers/LauncherLibraryState.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;

// The launcher records as the last applied snapshot gave them, and the launcher the game
// library shows. Launcher ids are upper-case UUID texts.
struct LauncherLibrary {
    bool hasLoaded = false;                   // the first snapshot is applied; never false again
    bool anyEnvironmentRunning = false;       // some environment is in use, or the read cannot rule it out
    bool libraryRefreshing = false;           // a refresh worker runs
    std::optional<std::string> libraryReadError;
    std::map<std::string, std::vector<std::string>> libraryIssues;
    std::set<std::string> observedLibraryIDs;
    std::vector<LauncherEntry> entries;       // creation date, oldest first
    std::set<std::string> installedIDs;
    std::map<std::string, std::vector<LauncherGame>> installedGames;
    std::string librarySelection = "steam";   // "steam", an entry's id, or empty
    std::optional<std::string> selectedID;
    std::set<std::string> running;
    bool runtimeReady = false;

    // The entries whose id is installed, in `entries` order.
    std::vector<LauncherEntry> installedEntries() const;
    // The entry named by `selectedID`, if any.
    std::optional<LauncherEntry> selected() const;
};

// The one launcher operation that may run at a time and what it left to show.
struct LauncherOperation {
    bool busy = false;
    std::set<std::string> stoppingIDs;
    std::optional<std::string> operationID;
    std::optional<std::string> statusOwnerID;  // none: the status belongs to every launcher
    std::string progress;
    std::optional<LauncherDownloadProgress> downloadProgress;
    std::optional<std::string> launchingGameID;
    std::optional<std::string> error;
    std::optional<std::string> notice;
};

// A launcher game with the entry that owns it.
struct LauncherGameInEntry {
    LauncherGame game;
    LauncherEntry entry;
};
// The game whose settings sheet is open; one presentation per game and entry.
struct LauncherGameSettings : LauncherGameInEntry {
    std::string identity() const { return entry.id + ":" + game.id; }
};
// The game the "restart the launcher to play" prompt asks about; one presentation per game.
struct LauncherGameRestart : LauncherGameInEntry {
    std::string identity() const { return game.id; }
};

// The sheets and prompts the launcher screens show; every dismissal writes back.
struct LauncherSheets {
    std::optional<LauncherGameSettings> gameSettings;
    std::optional<LauncherGameRestart> gameRestart;
    std::optional<LauncherEntry> addingGameTo;
    bool showAdd = false;
    bool showExecutable = false;
    std::vector<std::string> candidates;
    bool showSettings = false;
    bool showMainSteamSettings = false;
    std::optional<LauncherEntry> editingEntry;
    std::optional<LauncherHealthReport> healthReport;  // the health sheet shows while set
    bool healthChecking = false;
    bool showDetail = false;
    bool createdFromSheet = false;
};

// A game start that returned before its game was seen, with the token of that start.
struct PendingLauncherGameStart {
    std::shared_ptr<const ManagedGameLaunchAcknowledgement::UnconfirmedStart> warning;
    std::shared_ptr<LauncherInstallCancellation> token;
};

// Managed play, health and uninstall: the uninstall sheet's subject and state.
// The environment an uninstall session is about. `id` is new for every request, so one request's
// late plan never reaches another; no `launcherID`: the main Steam environment.
struct LauncherUninstallSelection {
    std::string id;
    std::optional<std::string> launcherID;
    std::string name;
    LauncherKind kind = LauncherKind::steam;
    bool operator==(const LauncherUninstallSelection&) const = default;
};
// The uninstall sheet's state; shown while `uninstallSelection` is set.
struct LauncherUninstallState {
    std::optional<LauncherUninstallSelection> uninstallSelection;
    std::optional<LauncherUninstallPlan> uninstallPlan;
    std::optional<std::string> uninstallError;
    bool preparingUninstall = false;
    bool uninstalling = false;
};
// What an open or save panel is asked to show. A save panel proposes `fileName` and takes only
// `contentTypes` (file suffixes without the dot; empty: any file).
struct LauncherFilePanel {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    std::string title;
    std::string message;
    std::string fileName;
    std::vector<std::string> contentTypes;
};

// One polling loop of the launcher model, as its window holds it. GUI thread.
class LauncherPolling {
public:
    // Ends the loop; during the wait between reads it ends at once. A read under way still
    // lands when it arrives.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool hasEnded() const { return ended_; }

private:
    friend class LauncherModel;
    bool cancelled_ = false;
    bool ended_ = false;
    std::function<void()> onCancel_;
};

// The model of the launcher environments: it polls the workspace, keeps the launcher the library
// shows, and runs one launcher operation at a time. Its published state is four value structs,
// each with its own change signal; an applied snapshot emits each once, after the whole struct
// is written, so no observer sees half of it. `changed` follows any of them. GUI thread only;
// every disk read, process probe and operation runs on the worker executor.
class LauncherModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        Executor& gui;
        Executor& worker;
        std::shared_ptr<LauncherServices> services;
        // Where "library.selectedLauncher" lives; the application's PreferencesStore.
        std::shared_ptr<UserDefaults> defaults;
        // The polling interval, on the GUI executor's clock.
        std::chrono::milliseconds pollInterval{3000};
    };

    // What an operation running on a worker receives.
    using Progress = std::function<void(const std::string& line)>;
    using Operation = std::function<std::optional<RunningProcess>(LauncherServices&, const Progress&)>;
    // Runs on the GUI thread before the operation; calls `done` with none to go on or with the
    // failure that ends the run.
    using Preflight = std::function<void(std::function<void(std::exception_ptr)> done)>;
    // The outcome: null on success, a CancellationError when cancelled, otherwise the failure.
    using Completion = std::function<void(std::exception_ptr)>;

    explicit LauncherModel(Dependencies dependencies, QObject* parent = nullptr);
    ~LauncherModel() override;

    const LauncherLibrary& library() const { return library_; }
    const LauncherOperation& operation() const { return operation_; }
    const LauncherSheets& sheets() const { return sheets_; }
    // What the launcher screens hand their own reads to (a sheet's graphics check, the status
    // strip's test for a created bottle): the model's executors and its workspace facade.
    Executors executors() const { return {gui_, worker_}; }
    const std::shared_ptr<LauncherServices>& services() const { return services_; }

    // Writers for the screens' bindings. Each emits its struct's signal once.
    void setLibrarySelection(const std::string& selection);  // persisted on every call
    void setError(std::optional<std::string> error);         // drops a pending game start too
    void editSheets(const std::function<void(LauncherSheets&)>& edit);

    QPointer<AppState> application;  // set by start-up before poll()

    // The polling loop: a one-time import of an older library, then a refresh every interval.
    // Call again from a new window: the import is not repeated. The handle cancels that loop.
    std::shared_ptr<LauncherPolling> poll();

    // Asks for a snapshot read; `done` runs once a read that began after this call is applied
    // (or dropped because an operation overtook it and its repetition is applied).
    void refresh(std::function<void()> done = {});

    // Keeps the library's launcher pointing at something that exists, once everything is loaded.
    void normalizeLibrarySelection();

    // The one-at-a-time runner of operations that change an environment. Refused silently, with
    // the completion never called, while busy or while any stop is under way.
    void perform(std::optional<std::string> id, bool isInstallation, Preflight preflight, Completion completion,
                 Operation operation);

    // --- Entry operations. None throws: every outcome lands in the published structs. The
    // record changes take the workspace lock on a worker and are not refused while an
    // operation runs (its lock makes them fail at once with the workspace's text).

    // A new record (an empty name: named after the kind), appended and selected.
    void add(LauncherKind kind, const std::string& name);
    // The oldest record of the kind (a custom launcher: always a new one); the library switches
    // to it when installed, else its detail sheet opens. Nothing while busy. `done` runs on the
    // GUI thread once the choice was applied or its failure reported (never when ignored), so a
    // caller that acts on the selection reads the outcome rather than the selection before it.
    void selectLauncher(LauncherKind kind, std::function<void()> done = {});
    // Opens the record's detail sheet; another launcher's idle status is cleared first.
    void open(const LauncherEntry& entry);
    // Re-imports the previous library through the runner.
    void retryLibrary();
    void addGame(const LauncherEntry& entry, const std::string& name, const std::string& executable);
    void removeGame(const LauncherGame& game, const LauncherEntry& entry);
    // Shows the bottle's drive_c in the file manager when it exists; nothing otherwise.
    void openFiles(const LauncherEntry& entry);
    // Offers the environment's executables in the executable sheet, through the runner.
    void chooseExecutable(const LauncherEntry& entry);
    // Saves an edited record through the runner; the sheets close only on success.
    void save(const LauncherEntry& edited);
    // Saves the Steam client's graphics choice (none: Automatic) through the runner.
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice);
    // Where the game lives, answered on the GUI thread (none when it cannot be told). A file
    // viewer opens the answer's folder, never the file itself.
    void gameLocation(const LauncherGame& game, const LauncherEntry& entry,
                      std::function<void(std::optional<std::filesystem::path>)> done);

    // --- Installation, start and stop ---------------------------------------------------------

    // Asks the user for a local installer file: `title` heads the panel, `answer` gets the chosen
    // file or none (cancelled, or confirmed without a file). It must not block: the real one is a
    // window-modal dialog answered from the event loop.
    using InstallerFileChooser = std::function<void(const std::string& title,
                                                    std::function<void(std::optional<std::filesystem::path>)> answer)>;
    // None: a window-modal file dialog over the active window, .exe and .msi in any letter case.
    InstallerFileChooser chooseInstallerFile;

    // Installs the launcher with the vendor's official installer, or first asks for a local one.
    void install(const LauncherEntry& entry, bool chooseFile);
    // Installs with the given installer file (none: the workspace downloads the official one).
    // Refused silently while busy or while a stop is under way.
    void startInstallation(const LauncherEntry& entry, std::optional<std::filesystem::path> installer);
    // Starts the launcher's client through the runner; refused silently like any operation.
    void launch(const LauncherEntry& entry);
    // Cancels whatever runs for the launcher (its installation, client or game start, a pending
    // game start), then stops its environment on a worker. Not refused while busy.
    void stop(const LauncherEntry& entry);

    // Model state the later operations (installation, start and stop, play, uninstall) write;
    // not published.
    std::optional<std::string> selectAfterInstallation;
    std::optional<PendingLauncherGameStart> pendingGameStart;
    struct RetryInstallation {
        LauncherEntry entry;
        std::optional<std::filesystem::path> installer;
    };
    std::optional<RetryInstallation> retryInstallation;
    struct Token {
        std::string id;
        std::shared_ptr<LauncherInstallCancellation> token;
    };
    std::optional<Token> installationCancellation;
    std::optional<Token> commandCancellation;
    int libraryRevision() const { return libraryRevision_; }
    size_t processCount() const { return processes_.size(); }

    // Tests and the readers that change the operation fields themselves (a stop).
    void editOperation(const std::function<void(LauncherOperation&)>& edit);
    void editLibraryForTesting(const std::function<void(LauncherLibrary&)>& edit);

    // Managed play, health and uninstall ----------------------------------------------------
    // Plays a game of a launcher environment through the runner; refused silently while busy or
    // while any stop is under way. The outcome lands in the operation struct, `gameRestart` or
    // `pendingGameStart`.
    void play(const LauncherGame& game, const LauncherEntry& entry);
    // "Restart & Play": closes the prompt, then restarts the launcher and plays (same refusals).
    void confirmGameRestart(const LauncherGameRestart& restart);
    // Runs the read-only health check; publishes its report in `healthReport`. A second request
    // while one runs is ignored; not refused while an operation runs.
    void inspect(const LauncherEntry& entry);
    // Reinstalls the environment's graphics components through the runner, from an archive the
    // user picks when `chooseArchive`, then checks the environment again.
    void repairGraphics(const LauncherEntry& entry, bool chooseArchive);
    // Saves the report as JSON where the user chooses; `notice` or `error` tells the outcome.
    void exportReport(const LauncherHealthReport& report);
    // Starts an uninstall session for a launcher entry, or for the main Steam environment (none).
    void requestUninstall(const std::optional<std::string>& id);
    void prepareUninstall(const LauncherUninstallSelection& selection);
    // Ends the session unless a removal runs; a plan still under way is dropped when it lands.
    void cancelUninstall();
    // Removes the planned environment; nothing unless a plan is shown without error or work.
    void confirmUninstall();
    const LauncherUninstallState& uninstallState() const { return uninstall_; }
    // True while an uninstall is prepared, confirmed or carried out; a stop is refused meanwhile.
    bool uninstallSessionActive() const { return uninstallSessionActive_; }
    // A request parked while the "Manage launcher" sheet closes; the prompts take it out and
    // call prepareUninstall once that sheet has gone.
    std::optional<LauncherUninstallSelection> pendingUninstall;
    // The open and save panels: `answer` gets the chosen file, or none when cancelled, later on
    // the GUI thread. None: a window-modal file dialog over the active window.
    using FileChooser =
        std::function<void(const LauncherFilePanel& panel, std::function<void(std::optional<std::filesystem::path>)> answer)>;
    FileChooser chooseFile;

Q_SIGNALS:
    void uninstallChanged();

private:
    void prepareGamePermissions(const LauncherGame& game, const LauncherEntry& entry,
                                std::shared_ptr<LauncherInstallCancellation> token,
                                std::function<void(std::exception_ptr)> done);
    void retainUnconfirmedStart(std::exception_ptr failure, const std::shared_ptr<LauncherInstallCancellation>& token);
    void startGame(const LauncherGame& game, const LauncherEntry& entry, bool restarting);
    void publishUninstall();
    void showPanel(const LauncherFilePanel& panel, std::function<void(std::optional<std::filesystem::path>)> answer);
    LauncherUninstallState uninstall_;
    bool uninstallSessionActive_ = false;
    // End of managed play, health and uninstall ---------------------------------------------

Q_SIGNALS:
    void libraryChanged();
    void operationChanged();
    void sheetsChanged();
    void changed();

private:
    struct Snapshot;
    void runWorker();
    void readSnapshot(std::function<void()> next);
    void apply(Snapshot snapshot, const std::optional<PendingLauncherGameStart>& captured);
    void confirmPendingStart(const PendingLauncherGameStart& captured);
    // The selection to put in place of an invalid one; none while it is valid or not all loaded.
    std::optional<std::string> normalizedSelection() const;
    void loop(std::shared_ptr<LauncherPolling> polling);
    void finishRun(std::exception_ptr failure, bool isInstallation, Completion completion);
    void publishLibrary();
    void publishOperation();
    // Runs a record change on the worker, then re-reads the records there; `applied` gets the
    // re-read list on the GUI thread. A failure of either step lands in `error`; once the
    // change itself succeeded the library revision is raised even when the re-read fails.
    void changeRecords(std::function<void(LauncherServices&)> change,
                       std::function<void(std::vector<LauncherEntry>)> applied, std::function<void()> finished = {});

    Executor& gui_;
    Executor& worker_;
    std::shared_ptr<LauncherServices> services_;
    std::shared_ptr<UserDefaults> defaults_;
    std::chrono::milliseconds pollInterval_;

    LauncherLibrary library_;
    LauncherOperation operation_;
    LauncherSheets sheets_;

    bool didBootstrap_ = false;
    int libraryRevision_ = 0;
    bool refreshWorker_ = false;
    bool refreshPending_ = false;
    std::vector<std::function<void()>> refreshWaiters_;
    LauncherLibraryState libraryState_;
    std::vector<std::shared_ptr<RunningProcess>> processes_;
};

}  // namespace kw::app

#pragma once

#include "Foundation/ShellRunner.hpp"
#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "LauncherOperations/LauncherUninstall.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherInstallation.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"
#include "Services/OutsideWorld.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class LauncherOperationServices;
}

namespace kw::app {

// The launcher workspace as the launcher model reads it. Every call is blocking and runs on a
// worker, never on the GUI thread; failures are thrown as the core throws them (their text is
// what the user reads). The real one is made by `standard()`; tests record calls on a fake.
class LauncherServices {
public:
    virtual ~LauncherServices() = default;

    // Every readable record and one issue per record that cannot be read; throws when the
    // records folder itself cannot be listed.
    virtual LauncherEntryDiscoverySnapshot scanEntries() = 0;
    // Whether the environment's bottle is in use; throws when its record cannot be checked.
    virtual bool isRunning(const std::string& id) = 0;
    // The in-use check of several environments at one moment: the ids in use, and whether any
    // could not be checked. The real one reads the process table once for all of them.
    struct RunningCheck {
        std::set<std::string> running;
        bool incomplete = false;
    };
    virtual RunningCheck checkRunning(const std::vector<std::string>& ids) {
        RunningCheck check;
        for (const std::string& id : ids) {
            try {
                if (isRunning(id)) check.running.insert(id);
            } catch (const std::exception&) {
                check.incomplete = true;
            }
        }
        return check;
    }
    // The base launcher engine copy verifies against its pins.
    virtual bool runtimeVerifies() = 0;
    // The engine copy's folder exists, verified or not.
    virtual bool runtimeFolderExists() = 0;
    // Probes the bottles the verified engine lists, one by one; true at the first that shows a
    // live Wine process. Called only when nothing cheaper decided.
    virtual bool anyBottleActive() = 0;
    virtual bool isInstalled(const LauncherEntry& entry) = 0;
    virtual LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherEntry& entry) = 0;
    // Adopts the older Epic layout and imports the earlier preview's library.
    virtual void importPreviousLibrary(const LauncherProgress& onProgress) = 0;
    // Whether a game start that was not confirmed has been seen running since; never throws.
    virtual bool hasStarted(const ManagedGameLaunchAcknowledgement::UnconfirmedStart& start,
                            const CancellationCheck& isCancelled) = 0;

    // --- Records, each under the workspace operation lock; a held lock fails at once ---
    // A new saved record; none for the name gives the kind's title.
    virtual LauncherEntry add(LauncherKind kind, const std::optional<std::string>& name) = 0;
    // The oldest record of the kind, or a new one (a custom launcher always gets a new one).
    virtual LauncherEntry selectOrAdd(LauncherKind kind) = 0;
    // Every record, strictly, oldest first.
    virtual std::vector<LauncherEntry> entries() = 0;
    virtual void update(const LauncherEntry& edited) = 0;
    virtual void addGame(const std::string& launcherID, const std::string& name, const std::string& executable) = 0;
    virtual void removeGame(const std::string& gameID, const std::string& launcherID) = 0;
    // The drive_c folder of the record's bottle (it need not exist); throws when the bottle is refused.
    virtual std::filesystem::path driveC(const LauncherEntry& entry) = 0;
    // drive_c-relative paths of the environment's .exe files.
    virtual std::vector<std::string> discoverExecutables(const LauncherEntry& entry) = 0;
    // Saves the Steam client's graphics choice (none: Automatic) under the support folder.
    virtual void saveMainSteamGraphics(std::optional<GraphicsStack> choice) = 0;
    // Where the game lives inside its bottle, or none; never throws.
    virtual std::optional<std::filesystem::path> gameLocation(const LauncherGame& game, const LauncherEntry& entry) = 0;

    // --- Managed play, health and uninstall ---
    // The record as its file says now; throws when it cannot be read.
    virtual LauncherEntry entry(const std::string& id) = 0;
    // Whether the game's compatibility profile asks for the microphone (absent: no). Throws when
    // the bottle or the game's settings cannot be read.
    virtual bool gameRequiresMicrophone(const LauncherGame& game, const LauncherEntry& entry) = 0;
    // Starts the game (restarting its launcher first when asked) and waits until it shows;
    // throws UnconfirmedStart when it did not show in time, LauncherGameRestartRequired when
    // the launcher must restart first.
    virtual ManagedGameLaunchAcknowledgement::Result launchGame(const std::string& gameID, const LauncherEntry& entry,
                                                                bool restarting, const CancellationCheck& isCancelled,
                                                                const LauncherProgress& onProgress) = 0;
    // The read-only health check; never throws.
    virtual LauncherHealthReport inspect(const std::string& id) = 0;
    // Reinstalls the environment's graphics components (from the archive when given).
    virtual void repairGraphics(const std::string& id, const std::optional<std::filesystem::path>& archive,
                                const LauncherProgress& onProgress) = 0;
    // No id: the main Steam environment.
    virtual LauncherUninstallPlan planUninstall(const std::optional<std::string>& id) = 0;
    virtual void uninstall(const LauncherUninstallPlan& plan) = 0;
    // --- End of managed play, health and uninstall ---
    // --- Installation, start and stop ---
    // The base launcher engine copy, made from the installed managed engine when missing.
    virtual void prepareInstalledRuntime(const LauncherProgress& onProgress) = 0;
    // Installs the record's launcher with the local installer, or downloads the official one;
    // the download observer gets none once the download has ended.
    virtual LauncherInstallation install(const std::string& id, const std::optional<std::filesystem::path>& installer,
                                         const CancellationCheck& isCancelled,
                                         const LauncherInstaller::DownloadProgressHandler& onDownloadProgress,
                                         const LauncherProgress& onProgress) = 0;
    // The launcher client, started or forwarded into the running session.
    virtual RunningProcess openLauncher(const std::string& id, const CancellationCheck& isCancelled,
                                        const LauncherProgress& onProgress) = 0;
    // Stops the environment; takes no workspace lock, so it reaches a running operation.
    virtual void stop(const std::string& id) = 0;
    // The core over another workspace, installer sources and client runner (a test's support
    // root, its local server and Wine); `standard()` is this over the application's own.
    static std::shared_ptr<LauncherServices> over(LauncherWorkspace::Configuration workspace,
                                                  LauncherInstallServices installation,
                                                  std::shared_ptr<const LauncherOperationServices> operations);

    // The real workspace, for operations that call the core directly.
    virtual const LauncherWorkspace& workspace() = 0;

    static std::shared_ptr<LauncherServices> standard();
    // The same over `world`'s installer addresses and signing roots.
    static std::shared_ptr<LauncherServices> standard(const OutsideWorld& world);
};

// Where a game lives inside the record's drive_c: its executable when it names one (none when the
// workspace refuses that path), else its installation folder with links resolved, only while that
// stays strictly inside drive_c. Never throws.
std::optional<std::filesystem::path> launcherGameLocation(const LauncherWorkspace& workspace, const LauncherGame& game,
                                                          const LauncherEntry& entry);

// The cancel token of one installation, launcher start or game start: shared between the GUI
// thread and the worker doing the work, so its one flag is read and written under its mutex.
// Tokens are compared by identity (the same shared object), never by value.
class LauncherInstallCancellation {
public:
    // One-way: a cancelled token never becomes live again.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // The query handed to the core as its cancellation check; it keeps the token alive.
    static CancellationCheck query(std::shared_ptr<LauncherInstallCancellation> token) {
        return [token = std::move(token)] { return token->isCancelled(); };
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

}  // namespace kw::app

#pragma once

#include "Foundation/ShellRunner.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
    // The real workspace, for operations that call the core directly.
    virtual const LauncherWorkspace& workspace() = 0;

    static std::shared_ptr<LauncherServices> standard();
};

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

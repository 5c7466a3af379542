#pragma once

#include "Foundation/Error.hpp"

#include <functional>
#include <string>

namespace kw {

// The refusal an updater gets when it asks to check or to proceed while updates are not
// permitted; description() is the readiness's waiting reason.
class UpdateReadinessError : public Error {
public:
    static constexpr char domain[] = "org.halvorn.app.updates";
    static constexpr int code = 1;
    explicit UpdateReadinessError(const std::string& waitingReason) : Error(waitingReason) {}
};

// The questions an application updater asks before it acts. The updater asks them on the main
// thread.
class AppUpdaterDelegate {
public:
    virtual ~AppUpdaterDelegate() = default;
    // May a check for updates run now? Throws UpdateReadinessError when not.
    virtual void updaterMayCheckForUpdates() = 0;
    // May the update that was found be downloaded and prepared? Throws UpdateReadinessError when not.
    virtual void updaterMayProceedWithUpdate() = 0;
    // True: the relaunch into the prepared update must wait until `install` is called (by whoever
    // holds it); false: the updater installs and relaunches at once.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> install) = 0;
};

// The application's self-updater as the update controller drives it: created unstarted, started
// once updates are permitted, asked for user-initiated checks. Its members are called on the main
// thread; the work they start runs in the background.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;

    // Throws an Error whose description the settings pane shows (for instance an install folder
    // the user cannot write). A later call may succeed.
    virtual void startUpdater() = 0;
    // Whether a user-initiated check may run now (false before the start and while one runs).
    virtual bool canCheckForUpdates() const = 0;
    // Called on the main thread with each new value of canCheckForUpdates().
    virtual void observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;

    // The user's choice whether found updates are downloaded without asking (settings pane).
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool automatic) = 0;
};

} // namespace kw

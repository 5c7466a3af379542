#pragma once

#include "Foundation/Downloader.hpp"
#include "Updates/AppSlotInstall.hpp"
#include "Updates/AppUpdateConfiguration.hpp"
#include "Updates/AppUpdateFeed.hpp"
#include "Updates/AppUpdater.hpp"
#include "Updates/UpdateExecutor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kw {

namespace platform {
class Bundle;
}

// The application updater of this platform: it replaces the installed program in a user-writable
// install folder with two slots (AppSlotInstall). An update fetches the feed over HTTPS, verifies
// its signature over the exact bytes received with the configuration's key before parsing it,
// refuses a build not above the running one, downloads the archive and verifies its own signature
// over its exact bytes before anything is unpacked, prepares the inactive slot (member check,
// unpack, fsync, self-check) and hands the switch to the delegate as the install action, which
// the gate may hold while a relaunch is unsafe.
//
// Once started, it checks by itself soon after the start and then every check interval of the
// configuration (a scheduled check is skipped while one runs).
//
// Every check first sweeps what killed runs left: partial and finished archive downloads in
// <folder>/downloads and stale temporaries of the journal. A run holds <folder>/downloads/.lock
// from its sweep until its archive is gone, so that two instances of the program never sweep
// each other's download; a run that finds the lock held skips the sweep, and refuses to download
// (updateInProgress) while another instance's run holds it.
//
// Signed-feed recovery: the time of the last feed that verified is kept in
// <folder>/update-state.json. A feed that fails its signature check is refused; once no feed has
// verified for longer than the configuration's signed-feed failure expiration (20 days), the
// refusal tells the user to download the application again, since its key has likely changed.
//
// Members are called on the main thread; the update itself runs on the executor's background
// threads and asks the delegate on the main thread.
class SlotAppUpdater : public AppUpdater {
public:
    struct Options {
        std::filesystem::path installFolder;
        // The slot this program runs from (none outside the slots): it updates only while
        // `current` names it (AppSlotInstall::prepare).
        std::optional<std::string> runningSlot;
        std::shared_ptr<UpdateExecutor> executor;
        DownloadTransport transport = DownloadTransport::shared();
        double healthCheckTimeoutSeconds = 30;
        // The whole fetch of the feed, and again of its signature (each at most 1 MiB).
        long feedTimeoutSeconds = 30;
        // After the switch: starts the starter (and ends this process). Tests record it.
        std::function<void(const std::filesystem::path& installFolder)> relaunch;
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    };

    // What one update run came to.
    enum class Outcome { upToDate, installed, postponed };

    SlotAppUpdater(const platform::Bundle& bundle, AppUpdaterDelegate& delegate, Options options);
    ~SlotAppUpdater() override;

    void startUpdater() override;
    bool canCheckForUpdates() const override;
    void observeCanCheckForUpdates(std::function<void(bool)> observer) override;
    void checkForUpdates() override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool automatic) override;

    // The whole update on the calling (background) thread. Throws UpdateReadinessError when the
    // delegate refuses, AppUpdateError, or DownloadError. Nothing is switched unless it returns
    // `installed` (or the held install runs later).
    Outcome runUpdate();

    // The last run's failure, shown by the settings pane; none after a run that ended well.
    std::optional<std::string> lastFailure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace kw

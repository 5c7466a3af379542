#pragma once

#include "Concurrency/Async.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Services/EpicServices.hpp"
#include "Services/LaunchServices.hpp"
#include "State/AppStateValues.hpp"
#include "State/LibraryProfiles.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kw::app {

class ActivityLog;
class LaunchModel;

// The Steam library road: the Steam client and library of the main bottle as the status poll sees
// them (SteamState), the 5-second poll, the client's stop and the install hand-off. The poll also
// reads the Epic launcher's two flags, which it hands to the Epic road.
class SteamLibraryModel : public QObject {
    Q_OBJECT

public:
    static constexpr double pollIntervalSeconds = 5;
    static constexpr int installWaitChecks = 90;
    static constexpr double steamGracefulTimeout = 20;
    static constexpr double steamRespawnWatch = 8;

    // `launch` is read before a stop or an install and starts the client for an install;
    // `epicSeen` takes the Epic launcher's flags of each poll.
    SteamLibraryModel(Executors executors, std::shared_ptr<LaunchServices> launchServices,
                      std::shared_ptr<EpicServices> epicServices, std::shared_ptr<DiscoveredProfileCache> profileCache,
                      ActivityLog& log, LaunchModel& launch,
                      std::function<void(bool installed, bool running)> epicSeen, QObject* parent = nullptr);
    ~SteamLibraryModel() override;

    const SteamState& state() const { return state_; }

    // The first poll at once, then one every 5 seconds for as long as the model lives.
    void startSteamPolling();
    void pollSteamNow();
    void stopSteam();
    // Makes sure the client runs, then hands it "steam://install/<id>". `done` gets the error
    // sentence, or none once the hand-off started. Waits at most 90 one-second checks for a
    // starting client.
    void requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done);
    // The main Steam environment was removed: nothing of it stays, and no answer still out brings it back.
    void forgetMainEnvironment();
    // A start or a launch handed off: the client runs.
    void markSteamRunning();

    // Another road's read of the library (the runtime refresh) stands only while no poll started
    // after `libraryRevision()`; `applyLibrary` publishes it then.
    RequestKind::Revision libraryRevision() const { return steamPolls_.latest(); }
    void applyLibrary(const RequestKind::Revision& revision, bool steamInstalled,
                      const std::shared_ptr<const LibraryProfiles>& library);

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void(SteamState&)>& mutate) {
        if (publishChange(state_, mutate)) Q_EMIT changed();
    }
    void armPollTimer();
    void waitForSteamStart(int remaining, int64_t appID, std::string address,
                           std::function<void(std::optional<std::string>)> done);
    void handOffInstall(std::string address, std::function<void(std::optional<std::string>)> done);

    Executors hop_;
    std::shared_ptr<LaunchServices> launchServices_;
    std::shared_ptr<EpicServices> epicServices_;
    std::shared_ptr<DiscoveredProfileCache> profileCache_;
    ActivityLog& log_;
    LaunchModel& launch_;
    std::function<void(bool, bool)> epicSeen_;

    SteamState state_;
    // The status polls; an uninstall of the main Steam environment invalidates them.
    RequestKind steamPolls_;
    // The last poll failed (its reason is logged once per run of failures).
    bool steamPollFailing_ = false;
    // What the polls keep of the process table from one to the next; shared with the poll out.
    std::shared_ptr<ProcessFacts::PassMemo> processMemo_ = std::make_shared<ProcessFacts::PassMemo>();
};

}  // namespace kw::app

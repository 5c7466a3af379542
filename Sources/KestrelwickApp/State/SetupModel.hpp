#pragma once

#include "Concurrency/Async.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/SetupServices.hpp"
#include "State/AppStateValues.hpp"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace kw::app {

class ActivityLog;
class LaunchModel;
class SteamLibraryModel;

// The setup road: the one-time setup of the main bottle, its reset, the Rosetta installation and
// the top-level phase (SetupState), with the moves between onboarding and the main window around
// a Steam reinstallation.
class SetupModel : public QObject {
    Q_OBJECT

public:
    // `initial` holds what the start-up read (host facts, the finished setup, the phase). The
    // setup reads the launch and the Steam client before it touches the bottle and clears the
    // launch error after a reset; `refreshRuntime` reads the engine facts again after a setup.
    SetupModel(Executors executors, std::shared_ptr<SetupServices> setupServices,
               std::shared_ptr<LaunchServices> launchServices, ActivityLog& log, LaunchModel& launch,
               SteamLibraryModel& steam, std::function<void()> refreshRuntime, SetupState initial,
               QObject* parent = nullptr);
    ~SetupModel() override;

    const SetupState& state() const { return state_; }
    // A reset's removal runs: the setup and the launches that would use the bottle wait for it.
    bool isResetting() const { return resetRunning_; }

    void runSetup();
    // The application is quitting: a running setup ends at its next look (a download, an
    // installer or a wait) and says nothing more.
    void cancelForQuit() { *quitting_ = true; }
    void resetSetup(bool deleteBottle);
    void installRosetta();
    // Takes the host facts again on the worker (the system check page); the last ones show meanwhile.
    void refreshSystemInfo();
    void beginSteamReinstallation();
    void returnFromSteamSetup();

    // The onboarding flow's next button and the root view's start-up.
    void setPhase(AppPhase phase);
    void setSetupFinished(bool finished);

Q_SIGNALS:
    void changed();
    // A reset was refused; `SetupState::setupError` says why. Sent for every refusal, also one
    // whose sentence is already shown (which changes nothing and so sends no `changed`).
    void resetRefused();

private:
    void update(const std::function<void(SetupState&)>& mutate) {
        if (publishChange(state_, mutate)) Q_EMIT changed();
    }

    Executors hop_;
    std::shared_ptr<SetupServices> setupServices_;
    std::shared_ptr<LaunchServices> launchServices_;
    ActivityLog& log_;
    LaunchModel& launch_;
    SteamLibraryModel& steam_;
    std::function<void()> refreshRuntime_;

    SetupState state_;
    bool resetRunning_ = false;
    std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
    // The checks of whether the setup is whole (a Steam reinstallation asks); a setup run or a
    // screen's own answer drops the ones out before it.
    RequestKind setupCompletionChecks_;
    RequestKind systemInfoReads_;
};

}  // namespace kw::app

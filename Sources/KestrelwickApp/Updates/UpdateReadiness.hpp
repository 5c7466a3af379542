#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kw::app {

// What the application's start-up tells the update controller and asks of it; AppUpdateController
// answers it, tests give fakes. GUI thread.
class UpdateReadiness {
public:
    struct LocalEngineRecovery {
        bool engineBecameReady = false;
        bool setupComplete = false;
        std::optional<std::string> error;
    };

    virtual ~UpdateReadiness() = default;
    virtual void updateApplicationActivity(bool isSafeForRelaunch) = 0;
    // `done` runs on the GUI thread once the (single, shared) recovery has finished.
    virtual void recoverLocalEngineState(std::function<void(LocalEngineRecovery)> done) = 0;
    virtual void updateSetupState(bool isComplete, bool isInstalling) = 0;
};

}  // namespace kw::app

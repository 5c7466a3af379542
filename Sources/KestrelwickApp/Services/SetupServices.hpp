#pragma once

#include "Engine/SetupError.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/SystemInfo.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kw::app {

// What the setup, the reset, Rosetta and start-up need of the core and the host. Blocking, any
// thread; errors are the core's, thrown unchanged.
class SetupServices {
public:
    using ProgressHandler = std::function<void(const SetupProgress&)>;

    virtual ~SetupServices() = default;
    virtual bool isSetupComplete() = 0;
    // The whole setup; once `isCancelled` answers true it ends at its next look with
    // CancellationError (SetupPipeline::Services::isCancelled).
    virtual void runSetup(const ProgressHandler& progress, const CancellationCheck& isCancelled) = 0;
    virtual SystemInfo systemInfo() = 0;
    // Removes the completion marker from the bottle; throws the file system's error (a missing
    // marker is no error).
    virtual void removeSetupMarker(const Bottle& bottle) = 0;
    // BottleManager::delete_ through a manager made on `runtime`; throws BottleError.
    virtual void deleteBottle(const WineRuntime& runtime, const std::string& name) = 0;
    // A Wine program of the bottle is alive (LauncherUninstallActivity::isActive).
    virtual bool isBottleActive(const Bottle& bottle) = 0;
    // Runs the Rosetta installer, output discarded, and waits for it; never throws.
    virtual void runRosettaInstaller() = 0;
    // The shipped profile catalog copied into the support folder.
    virtual void seedProfileCatalog() = 0;
};

class CoreSetupServices final : public SetupServices {
public:
    // The Rosetta installer's program and arguments; tests point them at a recording script.
    struct RosettaInstaller {
        std::filesystem::path program = "/usr/sbin/softwareupdate";
        std::vector<std::string> arguments{"--install-rosetta", "--agree-to-license"};
    };

    CoreSetupServices() = default;
    explicit CoreSetupServices(RosettaInstaller rosetta) : rosetta_(std::move(rosetta)) {}
    // The setup's downloads and signature checks reach `pipeline`'s addresses and roots.
    explicit CoreSetupServices(SetupPipeline::Services pipeline) : pipeline_(std::move(pipeline)) {}

    bool isSetupComplete() override;
    void runSetup(const ProgressHandler& progress, const CancellationCheck& isCancelled) override;
    SystemInfo systemInfo() override;
    void removeSetupMarker(const Bottle& bottle) override;
    void deleteBottle(const WineRuntime& runtime, const std::string& name) override;
    bool isBottleActive(const Bottle& bottle) override;
    void runRosettaInstaller() override;
    void seedProfileCatalog() override;

private:
    RosettaInstaller rosetta_;
    SetupPipeline::Services pipeline_;
};

}  // namespace kw::app

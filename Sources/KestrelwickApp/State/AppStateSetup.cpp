// The one-time setup, its reset and the Rosetta installation.

#include "State/AppState.hpp"

#include "Bottles/BottleError.hpp"
#include "Foundation/Brand.hpp"
#include "State/ErrorText.hpp"

namespace kw::app {

void AppState::runSetup() {
    if (setup_.isInstalling || launch_.isRemovingLauncher || resetRunning_) return;
    updateSetup([](SetupState& s) {
        s.isInstalling = true;
        s.setupError.reset();
    });
    appendLog("Starting setup…");
    auto setup = services_.setup;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, setup] {
        auto progress = [weak, gui](const SetupProgress& report) {
            gui->post([weak, report] {
                if (!weak) return;
                weak->updateSetup([&](SetupState& s) { s.setupProgress = report; });
                weak->appendLog(report.message);
            });
        };
        std::optional<std::string> failure;
        try {
            setup->runSetup(progress);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        const bool complete = failure ? false : setup->isSetupComplete();
        const SystemInfo facts = failure ? setup->systemInfo() : SystemInfo{};
        gui->post([weak, failure, complete, facts] {
            if (!weak) return;
            if (failure) {
                weak->updateSetup([&](SetupState& s) {
                    s.isInstalling = false;
                    s.setupError = failure;
                });
                weak->appendLog("Setup failed: " + *failure);
                weak->updateSetup([&](SetupState& s) { s.systemInfo = facts; });
                return;
            }
            weak->updateSetup([&](SetupState& s) {
                s.isInstalling = false;
                s.setupFinished = complete;
                if (!complete) s.setupError = "Setup finished but a component is still missing. Please retry.";
            });
            weak->refreshRuntimeInfo();
        });
    });
}

void AppState::resetSetup(bool deleteBottle) {
    if (launch_.isRemovingLauncher || resetRunning_) return;
    // The bottle must be idle: deleting it (or its marker) under the running setup, a Steam start,
    // stop or game launch would leave the setup marker written over a missing bottle, or a bottle
    // the deletion refuses kept silently behind onboarding.
    const std::string inUse = BottleError::bottleInUse(Brand::bottleName).description();
    if (setup_.isInstalling || launch_.isLaunching || steam_.isStoppingSteam) {
        updateSetup([&](SetupState& s) { s.setupError = inUse; });
        return;
    }
    resetRunning_ = true;
    auto setup = services_.setup;
    auto launch = services_.launch;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, setup, launch, deleteBottle, inUse] {
        const Bottle bottle = mainBottle();
        if (setup->isBottleActive(bottle)) {
            gui->post([weak, inUse] {
                if (!weak) return;
                weak->resetRunning_ = false;
                weak->updateSetup([&](SetupState& s) { s.setupError = inUse; });
            });
            return;
        }
        std::optional<std::string> failure;
        try {
            setup->removeSetupMarker(bottle);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (deleteBottle && !failure) {
            if (auto runtime = launch->locateRuntime()) {
                try {
                    setup->deleteBottle(*runtime, Brand::bottleName);
                } catch (...) {
                    failure = errorText(std::current_exception());
                }
            }
        }
        const SystemInfo facts = setup->systemInfo();
        gui->post([weak, failure, facts] {
            if (!weak) return;
            weak->resetRunning_ = false;
            weak->updateSetup([&](SetupState& s) {
                s.setupFinished = false;
                s.setupProgress.reset();
                // A reset that could not remove what it should says so instead of passing for done.
                s.setupError = failure;
            });
            weak->updateLaunch([](LaunchState& s) { s.launchError.reset(); });
            if (!weak->activityLog_.empty()) {
                weak->activityLog_.clear();
                Q_EMIT weak->logChanged();
            }
            weak->updateSetup([&](SetupState& s) { s.systemInfo = facts; });
            weak->refreshRuntimeInfo();
            weak->updateSetup([](SetupState& s) { s.phase = AppPhase::onboarding; });
        });
    });
}

void AppState::installRosetta() {
    if (setup_.isInstallingRosetta) return;
    updateSetup([](SetupState& s) { s.isInstallingRosetta = true; });
    appendLog("Installing Rosetta 2…");
    auto setup = services_.setup;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, setup] {
        try {
            setup->runRosettaInstaller();
        } catch (const std::exception&) {
        }
        const SystemInfo facts = setup->systemInfo();
        gui->post([weak, facts] {
            if (!weak) return;
            weak->updateSetup([&](SetupState& s) {
                s.isInstallingRosetta = false;
                s.systemInfo = facts;
            });
        });
    });
}

}  // namespace kw::app

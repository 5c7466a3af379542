// The one-time setup, its reset and the Rosetta installation.

#include "State/AppState.hpp"

#include "Bottles/BottleError.hpp"
#include "Foundation/Brand.hpp"
#include "State/ErrorText.hpp"

namespace kw::app {

void AppState::runSetup() {
    if (setup_.isInstalling || launch_.isRemovingLauncher || resetRunning_) return;
    setupCompletionChecks_.invalidate();  // the run answers whether the setup is whole
    updateSetup([](SetupState& s) {
        s.isInstalling = true;
        s.setupError.reset();
    });
    appendLog("Starting setup…");
    auto setup = services_.setup;
    auto progress = guiCallback(gui_, this, [this](const SetupProgress& report) {
        updateSetup([&](SetupState& s) { s.setupProgress = report; });
        appendLog(report.message);
    });
    // The setup's own failure travels in the answer: the host facts shown beside it are read after it.
    struct Run {
        std::exception_ptr failure;
        bool complete = false;
        SystemInfo facts;
    };
    async(
        hop(), this,
        [setup, progress] {
            Run run;
            try {
                setup->runSetup(progress);
            } catch (...) {
                run.failure = std::current_exception();
            }
            if (run.failure) {
                run.facts = setup->systemInfo();
            } else {
                run.complete = setup->isSetupComplete();
            }
            return run;
        },
        [this](Outcome<Run> outcome) {
            const std::exception_ptr failure = outcome ? outcome->failure : outcome.error();
            if (failure) {
                const std::string text = errorText(failure);
                updateSetup([&](SetupState& s) {
                    s.isInstalling = false;
                    s.setupError = text;
                });
                appendLog("Setup failed: " + text);
                if (outcome) updateSetup([&](SetupState& s) { s.systemInfo = outcome->facts; });
                return;
            }
            const bool complete = outcome->complete;
            updateSetup([&](SetupState& s) {
                s.isInstalling = false;
                s.setupFinished = complete;
                if (!complete) s.setupError = "Setup finished but a component is still missing. Please retry.";
            });
            refreshRuntimeInfo();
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
    // A removal that could not run or finish travels in the answer: the reset still ends in the
    // first-run flow, saying why.
    struct Reset {
        bool refusedInUse = false;
        std::optional<std::string> failure;
        SystemInfo facts;
    };
    async(
        hop(), this,
        [setup, launch, deleteBottle] {
            Reset reset;
            const Bottle bottle = mainBottle();
            if (setup->isBottleActive(bottle)) {
                reset.refusedInUse = true;
                return reset;
            }
            try {
                setup->removeSetupMarker(bottle);
            } catch (...) {
                reset.failure = errorText(std::current_exception());
            }
            if (deleteBottle && !reset.failure) {
                if (auto runtime = launch->locateRuntime()) {
                    try {
                        setup->deleteBottle(*runtime, Brand::bottleName);
                    } catch (...) {
                        reset.failure = errorText(std::current_exception());
                    }
                }
            }
            reset.facts = setup->systemInfo();
            return reset;
        },
        [this, inUse](Outcome<Reset> outcome) {
            resetRunning_ = false;
            // A refusal, or a reset whose checks could not be read, says why and leaves the phase.
            if (!outcome || outcome->refusedInUse) {
                updateSetup([&](SetupState& s) { s.setupError = outcome ? inUse : errorText(outcome.error()); });
                return;
            }
            const Reset& reset = outcome.value();
            updateSetup([&](SetupState& s) {
                s.setupFinished = false;
                s.setupProgress.reset();
                // A reset that could not remove what it should says so instead of passing for done.
                s.setupError = reset.failure;
            });
            updateLaunch([](LaunchState& s) { s.launchError.reset(); });
            if (!activityLog_.empty()) {
                activityLog_.clear();
                Q_EMIT logChanged();
            }
            updateSetup([&](SetupState& s) { s.systemInfo = reset.facts; });
            refreshRuntimeInfo();
            updateSetup([](SetupState& s) { s.phase = AppPhase::onboarding; });
        });
}

void AppState::installRosetta() {
    if (setup_.isInstallingRosetta) return;
    updateSetup([](SetupState& s) { s.isInstallingRosetta = true; });
    appendLog("Installing Rosetta 2…");
    auto setup = services_.setup;
    async(
        hop(), this,
        [setup] {
            try {
                setup->runRosettaInstaller();
            } catch (const std::exception&) {
                // The refreshed host facts tell whether it is there now.
            }
            return setup->systemInfo();
        },
        [this](Outcome<SystemInfo> facts) {
            updateSetup([&](SetupState& s) {
                s.isInstallingRosetta = false;
                if (facts) s.systemInfo = facts.value();
            });
        });
}

}  // namespace kw::app

// The one-time setup, its reset and the Rosetta installation, and the phase around a Steam
// reinstallation.

#include "State/SetupModel.hpp"

#include "Bottles/BottleError.hpp"
#include "Engine/SetupError.hpp"
#include "Foundation/Brand.hpp"
#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"
#include "State/LaunchModel.hpp"
#include "State/SteamLibraryModel.hpp"

namespace kw::app {

SetupModel::SetupModel(Executors executors, std::shared_ptr<SetupServices> setupServices,
                       std::shared_ptr<LaunchServices> launchServices, ActivityLog& log, LaunchModel& launch,
                       SteamLibraryModel& steam, std::function<void()> refreshRuntime, SetupState initial,
                       QObject* parent)
    : QObject(parent), hop_(executors), setupServices_(std::move(setupServices)),
      launchServices_(std::move(launchServices)), log_(log), launch_(launch), steam_(steam),
      refreshRuntime_(std::move(refreshRuntime)), state_(std::move(initial)) {}

SetupModel::~SetupModel() = default;

void SetupModel::setPhase(AppPhase phase) { update([&](SetupState& s) { s.phase = phase; }); }

void SetupModel::setSetupFinished(bool finished) {
    setupCompletionChecks_.invalidate();
    update([&](SetupState& s) { s.setupFinished = finished; });
}

namespace {

bool retryCanHelp(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SetupError& error) {
        return error.retryCanHelp();
    } catch (...) {
        return true;
    }
}

}  // namespace

void SetupModel::runSetup() {
    if (state_.isInstalling || launch_.state().isRemovingLauncher || resetRunning_) return;
    setupCompletionChecks_.invalidate();  // the run answers whether the setup is whole
    update([](SetupState& s) {
        s.isInstalling = true;
        s.setupError.reset();
        s.setupRetryCanHelp = true;
    });
    log_.append("Starting setup…");
    auto setup = setupServices_;
    auto progress = guiCallback(hop_.gui, this, [this](const SetupProgress& report) {
        update([&](SetupState& s) { s.setupProgress = report; });
        log_.append(report.message);
    });
    // The setup's own failure travels in the answer: the host facts shown beside it are read after it.
    struct Run {
        bool cancelled = false;
        std::exception_ptr failure;
        bool complete = false;
        SystemInfo facts;
    };
    async(
        hop_, this,
        [setup, progress, quitting = quitting_] {
            Run run;
            try {
                setup->runSetup(progress, [quitting] { return quitting->load(); });
            } catch (const CancellationError&) {
                // Only the quit cancels: there is nobody left to tell.
                run.cancelled = true;
                return run;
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
            if (outcome && outcome->cancelled) {
                update([](SetupState& s) { s.isInstalling = false; });
                return;
            }
            const std::exception_ptr failure = outcome ? outcome->failure : outcome.error();
            if (failure) {
                const std::string text = errorText(failure);
                update([&](SetupState& s) {
                    s.isInstalling = false;
                    s.setupError = text;
                    s.setupRetryCanHelp = retryCanHelp(failure);
                });
                log_.append("Setup failed: " + text);
                if (outcome) update([&](SetupState& s) { s.systemInfo = outcome->facts; });
                return;
            }
            const bool complete = outcome->complete;
            update([&](SetupState& s) {
                s.isInstalling = false;
                s.setupFinished = complete;
                if (!complete) s.setupError = "Setup finished but a component is still missing. Please retry.";
                s.setupRetryCanHelp = true;
            });
            refreshRuntime_();
        });
}

void SetupModel::resetSetup(bool deleteBottle) {
    if (launch_.state().isRemovingLauncher || resetRunning_) return;
    // The bottle must be idle: deleting it (or its marker) under the running setup, a Steam start,
    // stop or game launch would leave the setup marker written over a missing bottle, or a bottle
    // the deletion refuses kept silently behind onboarding.
    const std::string inUse = BottleError::bottleInUse(Brand::bottleName).description();
    if (state_.isInstalling || launch_.state().isLaunching || steam_.state().isStoppingSteam) {
        update([&](SetupState& s) {
            s.setupError = inUse;
            s.setupRetryCanHelp = true;
        });
        Q_EMIT resetRefused();
        return;
    }
    resetRunning_ = true;
    auto setup = setupServices_;
    auto launch = launchServices_;
    // A removal that could not run or finish travels in the answer: the reset still ends in the
    // first-run flow, saying why.
    struct Reset {
        bool refusedInUse = false;
        std::optional<std::string> failure;
        SystemInfo facts;
    };
    async(
        hop_, this,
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
                update([&](SetupState& s) {
                    s.setupError = outcome ? inUse : errorText(outcome.error());
                    s.setupRetryCanHelp = true;
                });
                Q_EMIT resetRefused();
                return;
            }
            const Reset& reset = outcome.value();
            update([&](SetupState& s) {
                s.setupFinished = false;
                s.setupProgress.reset();
                // A reset that could not remove what it should says so instead of passing for done.
                s.setupError = reset.failure;
                s.setupRetryCanHelp = true;
            });
            launch_.clearLaunchError();
            log_.clear();
            update([&](SetupState& s) { s.systemInfo = reset.facts; });
            refreshRuntime_();
            update([](SetupState& s) { s.phase = AppPhase::onboarding; });
        });
}

void SetupModel::installRosetta() {
    if (state_.isInstallingRosetta) return;
    update([](SetupState& s) { s.isInstallingRosetta = true; });
    log_.append("Installing Rosetta 2…");
    auto setup = setupServices_;
    async(
        hop_, this,
        [setup] {
            try {
                setup->runRosettaInstaller();
            } catch (const std::exception&) {
                // The refreshed host facts tell whether it is there now.
            }
            return setup->systemInfo();
        },
        [this](Outcome<SystemInfo> facts) {
            update([&](SetupState& s) {
                s.isInstallingRosetta = false;
                if (facts) s.systemInfo = facts.value();
            });
        });
}

void SetupModel::refreshSystemInfo() {
    auto setup = setupServices_;
    async(
        hop_, this, systemInfoReads_.start(), [setup] { return setup->systemInfo(); },
        [this](Outcome<SystemInfo> facts) {
            if (facts) update([&](SetupState& s) { s.systemInfo = facts.value(); });
        });
}

// --- Around a Steam reinstallation -----------------------------------------------------------

void SetupModel::beginSteamReinstallation() {
    if (launch_.state().isRemovingLauncher || launch_.state().isLaunching || state_.isInstalling) return;
    update([&](SetupState& s) {
        s.canReturnFromSteamSetup = true;
        s.setupProgress.reset();
        s.setupError.reset();
        s.setupRetryCanHelp = true;
        s.phase = AppPhase::onboarding;
    });
    // Whether the setup is whole reads the support folder: the worker answers.
    auto setup = setupServices_;
    async(
        hop_, this, setupCompletionChecks_.start(), [setup] { return setup->isSetupComplete(); },
        [this](Outcome<bool> complete) {
            if (!complete) return log_.append("Setup check failed: " + errorText(complete.error()));
            update([&](SetupState& s) { s.setupFinished = complete.value(); });
        });
}

void SetupModel::returnFromSteamSetup() {
    if (!state_.canReturnFromSteamSetup || state_.isInstalling) return;
    update([](SetupState& s) { s.phase = AppPhase::main; });
    steam_.pollSteamNow();
}

}  // namespace kw::app

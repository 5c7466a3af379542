#include "Shell/StartupSequence.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "State/AppState.hpp"
#include "Updates/UpdateReadiness.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QPointer>

namespace kw::app {

StartupSequence::StartupSequence(AppState& state, LauncherModel& launchers, UpdateReadiness& updates,
                                 WhatsNewController& whatsNew, Executor& gui, bool reduceMotion, bool showingSplash,
                                 QObject* parent)
    : QObject(parent), state_(state), launchers_(launchers), updates_(updates), whatsNew_(whatsNew), gui_(gui),
      reduceMotion_(reduceMotion), showingSplash_(showingSplash) {}

bool StartupSequence::updateInstallIsSafe() const {
    return launchers_.hasLoaded && !launchers_.busy && launchers_.stoppingIDs.empty() && launchers_.running.empty() &&
           updateSetupState().isComplete && !state_.setup().isInstalling && !launchers_.gameRestart &&
           !launchers_.gameSettings && !launchers_.anyEnvironmentRunning && !state_.steam().bottleBusy &&
           !state_.steam().isSteamRunning && !state_.epic().isEpicRunning && !state_.launch().isLaunching &&
           !state_.epic().isLaunchingEpic && !state_.epic().isInstallingEpic && !state_.steam().isStoppingSteam;
}

StartupSequence::UpdateSetupState StartupSequence::updateSetupState() const {
    return {state_.setup().setupFinished || state_.setup().phase == AppPhase::main, state_.setup().isInstalling};
}

bool StartupSequence::mayReturnFromRecoveredSetup() const {
    const SetupState& setup = state_.setup();
    return setup.phase == AppPhase::onboarding && !setup.setupFinished && !setup.isInstalling &&
           !setup.canReturnFromSteamSetup && !setup.setupProgress && !setup.setupError;
}

bool StartupSequence::releaseNotesReady() const {
    return state_.setup().phase == AppPhase::main && !showingSplash_ && launchers_.hasLoaded &&
           !state_.epic().showEpicConnection;
}

void StartupSequence::start() {
    if (started_) return;
    started_ = true;
    const uint64_t generation = generation_;
    QPointer<StartupSequence> weak(this);

    // Start-up task.
    lastSafe_ = updateInstallIsSafe();
    updates_.updateApplicationActivity(lastSafe_);
    const bool idleBefore = mayReturnFromRecoveredSetup();
    updates_.recoverLocalEngineState([weak, generation, idleBefore](UpdateReadiness::LocalEngineRecovery recovery) {
        if (!weak || weak->generation_ != generation) return;
        StartupSequence& self = *weak;
        if (recovery.engineBecameReady) {
            self.state_.refreshRuntimeInfo();
            if (recovery.setupComplete && idleBefore && self.mayReturnFromRecoveredSetup()) {
                self.state_.setSetupFinished(true);
                self.state_.setPhase(AppPhase::main);
            }
        }
        const UpdateSetupState setup = self.updateSetupState();
        self.updates_.updateSetupState(setup.isComplete, setup.isInstalling);
        if (!self.showingSplash_) return;
        const int hold = self.reduceMotion_ ? reducedMotionSplashHoldMilliseconds : splashHoldMilliseconds;
        self.gui_.postAfter(std::chrono::milliseconds(hold), [weak, generation] {
            if (!weak || weak->generation_ != generation) return;
            weak->showingSplash_ = false;
            Q_EMIT weak->splashFinished(
                weak->reduceMotion_ ? reducedMotionSplashFadeMilliseconds : splashFadeMilliseconds, weak->reduceMotion_);
        });
    });

    // Launcher task.
    launchers_.application = &state_;
    launchers_.poll();

    // Observers: the setup state once now and on every change; the install gate on changes.
    lastSetupState_ = updateSetupState();
    updates_.updateSetupState(lastSetupState_.isComplete, lastSetupState_.isInstalling);
    for (auto signal : {&AppState::setupChanged, &AppState::steamChanged, &AppState::launchChanged,
                        &AppState::epicChanged}) {
        connect(&state_, signal, this, &StartupSequence::observe);
    }
    connect(&launchers_, &LauncherModel::changed, this, &StartupSequence::observe);

    // Release-notes task.
    releaseNotesTick(generation);
}

void StartupSequence::observe() {
    if (!started_) return;
    const bool safe = updateInstallIsSafe();
    if (safe != lastSafe_) {
        lastSafe_ = safe;
        updates_.updateApplicationActivity(safe);
    }
    const UpdateSetupState setup = updateSetupState();
    if (!(setup == lastSetupState_)) {
        lastSetupState_ = setup;
        updates_.updateSetupState(setup.isComplete, setup.isInstalling);
    }
}

void StartupSequence::releaseNotesTick(uint64_t generation) {
    if (generation != generation_) return;
    whatsNew_.presentIfReady(releaseNotesReady(), updateInstallIsSafe());
    QPointer<StartupSequence> weak(this);
    gui_.postAfter(std::chrono::seconds(1), [weak, generation] {
        if (weak) weak->releaseNotesTick(generation);
    });
}

void StartupSequence::cancel() {
    ++generation_;
    disconnect(&state_, nullptr, this, nullptr);
    disconnect(&launchers_, nullptr, this, nullptr);
}

}  // namespace kw::app

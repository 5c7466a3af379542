/*
 * Drives the start-up work as callbacks on the GUI executor. start() sends the first activity and
 * setup values, asks for the engine recovery, starts launcher polling, connects observe() to the
 * models and begins the release-notes tick. The recovery's answer starts the splash hold, whose
 * end emits splashFinished(). All delayed work carries a revision from tasks_, so cancel() stops
 * it by making that revision stale.
 */
#include "Shell/StartupSequence.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/WorkUnderWay.hpp"
#include "State/AppState.hpp"
#include "Updates/UpdateReadiness.hpp"
#include "Updates/WhatsNewController.hpp"

#include <chrono>

namespace kw::app {

StartupSequence::StartupSequence(AppState& state, LauncherModel& launchers, UpdateReadiness& updates,
                                 WhatsNewController& whatsNew, Executor& gui, bool reduceMotion, bool showingSplash,
                                 QObject* parent)
    : QObject(parent), state_(state), launchers_(launchers), updates_(updates), whatsNew_(whatsNew), gui_(gui),
      reduceMotion_(reduceMotion), showingSplash_(showingSplash) {}

// An install is held back until the library has loaded and setup is complete, and also while a
// game restart or settings sheet is up or work is under way.
bool StartupSequence::updateInstallIsSafe() const {
    return launchers_.library().hasLoaded && updateSetupState().isComplete && !launchers_.sheets().gameRestart &&
           !launchers_.sheets().gameSettings && !workUnderWay(state_, launchers_);
}

StartupSequence::UpdateSetupState StartupSequence::updateSetupState() const {
    // The main phase counts as complete even when setupFinished is false: main with no install
    // running gives {true, false}.
    return {state_.setup().setupFinished || state_.setup().phase == AppPhase::main, state_.setup().isInstalling};
}

// Any sign that the user has begun, failed or finished the setup gives false, so the recovery
// cannot pull someone out of a flow in use.
bool StartupSequence::mayReturnFromRecoveredSetup() const {
    const SetupState& setup = state_.setup();
    return setup.phase == AppPhase::onboarding && !setup.setupFinished && !setup.isInstalling &&
           !setup.canReturnFromSteamSetup && !setup.setupProgress && !setup.setupError;
}

bool StartupSequence::releaseNotesReady() const {
    return state_.setup().phase == AppPhase::main && !showingSplash_ && launchers_.library().hasLoaded &&
           !state_.epic().showEpicConnection;
}

void StartupSequence::start() {
    if (started_) return;
    started_ = true;
    // Every task below stops once cancel() makes this revision stale.
    const RequestKind::Revision revision = tasks_.latest();

    // Start-up task.
    lastSafe_ = updateInstallIsSafe();
    // Sent without comparison, to give the controller a starting value; observe() then reports
    // only differences from lastSafe_.
    updates_.updateApplicationActivity(lastSafe_);
    const bool idleBefore = mayReturnFromRecoveredSetup();
    updates_.recoverLocalEngineState(guarded(this, revision, [this, revision, idleBefore](UpdateReadiness::LocalEngineRecovery recovery) {
        if (recovery.engineBecameReady) {
            state_.refreshRuntimeInfo();
            // Checked both before the request and again now, because the user may have started the
            // setup while the recovery was running.
            if (recovery.setupComplete && idleBefore && mayReturnFromRecoveredSetup()) {
                state_.setSetupFinished(true);
                state_.setPhase(AppPhase::main);
            }
        }
        const UpdateSetupState setup = updateSetupState();
        updates_.updateSetupState(setup.isComplete, setup.isInstalling);
        // With no splash there is no hold to time, so holdStartedAt_ stays empty.
        if (!showingSplash_) return;
        holdStartedAt_ = gui_.now();
        holdRevision_ = revision;
        scheduleSplashEnd();
    }));

    // Launcher task.
    launchers_.application = &state_;
    launcherPolling_ = launchers_.poll();

    // Observers: the setup state once now and on every change; the install gate on changes.
    lastSetupState_ = updateSetupState();
    updates_.updateSetupState(lastSetupState_.isComplete, lastSetupState_.isInstalling);
    for (auto signal : {&AppState::setupChanged, &AppState::steamChanged, &AppState::launchChanged,
                        &AppState::epicChanged}) {
        connect(&state_, signal, this, &StartupSequence::observe);
    }
    connect(&launchers_, &LauncherModel::changed, this, &StartupSequence::observe);

    // Release-notes task.
    releaseNotesTick(revision);
}

void StartupSequence::setReducesMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    // The desktop's answer may come from a settings tool well after the first frames: the hold
    // under way is measured again against the setting now known.
    if (showingSplash_ && holdStartedAt_) scheduleSplashEnd();
}

void StartupSequence::scheduleSplashEnd() {
    const std::chrono::milliseconds hold(reduceMotion_ ? reducedMotionSplashHoldMilliseconds : splashHoldMilliseconds);
    // Measured from the start of the hold, not from now: 400 ms in, a 1550 ms hold has 1150 ms
    // left, while a switch to the 350 ms hold gives -50 and ends it at once. Rounding up keeps a
    // fraction of a millisecond from ending the hold early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*holdStartedAt_ + hold - gui_.now());
    const int generation = ++holdGeneration_;
    auto end = guarded(this, *holdRevision_, [this, generation] {
        // Ends scheduled earlier are not removed from the executor; they still run, find a newer
        // generation and do nothing.
        if (generation != holdGeneration_ || !showingSplash_) return;
        // Cleared before the signal, so listeners already see the splash as over and
        // releaseNotesReady() can become true.
        showingSplash_ = false;
        Q_EMIT splashFinished(reduceMotion_ ? reducedMotionSplashFadeMilliseconds : splashFadeMilliseconds, reduceMotion_);
    });
    // A hold already past its new length ends with the next turn of the event loop.
    if (left.count() > 0) {
        gui_.postAfter(left, std::move(end));
    } else {
        gui_.post(std::move(end));
    }
}

void StartupSequence::observe() {
    if (!started_) return;
    const bool safe = updateInstallIsSafe();
    // Many signals lead here, and most need not alter the answer; the controller hears only of a
    // real change.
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

void StartupSequence::releaseNotesTick(const RequestKind::Revision& revision) {
    // Each tick schedules the next one, so this check is what ends the chain after cancel().
    if (!revision.isNewest()) return;
    whatsNew_.presentIfReady(releaseNotesReady(), updateInstallIsSafe());
    gui_.postAfter(std::chrono::seconds(1), guarded(this, [this, revision] { releaseNotesTick(revision); }));
}

void StartupSequence::cancel() {
    // started_ stays true, so a cancelled sequence cannot be started again.
    tasks_.invalidate();
    disconnect(&state_, nullptr, this, nullptr);
    disconnect(&launchers_, nullptr, this, nullptr);
    // Null when cancel() comes before start().
    if (launcherPolling_) launcherPolling_->cancel();
}

}  // namespace kw::app

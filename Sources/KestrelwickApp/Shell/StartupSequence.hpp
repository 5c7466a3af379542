#pragma once

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"

#include <QObject>

#include <memory>
#include <optional>

namespace kw::app {

class AppState;
class LauncherModel;
class LauncherPolling;
class UpdateReadiness;
class WhatsNewController;

// The window's background work at start-up, without its widgets: tells the update controller
// when an application update may be installed and what the setup state is, awaits the recovery
// of an interrupted engine update (returning an idle first-run flow to the main window when it
// found the setup complete), holds the splash, attaches and polls the launcher model, and offers
// the release notes once a second. The root view shows the splash while isShowingSplash() and
// fades it when splashFinished() fires. GUI thread.
class StartupSequence : public QObject {
    Q_OBJECT

public:
    struct UpdateSetupState {
        bool isComplete = false;
        bool isInstalling = false;
        bool operator==(const UpdateSetupState&) const = default;
    };

    // How long the splash stays after the recovery, and how it fades.
    static constexpr int splashHoldMilliseconds = 1550;
    static constexpr int reducedMotionSplashHoldMilliseconds = 350;
    static constexpr int splashFadeMilliseconds = 280;           // ease-out
    static constexpr int reducedMotionSplashFadeMilliseconds = 120;  // linear

    StartupSequence(AppState& state, LauncherModel& launchers, UpdateReadiness& updates, WhatsNewController& whatsNew,
                    Executor& gui, bool reduceMotion, bool showingSplash, QObject* parent = nullptr);

    // The sixteen conditions, in order; the first failing one gives false.
    bool updateInstallIsSafe() const;
    UpdateSetupState updateSetupState() const;
    // An idle first-run flow: nothing started, nothing failed, not back from the Steam step.
    bool mayReturnFromRecoveredSetup() const;
    // Release notes may show: main phase, no splash, launchers loaded, no Epic sheet.
    bool releaseNotesReady() const;
    bool isShowingSplash() const { return showingSplash_; }
    // The short, still splash of reduced motion.
    bool reducesMotion() const { return reduceMotion_; }
    // The desktop answered after the start. A hold not yet begun takes the new value; a hold under
    // way ends when the new value's hold would, counted from its beginning (at once when that has
    // passed), so a late answer still gives the short splash.
    void setReducesMotion(bool reduce);

    // Starts the three tasks and the two observers (call once, when the window first shows).
    void start();
    // The window went away: every task stops at its next step.
    void cancel();

Q_SIGNALS:
    // The splash's hold is over: fade it out over `fadeMilliseconds` (linear when reduced motion).
    void splashFinished(int fadeMilliseconds, bool linear);

private:
    void observe();
    void releaseNotesTick(const RequestKind::Revision& revision);
    // (Re)schedules the end of the hold begun at holdStartedAt_; an end scheduled before goes stale.
    void scheduleSplashEnd();

    AppState& state_;
    LauncherModel& launchers_;
    UpdateReadiness& updates_;
    WhatsNewController& whatsNew_;
    Executor& gui_;
    bool reduceMotion_;
    bool showingSplash_;
    // cancel() invalidates it: the tasks' revisions go stale.
    RequestKind tasks_;
    // The launcher model's polling for this window; cancel() ends it.
    std::shared_ptr<LauncherPolling> launcherPolling_;
    bool started_ = false;
    // The splash's hold, once the recovery has answered: when it began, and the start-up tasks'
    // revision its end runs under. Each scheduling of its end counts one more generation.
    std::optional<Executor::Clock::time_point> holdStartedAt_;
    std::optional<RequestKind::Revision> holdRevision_;
    int holdGeneration_ = 0;
    bool lastSafe_ = false;
    UpdateSetupState lastSetupState_;
};

}  // namespace kw::app

// The Steam game launch and the Steam client start as the application sees them: the request's
// guards on the GUI thread, one hop to the worker where the core operation runs, and the port
// through which it asks the user, follows the keyboard layout and reports back. Also the timed
// stage clear.

#include "State/LaunchModel.hpp"

#include "Foundation/UUID.hpp"
#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "SteamOperations/SteamLaunchOperation.hpp"

namespace kw::app {

// The core operation's port in the application. Questions are asked on the GUI thread and their
// answers handed back to the worker, where the operation goes on; its reports are published on
// the GUI thread while the launch model lives; its waits are the worker's. The selected keyboard
// layout's lease lives here, touched only on the GUI thread.
class AppSteamLaunchPort final : public SteamLaunchPort, public std::enable_shared_from_this<AppSteamLaunchPort> {
public:
    using Accepted = std::function<void(LaunchModel&)>;
    using Finished = std::function<void(LaunchModel&, const SteamLaunchOutcome&)>;

    // The three callbacks are built here through guiCallback with the model as their context, so
    // the operation can report from the worker without touching the model there. The log function
    // is not tied to the model and is called directly.
    AppSteamLaunchPort(LaunchModel& state, Executor& gui, Executor& worker, GameKeyboardLayout& keyboard,
                       std::shared_ptr<HostServices> host, std::function<void(const std::string&)> log,
                       std::shared_ptr<const std::atomic<bool>> quitting, Accepted onAccepted, Finished onFinished)
        : state_(&state), gui_(gui), worker_(worker), keyboard_(keyboard), host_(std::move(host)),
          log_(std::move(log)), quitting_(std::move(quitting)),
          accepted_(guiCallback(gui, &state, [&state, step = std::move(onAccepted)] { step(state); })),
          finished_(guiCallback(gui, &state, [&state, step = std::move(onFinished)](const SteamLaunchOutcome& outcome) {
              step(state, outcome);
          })),
          processExited_(guiCallback(gui, &state, [&state] { state.roads_.pollSteam(); })) {}

    void line(const std::string& text) override { log_(text); }
    void accepted() override { accepted_(); }
    void finished(const SteamLaunchOutcome& outcome) override { finished_(outcome); }
    void processExited() override { processExited_(); }

    void askInputMonitoring(Answer answer) override {
        // The queued step holds a shared pointer to the port, so the port outlives the wait for
        // the GUI thread. This works only for a port owned by a shared_ptr, as
        // makeSteamLaunchPort() creates it.
        whileStateLives([self = shared_from_this(), answer = std::move(answer)] {
            bool granted = self->host_->preflightListenEventAccess();
            // The request is made only when the preflight finds no access. The application is
            // brought to the front first, so that the system's question does not appear behind
            // another window.
            if (!granted) {
                self->host_->activateApplication();
                granted = self->host_->requestListenEventAccess();
            }
            self->resume(answer, granted);
        });
    }

    void askMicrophone(Answer answer) override {
        whileStateLives([self = shared_from_this(), answer = std::move(answer)] {
            // One reply serves the three cases. It holds the port, because the answer to a request
            // may come long after this step has returned.
            auto reply = [self, answer](bool granted) { self->resume(answer, granted); };
            switch (self->host_->microphoneAuthorization()) {
            case HostServices::MicrophoneAuthorization::authorized: reply(true); break;
            case HostServices::MicrophoneAuthorization::notDetermined:
                self->host_->activateApplication();
                self->host_->requestMicrophoneAccess(reply);
                break;
            // Any other state counts as a refusal, and the user is not asked.
            default: reply(false); break;
            }
        });
    }

    // The layout switcher is the process's, not the model's: its calls do not wait for the model.
    void selectUSKeyboardLayout(std::function<void(SteamKeyboardLayoutAnswer)> answer) override {
        gui_.post([self = shared_from_this(), answer = std::move(answer)] {
            SteamKeyboardLayoutAnswer result;
            try {
                self->lease_ = self->keyboard_.beginUSPhysical();
                // No lease and no error means the U.S. layout was already the current source:
                // nothing was selected, and nothing has to be given back.
                result.selected = self->lease_.has_value();
            } catch (...) {
                // The exception travels to the worker as part of the answer instead of escaping
                // from the GUI thread's task, so the operation gets its answer in either case.
                result.error = std::current_exception();
            }
            self->worker_.post([answer, result] { answer(result); });
        });
    }

    void restoreKeyboardLayout() override {
        gui_.post([self = shared_from_this()] {
            // Makes a repeated restore, or one without a selection before it, do nothing. Both
            // keyboard calls are posted to the same GUI executor, which is why lease_ needs no
            // lock.
            if (!self->lease_) return;
            auto lease = *self->lease_;
            self->lease_.reset();
            self->keyboard_.end(lease);
        });
    }

    std::chrono::steady_clock::time_point now() override { return worker_.now(); }
    // The same atomic that cancelForQuit() sets, read here from the operation's side.
    bool isCancelled() override { return *quitting_; }

    void after(std::chrono::milliseconds delay, std::function<void()> next) override {
        // A wait of zero or less goes straight into the worker's queue, without a timer.
        if (delay.count() <= 0) return worker_.post(std::move(next));
        worker_.postAfter(delay, std::move(next));
    }

private:
    // Runs `ask` on the GUI thread while the model lives; a question for a model that is gone
    // stays unanswered, and the operation ends there.
    template <class Ask>
    void whileStateLives(Ask ask) {
        guiCallback(gui_, state_.data(), std::move(ask))();
    }

    // An answer may come on any thread (the microphone's does); the operation goes on on the worker.
    void resume(const Answer& answer, bool granted) {
        // Posted even if the answer comes at once, so the operation does not continue inside the
        // GUI step that asked.
        worker_.post([answer, granted] { answer(granted); });
    }

    // Becomes null by itself when the model is destroyed, so a question asked later does not reach
    // a dangling pointer.
    QPointer<LaunchModel> state_;
    Executor& gui_;
    Executor& worker_;
    GameKeyboardLayout& keyboard_;
    std::shared_ptr<HostServices> host_;
    std::function<void(const std::string&)> log_;
    // Shared with the model rather than read through it, so isCancelled() still works after the
    // model is gone.
    std::shared_ptr<const std::atomic<bool>> quitting_;
    std::function<void()> accepted_;
    std::function<void(const SteamLaunchOutcome&)> finished_;
    std::function<void()> processExited_;
    std::optional<GameKeyboardLayout::Lease> lease_;
};

LaunchModel::LaunchModel(Executors executors, GameKeyboardLayout& keyboard, std::shared_ptr<HostServices> host,
                         std::shared_ptr<SteamLaunchServices> steamLaunch, ActivityLog& log, Roads roads,
                         QObject* parent)
    : QObject(parent), hop_(executors), keyboard_(keyboard), host_(std::move(host)),
      steamLaunch_(std::move(steamLaunch)), log_(log), roads_(std::move(roads)), stageToken_(newUUIDString()) {}

LaunchModel::~LaunchModel() = default;

// Each request gets a port of its own, and with it its own keyboard lease and its own pair of
// handlers for acceptance and outcome.
std::shared_ptr<SteamLaunchPort> LaunchModel::makeSteamLaunchPort(
    std::function<void(LaunchModel&)> onAccepted,
    std::function<void(LaunchModel&, const SteamLaunchOutcome&)> onFinished) {
    return std::make_shared<AppSteamLaunchPort>(*this, hop_.gui, hop_.worker, keyboard_, host_, log_.sink(),
                                                quitting_, std::move(onAccepted), std::move(onFinished));
}

// Ends no operation by itself: holdLaunchLine() refuses new requests from now on, and a running
// operation sees the flag when it asks its port.
void LaunchModel::cancelForQuit() { *quitting_ = true; }

// The common gate of launchGame() and launchSteam(). It refuses without a message while the
// application quits, another launch is under way, Steam is stopping, a launcher is being removed
// or a reset runs. After true, the caller must see to it that an outcome lowers isLaunching again.
bool LaunchModel::holdLaunchLine() {
    if (*quitting_ || state_.isLaunching || roads_.steam().isStoppingSteam || state_.isRemovingLauncher || roads_.resetRunning()) {
        return false;
    }
    // The request holds the launch flag from here, so nothing else starts on the bottle while the
    // operation checks it on the worker; a refusal gives it back with its sentence.
    update([](LaunchState& s) { s.isLaunching = true; });
    return true;
}

// The way of a game launch: take the launch line, gather the request, post it to the worker, then
// follow the port's reports. Acceptance shows the stage; the outcome lowers isLaunching in each of
// its four kinds.
void LaunchModel::launchGame(int64_t appID) {
    if (!holdLaunchLine()) return;
    // Bottle and override are read here, before the hop, and travel by value, so the worker does
    // not read the model and a later change does not affect this launch.
    const SteamGameLaunchRequest request{appID, mainBottle(), roads_.userOverride(appID)};
    auto port = makeSteamLaunchPort(
        [appID](LaunchModel& state) { state.acceptSteamRequest(appID, "Preparing the engine…"); },
        [](LaunchModel& state, const SteamLaunchOutcome& outcome) {
            switch (outcome.kind) {
            case SteamLaunchOutcome::Kind::ignored:
            case SteamLaunchOutcome::Kind::refused:
                state.endRefusedSteamRequest(outcome);
                break;
            case SteamLaunchOutcome::Kind::failed:
                state.update([&](LaunchState& s) {
                    s.isLaunching = false;
                    s.launchError = errorText(outcome.error);
                    s.launchStage.reset();
                    // A failed launch has no game to show any more. A started one keeps its
                    // launchingAppID until the timed clear or endStoppedGame() removes it.
                    s.launchingAppID.reset();
                });
                break;
            case SteamLaunchOutcome::Kind::started:
                state.update([](LaunchState& s) {
                    s.isLaunching = false;
                    s.launchStage = steamGameHandedOffStage;
                });
                state.roads_.steamStarted();
                // The handed-off stage has no later event of its own to end it, so a timer does.
                state.scheduleStageClear(stageClearSeconds);
                break;
            }
        });
    auto services = steamLaunch_;
    // The task owns copies of the request and both shared pointers, so services and port stay
    // alive while it waits and runs.
    hop_.worker.post([request, services, port] { launchSteamGame(request, services, port); });
}

// Takes the same gate and port as a game launch, but names no game and leaves no stage behind
// after the start.
void LaunchModel::launchSteam() {
    if (!holdLaunchLine()) return;
    // Whether Steam was running is fixed at the moment of the request.
    const SteamClientStartRequest request{mainBottle(), roads_.steam().isSteamRunning};
    auto port = makeSteamLaunchPort(
        [](LaunchModel& state) { state.acceptSteamRequest(std::nullopt, "Starting Steam…"); },
        [](LaunchModel& state, const SteamLaunchOutcome& outcome) {
            switch (outcome.kind) {
            case SteamLaunchOutcome::Kind::ignored:
            case SteamLaunchOutcome::Kind::refused:
                state.endRefusedSteamRequest(outcome);
                break;
            case SteamLaunchOutcome::Kind::failed:
            // Both endings clear the stage at once, so no timed clear is needed; only a failure
            // adds a sentence, and only a start is passed on to the Steam road.
            case SteamLaunchOutcome::Kind::started: {
                const bool started = outcome.kind == SteamLaunchOutcome::Kind::started;
                state.update([&](LaunchState& s) {
                    s.isLaunching = false;
                    s.launchStage.reset();
                    if (!started) s.launchError = errorText(outcome.error);
                });
                if (started) state.roads_.steamStarted();
                break;
            }
            }
        });
    auto services = steamLaunch_;
    hop_.worker.post([request, services, port] { startSteamClient(request, services, port); });
}

// Runs when the operation accepts the request, not when it is made, so a refused request leaves
// the previous stage, error and last-launch record in place.
void LaunchModel::acceptSteamRequest(std::optional<int64_t> appID, const std::string& stage) {
    lastGameAppID_ = appID;
    lastLaunchWasEpic_ = false;
    update([&](LaunchState& s) {
        s.isLaunching = true;
        s.launchError.reset();
        if (appID) s.launchingAppID = appID;  // a client start leaves the game line as it is
        s.launchStage = stage;
    });
    // Puts a timed clear from an earlier launch out of action; it would otherwise wipe the stage
    // just set.
    newStageToken();
}

// An ignored request only gives the launch flag back; a refused one also shows its reason. Stage
// and game line are left alone, since they may still belong to an earlier launch.
void LaunchModel::endRefusedSteamRequest(const SteamLaunchOutcome& outcome) {
    update([&](LaunchState& s) {
        s.isLaunching = false;
        if (outcome.kind == SteamLaunchOutcome::Kind::refused) s.launchError = errorText(outcome.error);
    });
}

// Clears the stage and the game line after a delay, unless something newer has taken the stage.
// For example, 2.5 seconds become 2500 ms. If another request is accepted after one second, it
// renews the token, and this timer then finds a different one and returns.
void LaunchModel::scheduleStageClear(double seconds) {
    newStageToken();
    hop_.gui.postAfter(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)),
                       guarded(this, [this, token = stageToken_] {
                           if (stageToken_ != token) return;
                           update([](LaunchState& s) {
                               s.launchStage.reset();
                               s.launchingAppID.reset();
                           });
                       }));
}

// Tokens are only compared for equality, so a fresh unique value is enough to outdate all timers
// set before.
void LaunchModel::newStageToken() { stageToken_ = newUUIDString(); }

// --- Other roads' writes ---------------------------------------------------------------------

void LaunchModel::clearLaunchError() { update([](LaunchState& s) { s.launchError.reset(); }); }

// While this is up, holdLaunchLine() and the Epic model's own guard both refuse to start anything.
void LaunchModel::setRemovingLauncher(bool removing) {
    update([&](LaunchState& s) { s.isRemovingLauncher = removing; });
}

// An empty value takes the stage away; error and launch flag are not touched.
void LaunchModel::showStage(std::optional<std::string> stage) {
    update([&](LaunchState& s) { s.launchStage = std::move(stage); });
}

// Makes the Epic launcher the latest launch, so no Steam game counts as the last one and
// endStoppedGame() knows whose stage is showing.
void LaunchModel::markEpicLaunch() {
    lastGameAppID_.reset();
    lastLaunchWasEpic_ = true;
}

void LaunchModel::beginEpicStage(const std::string& stage) {
    update([&](LaunchState& s) {
        s.launchError.reset();
        s.launchStage = stage;
    });
    // As with a Steam request, a clear still pending from an earlier game must not remove the Epic
    // stage.
    newStageToken();
}

// The stage goes together with the error's arrival, so a failed operation does not look as if it
// were still at work.
void LaunchModel::showEpicFailure(const std::string& message) {
    update([&](LaunchState& s) {
        s.launchError = message;
        s.launchStage.reset();
    });
}

// Only the sentence changes: a failed stop says nothing about the launch, so the stage and the
// game line stay.
void LaunchModel::showStopFailure(const std::string& message) {
    update([&](LaunchState& s) { s.launchError = message; });
}

void LaunchModel::endStoppedGame() {
    // While a launch is under way the game line belongs to that launch, and without a game there
    // is nothing to end.
    if (state_.isLaunching || !state_.launchingAppID) return;
    update([epic = lastLaunchWasEpic_](LaunchState& s) {
        s.launchingAppID.reset();
        // After an Epic launch the stage is Epic's, so only the game line goes. Example: a game is
        // started, then Epic, then the game stops; "Starting Epic Games…" stays on show.
        if (!epic) s.launchStage.reset();
    });
}

}  // namespace kw::app

/*
 * Runs the two update paths, the application's and the engine's, and turns their progress into
 * published fields that notify one change handler. Both wait behind the same readiness gate:
 * recoverLocalEngineState must first succeed, then updateSetupState asks the background whether an
 * engine is installed, and applyReadiness acts on the answer by starting the application updater
 * and the start-up engine check. Engine work runs in the executor's background and sends each
 * phase back to the main thread, where the fields change. Background tasks own the engine and
 * executor but hold the controller weakly, so they can outlast it. A finished recovery does not
 * open the gate by itself; updateSetupState has to be called after it.
 */
#include "Updates/UpdateController.hpp"

#include "Foundation/DecimalText.hpp"
#include "Platform/Bundle.hpp"
#include "Updates/UpdateAddress.hpp"

#include <cstdio>
#include <utility>

namespace kw {

// Tasks hold the controller through this: once the controller is gone the weak pointers expire
// and the tasks publish nothing. Only the main thread reads `controller`.
struct UpdateController::Anchor {
    UpdateController* controller = nullptr;
};

// The one start-up recovery, shared by every caller (main thread only).
struct UpdateController::RecoveryTask {
    bool finished = false;
    // Holds a real outcome only once `finished` is true; until then it is a default value.
    LocalEngineRecovery value;
    // May contain empty functions, so each one is tested before it is called.
    std::vector<std::function<void(const LocalEngineRecovery&)>> waiters;
};

// Forwards the updater's questions to the controller. The updater asks on the main thread, so
// readiness is read there without a lock. The two permission calls answer by throwing or
// returning, the relaunch call by true when the install is being held.
class UpdateController::Delegate : public AppUpdaterDelegate {
public:
    explicit Delegate(UpdateController& owner) : owner_(owner) {}
    void updaterMayCheckForUpdates() override { owner_.requireUpdateReadiness(); }
    void updaterMayProceedWithUpdate() override { owner_.requireUpdateReadiness(); }
    bool updaterShouldPostponeRelaunch(std::function<void()> install) override {
        return owner_.shouldPostponeRelaunch(std::move(install));
    }

private:
    UpdateController& owner_;
};

namespace {

// Our own errors carry the sentence a person reads; a library's text (a filesystem_error, a
// failed allocation) is not meant for them and goes to the log instead.
std::string errorText(const std::exception_ptr& failure) {
    // Needs a non-null exception pointer, because rethrowing a null one is undefined. Handlers are
    // tried in order, so Error stands first to get its description to the user; the other two log
    // and fall through to the general sentence below.
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrelwick: update failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "kestrelwick: update failed with an unknown error\n");
    }
    return UpdateController::unexpectedFailureText;
}

// Runs `work`; the text of whatever it throws, or none.
template <typename Work>
std::optional<std::string> failureOf(Work&& work) {
    // Catches everything, so an exception from engine work becomes text for a failed phase instead
    // of escaping into the executor's thread. An empty optional is the sign of success; an error
    // whose text is empty still counts as a failure.
    try {
        work();
    } catch (...) {
        return errorText(std::current_exception());
    }
    return std::nullopt;
}

// Text that parses as an absolute URL; anything else counts as absent.
std::optional<std::string> addressEntry(const platform::Bundle& bundle, std::string_view key) {
    auto text = bundle.infoString(key);
    if (!text || !UpdateAddress::parse(*text)) return std::nullopt;
    return text;
}

} // namespace

// The available and downloading texts dereference `manifest`, so a phase of either kind must be
// built with one. `failure` is likewise the text given to a failed phase.
std::string UpdateController::EnginePhase::message() const {
    switch (kind) {
    case Kind::idle: return "Engine updates have not been checked yet.";
    case Kind::checking: return "Checking for a compatible engine update\u2026";
    case Kind::current: return "The compatibility engine is up to date.";
    case Kind::available:
        return "Engine " + manifest->manifest().version +
               " is ready. Installation waits until games and launchers are closed.";
    case Kind::downloading: return "Downloading and validating engine " + manifest->manifest().version + "\u2026";
    case Kind::failed: return failure;
    }
    return {};
}

UpdateController::UpdateController(const platform::Bundle& bundle, Dependencies dependencies)
    : executor_(std::move(dependencies.executor)),
      engine_(std::move(dependencies.engine)),
      defaults_(std::move(dependencies.defaults)),
      anchor_(std::make_shared<Anchor>()) {
    anchor_->controller = this;
    // Whether a previous engine is kept is a look at the disk: the background answers it.
    {
        // The task captures the engine and executor by shared pointer and the controller weakly.
        // Capturing `this` would leave a dangling pointer if the controller were destroyed before
        // the disk answered.
        std::weak_ptr<Anchor> weak = anchor_;
        std::shared_ptr<EngineUpdateService> engine = engine_;
        std::shared_ptr<UpdateExecutor> executor = executor_;
        executor_->runInBackground(UpdateExecutor::Priority::utility, [weak, engine, executor] {
            const bool canRollback = engine->canRollback();
            executor->runOnMain([weak, canRollback] {
                const auto alive = weak.lock();
                if (alive && alive->controller) {
                    UpdateController& self = *alive->controller;
                    self.publish(self.canRollbackEngine_, canRollback, Property::canRollbackEngine);
                }
            });
        });
    }
    // A preference that was never stored counts as on.
    automaticEngineUpdates_ = defaults_.booleanValue(automaticEngineUpdatesKey).value_or(true);

    // With motionLab set, configuration_ stays empty, and the tests below also skip the engine
    // manager and the application updater, so neither update path can start.
    if (dependencies.motionLab) {
        appUpdateStatusDetail_ = motionLabStatus;
    } else {
        auto configuration = AppUpdateConfiguration::read(bundle.infoDictionary());
        // A refused configuration leaves configuration_ empty and shows its reason as the status.
        // applyReadiness then returns early, so that reason is not overwritten later.
        if (auto* refusal = std::get_if<AppUpdateConfigurationError>(&configuration)) {
            appUpdateStatusDetail_ = refusal->description();
        } else {
            configuration_.emplace(std::move(std::get<AppUpdateConfiguration>(configuration)));
            appUpdateStatusDetail_ = activeStatus;
        }
    }

    // Engine side: both addresses written with "https" exactly, a build of at least 1, and the
    // application's own configuration for the key.
    const auto manifestURL = addressEntry(bundle, "HalvornEngineManifestURL");
    const auto signatureURL = addressEntry(bundle, "HalvornEngineSignatureURL");
    const auto buildText = bundle.infoString("CFBundleVersion");
    // A missing or unparsable build becomes 0, which the `build >= 1` test below turns away.
    const int64_t build = buildText ? parseDecimalInteger(*buildText).value_or(0) : 0;
    if (manifestURL && signatureURL && configuration_ && UpdateAddress::parse(*manifestURL)->scheme == "https" &&
        UpdateAddress::parse(*signatureURL)->scheme == "https" && build >= 1 && !dependencies.motionLab) {
        engineManager_ = EngineUpdateManager{*manifestURL, *signatureURL, configuration_->publicKey, build};
    }

    // Created before the updater, which is handed a reference to it.
    delegate_ = std::make_unique<Delegate>(*this);
    if (dependencies.makeAppUpdater && !dependencies.motionLab) {
        appUpdater_ = dependencies.makeAppUpdater(*delegate_);
    }
    if (appUpdater_) {
        std::weak_ptr<Anchor> weak = anchor_;
        appUpdater_->observeCanCheckForUpdates([weak](bool canCheck) {
            const auto anchor = weak.lock();
            if (!anchor) return;
            anchor->controller->appUpdaterCanCheckForUpdates_ = canCheck;
            anchor->controller->refreshAppCheckAvailability();
        });
        // Read once directly, so the field is right even if the observer is called only on later
        // changes.
        appUpdaterCanCheckForUpdates_ = appUpdater_->canCheckForUpdates();
        refreshAppCheckAvailability();
    }
}

UpdateController::~UpdateController() {
    // The pointer is cleared before the reference is dropped, so main-thread code still holding a
    // locked anchor can see that the controller is gone. Other tasks simply fail to lock it.
    anchor_->controller = nullptr;
    anchor_.reset();
    if (readinessProbeCancelled_) *readinessProbeCancelled_ = true;
}

void UpdateController::setChangeHandler(ChangeHandler handler) { onChange_ = std::move(handler); }

template <typename T>
void UpdateController::publish(T& field, T value, Property property) {
    // An equal value is dropped without a notification. Otherwise the field is set first, so a
    // handler that reads it back sees the new value.
    if (field == value) return;
    field = std::move(value);
    if (onChange_) onChange_(property);
}

void UpdateController::setAutomaticEngineUpdates(bool automatic) {
    publish(automaticEngineUpdates_, automatic, Property::automaticEngineUpdates);
    try {
        defaults_.setBoolean(automaticEngineUpdatesKey, automatic);
    } catch (const UserDefaultsError&) {
        // The switch holds for this run; the preferences file says why it could not be kept.
    }
}

// --- Readiness -------------------------------------------------------------------------------------

void UpdateController::refreshAppCheckAvailability() {
    // Derived from four conditions, so it has to be called again after any of them changes.
    publish(canCheckForAppUpdates_,
            configuration_.has_value() && didStartAppUpdater_ && readiness_.permitsUpdates() &&
                appUpdaterCanCheckForUpdates_,
            Property::canCheckForAppUpdates);
}

void UpdateController::requireUpdateReadiness() const {
    // Relies on a waiting reason being present whenever updates are not permitted; applyReadiness
    // relies on the same pairing.
    if (!readiness_.permitsUpdates()) throw UpdateReadinessError(*readiness_.waitingReason());
}

void UpdateController::applyReadiness(const AppUpdateReadiness& readiness) {
    // Stored first, because both calls below read readiness_. Passing the unchanged environment
    // flag back in lets the gate judge a held install again under the new readiness.
    readiness_ = readiness;
    refreshAppCheckAvailability();
    updateApplicationActivity(environmentIsSafeForRelaunch_);
    if (!configuration_) return;
    if (!readiness.permitsUpdates()) {
        publish(appUpdateStatusDetail_, *readiness.waitingReason(), Property::appUpdateStatusDetail);
        return;
    }
    if (!didStartAppUpdater_) {
        if (!appUpdater_) return;
        // A start that throws leaves didStartAppUpdater_ false, so the next call with permitted
        // updates tries again. The return also puts off the start-up engine check until then.
        try {
            appUpdater_->startUpdater();
        } catch (const std::exception&) {
            publish(appUpdateStatusDetail_, errorText(std::current_exception()), Property::appUpdateStatusDetail);
            return;
        }
        didStartAppUpdater_ = true;
    }
    // publish deduces one type from both the field and the value, hence the explicit std::string.
    publish(appUpdateStatusDetail_, std::string(activeStatus), Property::appUpdateStatusDetail);
    // Repeated because didStartAppUpdater_ may have become true since the refresh at the top.
    refreshAppCheckAvailability();
    runStartupCheck();
}

void UpdateController::updateSetupState(bool isComplete, bool isInstalling) {
    // Each call makes older probes stale. For example, a probe begun at generation 4 that answers
    // after the next call finds 5 and publishes nothing; the shared cancel flag stops it as well.
    const uint64_t generation = ++readinessGeneration_; // unsigned: wraps
    if (readinessProbeCancelled_) *readinessProbeCancelled_ = true;
    readinessProbeCancelled_.reset();

    // The engine counts as not installed until the probe answers, so an earlier positive answer is
    // not carried over into the new setup state.
    applyReadiness({localRecoveryFinished_, false, isComplete, isInstalling});
    if (!localRecoveryFinished_ || !isComplete || isInstalling) return;

    auto cancelled = std::make_shared<bool>(false);
    readinessProbeCancelled_ = cancelled;
    std::weak_ptr<Anchor> weak = anchor_;
    std::shared_ptr<EngineUpdateService> engine = engine_;
    std::shared_ptr<UpdateExecutor> executor = executor_;
    executor_->runInBackground(UpdateExecutor::Priority::utility, [=] {
        const bool installed = engine->engineInstalled();
        executor->runOnMain([=] {
            const auto anchor = weak.lock();
            if (*cancelled || !anchor || !anchor->controller) return;
            UpdateController& self = *anchor->controller;
            if (self.readinessGeneration_ != generation) return;
            // Recovery is read afresh, while isComplete is the captured value: a newer one would
            // have raised the generation. Installing is false because the probe is not begun
            // otherwise.
            self.applyReadiness({self.localRecoveryFinished_, installed, isComplete, false});
        });
    });
}

void UpdateController::updateApplicationActivity(bool isSafeForRelaunch) {
    environmentIsSafeForRelaunch_ = isSafeForRelaunch;
    // Both conditions must hold: a safe environment with closed readiness still passes false to
    // the gate.
    auto released = appInstallGate_.updateSafety(isSafeForRelaunch && readiness_.permitsUpdates());
    // Published before the released install runs, since that install may relaunch the program and
    // end this process.
    publish(appInstallDeferred_, appInstallGate_.hasPendingInstall(), Property::appInstallDeferred);
    if (released) (*released)();
}

bool UpdateController::shouldPostponeRelaunch(std::function<void()> install) {
    const bool postponed = appInstallGate_.postponeIfUnsafe(std::move(install));
    publish(appInstallDeferred_, appInstallGate_.hasPendingInstall(), Property::appInstallDeferred);
    return postponed;
}

void UpdateController::checkForAppUpdates() {
    if (!canCheckForAppUpdates_ || !didStartAppUpdater_ || !readiness_.permitsUpdates() || !appUpdater_) return;
    appUpdater_->checkForUpdates();
}

// --- Engine ----------------------------------------------------------------------------------------

void UpdateController::publishPhase(EnginePhase phase, bool canRollback) {
    publish(enginePhase_, std::move(phase), Property::enginePhase);
    publish(canRollbackEngine_, canRollback, Property::canRollbackEngine);
}

// Uses just its parameters, so no controller member is touched from the background thread.
void UpdateController::postPhase(const std::weak_ptr<Anchor>& anchor, UpdateExecutor& executor,
                                 EngineUpdateService& engine, EnginePhase phase) {
    // Read here, in the background: the main thread never looks at the disk for it.
    const bool canRollback = engine.canRollback();
    executor.runOnMain([weak = anchor, phase = std::move(phase), canRollback]() mutable {
        const auto alive = weak.lock();
        if (alive && alive->controller) alive->controller->publishPhase(std::move(phase), canRollback);
    });
}

void UpdateController::recoverLocalEngineState(std::function<void(const LocalEngineRecovery&)> completion) {
    // Recovery runs once per controller. Callers arriving meanwhile join the waiters, and later
    // ones get the stored outcome, even if it was a failure.
    if (localRecoveryTask_) {
        if (!localRecoveryTask_->finished) {
            localRecoveryTask_->waiters.push_back(std::move(completion));
        } else if (completion) {
            // Always answered later on the main thread, like the first caller.
            executor_->runOnMain([completion = std::move(completion), value = localRecoveryTask_->value] {
                completion(value);
            });
        }
        return;
    }
    auto task = std::make_shared<RecoveryTask>();
    task->waiters.push_back(std::move(completion));
    localRecoveryTask_ = task;
    std::weak_ptr<Anchor> weak = anchor_;
    std::shared_ptr<EngineUpdateService> engine = engine_;
    std::shared_ptr<UpdateExecutor> executor = executor_;
    executor_->runInBackground(UpdateExecutor::Priority::utility, [=] {
        LocalEngineRecovery outcome;
        const bool installedBefore = engine->engineInstalled();
        if (auto failure = failureOf([&] { engine->recoverIfNeeded(); })) {
            outcome.error = std::move(failure);
        } else {
            // True only for a change: absent before and installed after. An engine that was
            // already there gives false, and a failed recovery leaves both fields at their
            // defaults.
            outcome.engineBecameReady = !installedBefore && engine->engineInstalled();
            outcome.setupComplete = engine->setupComplete();
        }
        const bool canRollback = engine->canRollback();
        executor->runOnMain([=] {
            // Set before the waiters run, so one that calls recoverLocalEngineState again gets the
            // stored value instead of joining the list being walked.
            task->finished = true;
            task->value = outcome;
            const auto anchor = weak.lock();
            if (anchor && anchor->controller) {
                UpdateController& self = *anchor->controller;
                self.localRecoveryFinished_ = !outcome.error;
                if (outcome.error) self.publish(self.enginePhase_, EnginePhase::failed(*outcome.error), Property::enginePhase);
                self.publish(self.canRollbackEngine_, canRollback, Property::canRollbackEngine);
            }
            // Outside the controller test on purpose: the closure owns the task, so waiters are
            // answered even after the controller is gone.
            for (auto& waiter : std::exchange(task->waiters, {})) {
                if (waiter) waiter(outcome);
            }
        });
    });
}

void UpdateController::runEngineWork(UpdateExecutor::Priority priority,
                                     std::function<void(EngineUpdateService&, const Post&)> work) {
    std::weak_ptr<Anchor> weak = anchor_;
    std::shared_ptr<EngineUpdateService> engine = engine_;
    std::shared_ptr<UpdateExecutor> executor = executor_;
    executor_->runInBackground(priority, [weak, engine, executor, work = std::move(work)] {
        // `post` refers to this closure's captures, so `work` must use it before returning and not
        // keep it.
        const Post post = [&](EnginePhase phase) { postPhase(weak, *executor, *engine, std::move(phase)); };
        work(*engine, post);
    });
}

namespace {

// Recovery first, then the check: a manifest, none, or the failure's text.
std::optional<std::string> recoverAndCheck(EngineUpdateService& engine, const EngineUpdateManager& manager,
                                           std::optional<VerifiedEngineManifest>& found) {
    // If either step throws, `found` is left as the caller passed it, so callers look at the
    // failure first.
    return failureOf([&] {
        engine.recoverIfNeeded();
        found = engine.checkForUpdate(manager);
    });
}

} // namespace

void UpdateController::runStartupCheck() {
    // A closed gate returns before the flag is set, so the check remains due until readiness
    // permits it.
    if (!readiness_.permitsUpdates() || didRunStartupCheck_) return;
    // Spent even without a manager: the check runs at most once per run.
    didRunStartupCheck_ = true;
    if (!engineManager_) return;
    // Copied on the main thread; changing the preference during the check does not affect this
    // run.
    const bool automatic = automaticEngineUpdates_;
    publish(enginePhase_, EnginePhase::checking(), Property::enginePhase);
    runEngineWork(UpdateExecutor::Priority::utility, [manager = *engineManager_, automatic](EngineUpdateService& engine,
                                                                                           const Post& post) {
        std::optional<VerifiedEngineManifest> found;
        if (auto failure = recoverAndCheck(engine, manager, found)) return post(EnginePhase::failed(*failure));
        if (!found) return post(EnginePhase::current());
        if (!automatic) return post(EnginePhase::available(*found));
        post(EnginePhase::downloading(*found));
        // The install goes on whether or not the controller is still there to see it.
        try {
            engine.downloadAndInstall(manager, *found);
            post(EnginePhase::current());
        } catch (const EngineUpdateError& error) {
            // Games or launchers run: the user installs later.
            if (error.kind() == EngineUpdateError::Kind::bottlesRunning) return post(EnginePhase::available(*found));
            post(EnginePhase::failed(error.description()));
        } catch (...) {
            post(EnginePhase::failed(errorText(std::current_exception())));
        }
    });
}

void UpdateController::checkForEngineUpdates() {
    if (!readiness_.permitsUpdates() || !engineManager_) return;
    publish(enginePhase_, EnginePhase::checking(), Property::enginePhase);
    runEngineWork(UpdateExecutor::Priority::utility, [manager = *engineManager_](EngineUpdateService& engine,
                                                                                const Post& post) {
        std::optional<VerifiedEngineManifest> found;
        if (auto failure = recoverAndCheck(engine, manager, found)) return post(EnginePhase::failed(*failure));
        // A check the user asked for never downloads.
        post(found ? EnginePhase::available(*found) : EnginePhase::current());
    });
}

void UpdateController::installAvailableEngine() {
    if (!readiness_.permitsUpdates() || !engineManager_ || enginePhase_.kind != EnginePhase::Kind::available) return;
    // Copied before the next publish replaces the phase that holds it. Leaving the available phase
    // also makes a second call return at the test above.
    const VerifiedEngineManifest manifest = *enginePhase_.manifest;
    publish(enginePhase_, EnginePhase::downloading(manifest), Property::enginePhase);
    runEngineWork(UpdateExecutor::Priority::userInitiated,
                  [manager = *engineManager_, manifest](EngineUpdateService& engine, const Post& post) {
                      auto failure = failureOf([&] { engine.downloadAndInstall(manager, manifest); });
                      post(failure ? EnginePhase::failed(*failure) : EnginePhase::current());
                  });
}

void UpdateController::rollbackEngine() {
    if (!readiness_.permitsUpdates()) return;
    // A rollback has no phase of its own: it shows as checking while it runs, then as current or
    // failed.
    publish(enginePhase_, EnginePhase::checking(), Property::enginePhase);
    runEngineWork(UpdateExecutor::Priority::userInitiated, [](EngineUpdateService& engine, const Post& post) {
        auto failure = failureOf([&] { engine.rollback(); });
        post(failure ? EnginePhase::failed(*failure) : EnginePhase::current());
    });
}

std::string UpdateController::installedEngineDescription() const {
    // Read on the calling thread. With no recorded state the bundled engine is named; version
    // "2.1" with build 40 reads "2.1 · build 40".
    const auto state = engine_->currentState();
    if (!state) return "Bundled compatibility engine";
    return state->active.version + " \u00B7 build " + std::to_string(state->active.build);
}

} // namespace kw

#pragma once

#include "Engine/EngineUpdateManager.hpp"
#include "Platform/UserDefaults.hpp"
#include "Updates/AppUpdateConfiguration.hpp"
#include "Updates/AppUpdateReadiness.hpp"
#include "Updates/AppUpdater.hpp"
#include "Updates/EngineUpdateService.hpp"
#include "Updates/UpdateExecutor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {

namespace platform {
class Bundle;
}

// The one object that controls updates while the application runs: the application's signed
// self-update (through an AppUpdater) and the managed engine's updates (through the engine
// updater), both held back until the shared readiness permits them.
//
// Threads: every member is called on the main thread, and every change is announced there (the
// change handler gets the property that changed, after it changed). Slow work runs on the
// executor's background threads and comes back to the main thread to publish; work still running
// when the controller is destroyed publishes nothing (an engine install already started still
// completes). The application wraps this class in a QObject that turns changes into signals.
class UpdateController {
public:
    // The published properties, for the change handler.
    enum class Property {
        canCheckForAppUpdates,
        appUpdatesConfigured,
        appUpdateStatusDetail,
        appInstallDeferred,
        engineUpdatesConfigured,
        enginePhase,
        canRollbackEngine,
        automaticEngineUpdates,
    };
    using ChangeHandler = std::function<void(Property)>;

    // Where engine updates stand, with the sentence the settings pane shows.
    struct EnginePhase {
        enum class Kind { idle, checking, current, available, downloading, failed };
        Kind kind = Kind::idle;
        std::optional<VerifiedEngineManifest> manifest; // available, downloading
        std::string failure;                            // failed

        static EnginePhase idle() { return {}; }
        static EnginePhase checking() { return {Kind::checking, std::nullopt, {}}; }
        static EnginePhase current() { return {Kind::current, std::nullopt, {}}; }
        static EnginePhase available(VerifiedEngineManifest manifest) { return {Kind::available, std::move(manifest), {}}; }
        static EnginePhase downloading(VerifiedEngineManifest manifest) {
            return {Kind::downloading, std::move(manifest), {}};
        }
        static EnginePhase failed(std::string text) { return {Kind::failed, std::nullopt, std::move(text)}; }

        std::string message() const;
        bool operator==(const EnginePhase&) const = default;
    };

    // What the start-up recovery of the local engine found.
    struct LocalEngineRecovery {
        bool engineBecameReady = false; // not installed before, installed after
        bool setupComplete = false;
        std::optional<std::string> error; // when present, both flags are false
        bool operator==(const LocalEngineRecovery&) const = default;
    };

    struct Dependencies {
        std::shared_ptr<UpdateExecutor> executor;
        std::shared_ptr<EngineUpdateService> engine;
        UserDefaults defaults; // holds the automatic engine update switch
        // Makes the application's updater, unstarted, with this controller as its delegate.
        std::function<std::unique_ptr<AppUpdater>(AppUpdaterDelegate& delegate)> makeAppUpdater;
        bool motionLab = false; // the animation preview: no updates at all
    };

    static constexpr BoolPreferenceKey automaticEngineUpdatesKey{"HalvornAutomaticEngineUpdates"};
    static constexpr char motionLabStatus[] = "Updates are disabled in Zodevu Rez.";
    static constexpr char activeStatus[] = "Automatic signed updates are active.";
    // Shown for a failure that is not one of ours; its own text goes to the log.
    static constexpr char unexpectedFailureText[] = "Something went wrong. Details are in the log.";

    // Reads the bundle's information dictionary: the update settings (checked against the release
    // policy), the engine-update addresses and the build number.
    UpdateController(const platform::Bundle& bundle, Dependencies dependencies);
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    void setChangeHandler(ChangeHandler handler);

    // --- Published state -------------------------------------------------------------------------
    bool canCheckForAppUpdates() const { return canCheckForAppUpdates_; }
    bool appUpdatesConfigured() const { return configuration_.has_value(); }
    const std::string& appUpdateStatusDetail() const { return appUpdateStatusDetail_; }
    bool appInstallDeferred() const { return appInstallDeferred_; }
    bool engineUpdatesConfigured() const { return engineManager_.has_value(); }
    const EnginePhase& enginePhase() const { return enginePhase_; }
    bool canRollbackEngine() const { return canRollbackEngine_; }
    bool automaticEngineUpdates() const { return automaticEngineUpdates_; }
    // Publishes the new value, then stores it.
    void setAutomaticEngineUpdates(bool automatic);

    // The validated settings, when the bundle met the release policy.
    const std::optional<AppUpdateConfiguration>& configuration() const { return configuration_; }
    // The engine updater the controller was configured with, when engine updates are configured.
    const std::optional<EngineUpdateManager>& engineManager() const { return engineManager_; }
    // The application's updater (for its automatic-download preference); null in the motion lab.
    AppUpdater* appUpdater() const { return appUpdater_.get(); }

    // --- Reports from the shell ----------------------------------------------------------------
    // At start, in this order: updateApplicationActivity, recoverLocalEngineState (await its
    // completion), updateSetupState; afterwards each again whenever its values change.
    //
    // Nothing a relaunch would disturb runs (no game, launcher or setup). A held application
    // install runs inside this call once it is safe and updates are permitted.
    void updateApplicationActivity(bool isSafeForRelaunch);
    // Each report starts a new background probe of the installed engine; only the newest report's
    // probe may permit updates.
    void updateSetupState(bool isComplete, bool isInstalling);
    // Runs the start-up recovery once (later calls share it) and calls `completion` on the main
    // thread with its outcome.
    void recoverLocalEngineState(std::function<void(const LocalEngineRecovery&)> completion);

    // --- Actions ---------------------------------------------------------------------------------
    void checkForAppUpdates();
    // Each returns at once and finishes in the background.
    void checkForEngineUpdates();
    void installAvailableEngine();
    void rollbackEngine();
    // "Bundled compatibility engine", or the active engine's version and build.
    std::string installedEngineDescription() const;

private:
    class Delegate;
    struct Anchor;
    struct RecoveryTask;

    void applyReadiness(const AppUpdateReadiness& readiness);
    void refreshAppCheckAvailability();
    void requireUpdateReadiness() const;
    void runStartupCheck();
    bool shouldPostponeRelaunch(std::function<void()> install);
    using Post = std::function<void(EnginePhase)>;
    // Runs `work` in the background with the engine side and a way to publish phases.
    void runEngineWork(UpdateExecutor::Priority priority, std::function<void(EngineUpdateService&, const Post&)> work);
    // From a background task: publishes `phase` on the main thread if the controller still lives.
    static void postPhase(const std::weak_ptr<Anchor>& anchor, UpdateExecutor& executor, EngineUpdateService& engine,
                          EnginePhase phase);
    void publishPhase(EnginePhase phase, bool canRollback);

    template <typename T>
    void publish(T& field, T value, Property property);

    std::shared_ptr<UpdateExecutor> executor_;
    std::shared_ptr<EngineUpdateService> engine_;
    UserDefaults defaults_;
    ChangeHandler onChange_;
    std::shared_ptr<Anchor> anchor_;
    std::unique_ptr<Delegate> delegate_;
    std::unique_ptr<AppUpdater> appUpdater_;

    std::optional<AppUpdateConfiguration> configuration_;
    bool canCheckForAppUpdates_ = false;
    std::string appUpdateStatusDetail_;
    bool appInstallDeferred_ = false;
    EnginePhase enginePhase_;
    bool canRollbackEngine_ = false;
    bool automaticEngineUpdates_ = true;
    std::optional<EngineUpdateManager> engineManager_;
    bool didRunStartupCheck_ = false;
    UpdateInstallGate appInstallGate_;
    AppUpdateReadiness readiness_;
    std::shared_ptr<bool> readinessProbeCancelled_;
    uint64_t readinessGeneration_ = 0;
    std::shared_ptr<RecoveryTask> localRecoveryTask_;
    bool localRecoveryFinished_ = false;
    bool didStartAppUpdater_ = false;
    bool appUpdaterCanCheckForUpdates_ = false;
    bool environmentIsSafeForRelaunch_ = false;
};

} // namespace kw

#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Services/EpicServices.hpp"
#include "Services/GraphicsServices.hpp"
#include "Services/HostServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/OutsideWorld.hpp"
#include "Services/SetupServices.hpp"
#include "Services/WorkspaceServices.hpp"
#include "SteamOperations/SteamLaunchServices.hpp"
#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "State/ActivityLog.hpp"
#include "State/AppStateValues.hpp"
#include "State/ComponentsModel.hpp"
#include "State/EpicModel.hpp"
#include "State/LaunchModel.hpp"
#include "State/LibraryProfiles.hpp"
#include "State/RuntimeFactsModel.hpp"
#include "State/SetupModel.hpp"
#include "State/SteamLibraryModel.hpp"
#include "State/ToolkitModel.hpp"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class UserDefaults;
}

namespace kw::app {

class GameKeyboardLayout;

// The application's model as the screens reach it: it owns one model per road (setup, Steam
// library, launch, toolkit, components, runtime facts, Epic) and the activity log, gives each what
// it needs of the others at construction, keeps the user's per-game overrides, and forwards the
// operations and change signals under the names screens have always used. A view that reads one
// road may take that road's model instead. There is no global accessor.
//
// Every operation is called on the GUI thread and returns at once; slow work runs on the worker
// executor through the injected services and publishes back on the GUI executor, each model
// holding itself weakly (results that arrive after it is gone are dropped). Refusals and failures
// land in the structs as user sentences, never as exceptions.
class AppState : public QObject {
    Q_OBJECT

public:
    // What the start-up reads from the disk, gathered before the window (gatherStartupFacts), so
    // that the initializer itself never waits for the disk.
    struct StartupFacts {
        SystemInfo systemInfo;
        bool setupComplete = false;
        // Asked only when the setup is not complete.
        bool mainSteamUninstalled = false;
        // The shipped catalog's profiles of the games the start-up corrections look at.
        std::map<int64_t, std::optional<CompatProfile>> bundledProfiles;
    };

    // Everything the model reaches outside itself. real() is the core and this desktop.
    struct Services {
        std::shared_ptr<LaunchServices> launch;
        std::shared_ptr<SetupServices> setup;
        std::shared_ptr<GraphicsServices> graphics;
        std::shared_ptr<EpicServices> epic;
        std::shared_ptr<HostServices> host;
        std::shared_ptr<WorkspaceServices> workspace;
        // The application's defaults domain (overrides, markers, "engineOverride"); the
        // application's is backed by its in-memory preferences store.
        std::shared_ptr<UserDefaults> defaults;
        // Automatic profiles of installed games, kept for the process.
        std::shared_ptr<DiscoveredProfileCache> profileCache;
        // The core behind the Steam game launch and the client start: the real core hands the
        // clients' sign-in helpers to the program's watches (real()), a fake answers itself.
        std::shared_ptr<SteamLaunchServices> steamLaunch;
        // Gathered before the window; when absent the initializer asks the services itself.
        std::optional<StartupFacts> startupFacts;
        // The addresses and roots the core's installers reach (the launcher services take them too).
        OutsideWorld world;
        // The core and this desktop, keeping preferences in `defaults`, reaching `world`; the Steam
        // clients it starts leave their sign-in helpers to `signInHelpers`, which must outlive
        // every copy of these services (main() makes it first).
        static Services real(std::shared_ptr<UserDefaults> defaults, SignInHelperWatches& signInHelpers,
                             OutsideWorld world = {});
    };

    // Asks the services what the start-up needs from the disk. Blocking; any thread (main()
    // calls it before the window).
    static StartupFacts gatherStartupFacts(const Services& services);

    // The fixed timings, each its road's own, read here by tests and the quit (nothing changes them).
    static constexpr double stageClearSeconds = LaunchModel::stageClearSeconds;
    static constexpr double pollIntervalSeconds = SteamLibraryModel::pollIntervalSeconds;
    static constexpr int installWaitChecks = SteamLibraryModel::installWaitChecks;
    static constexpr double steamGracefulTimeout = SteamLibraryModel::steamGracefulTimeout;
    static constexpr double steamRespawnWatch = SteamLibraryModel::steamRespawnWatch;
    static constexpr size_t activityLogLimit = ActivityLog::limit;

    // Runs the start-up (engine preference, host facts, overrides, phase, the override
    // corrections) and posts the background refreshes and the first status poll; arms the
    // 5-second poll timer. `keyboard` is the process's one layout switcher.
    AppState(Services services, Executor& gui, Executor& worker, GameKeyboardLayout& keyboard,
             QObject* parent = nullptr);
    ~AppState() override;

    // --- The roads' models -------------------------------------------------------------------
    SetupModel& setupModel() { return *setup_; }
    SteamLibraryModel& steamLibraryModel() { return *steam_; }
    LaunchModel& launchModel() { return *launch_; }
    ToolkitModel& toolkitModel() { return *toolkit_; }
    ComponentsModel& componentsModel() { return *components_; }
    RuntimeFactsModel& runtimeFactsModel() { return *runtimeFacts_; }
    EpicModel& epicModel() { return *epic_; }
    ActivityLog& activityLogModel() { return *log_; }

    // --- Published state ---------------------------------------------------------------------
    const SetupState& setup() const { return setup_->state(); }
    const SteamState& steam() const { return steam_->state(); }
    const LaunchState& launch() const { return launch_->state(); }
    const ToolkitState& toolkit() const { return toolkit_->state(); }
    const ComponentsState& components() const { return components_->state(); }
    const RuntimeFacts& runtimeFacts() const { return runtimeFacts_->facts(); }
    const EpicState& epic() const { return epic_->state(); }
    // At most 400 trimmed, non-empty lines, oldest first.
    const std::vector<std::string>& activityLog() const { return log_->lines(); }
    // App ID to the user's override; never holds an empty override.
    const std::map<int64_t, CompatibilityUserOverride>& compatibilityOverrides() const { return overrides_; }

    // Plain fields screens read alongside the stage text.
    std::optional<int64_t> lastGameAppID() const { return launch_->lastGameAppID(); }
    bool lastLaunchWasEpic() const { return launch_->lastLaunchWasEpic(); }

    // --- Screens' own writes -----------------------------------------------------------------
    // The onboarding flow's next button and the root view's start-up.
    void setPhase(AppPhase phase) { setup_->setPhase(phase); }
    void setSetupFinished(bool finished) { setup_->setSetupFinished(finished); }
    // The launcher screens' removal flow.
    void setRemovingLauncher(bool removing) { launch_->setRemovingLauncher(removing); }
    // The main window and the unified library dismiss the error.
    void clearLaunchError() { launch_->clearLaunchError(); }
    // The root view's sheet presentation.
    void setShowEpicConnection(bool shown) { epic_->setShowEpicConnection(shown); }

    // --- Steam game launch -------------------------------------------------------------------
    void launchGame(int64_t appID) { launch_->launchGame(appID); }
    // --- Steam client ------------------------------------------------------------------------
    void launchSteam() { launch_->launchSteam(); }
    // The application is quitting: the running setup, Steam starts and launches stop waiting, and
    // no new Steam start or launch begins.
    void cancelForQuit() {
        setup_->cancelForQuit();
        launch_->cancelForQuit();
    }
    void stopSteam() { steam_->stopSteam(); }
    void pollSteamNow() { steam_->pollSteamNow(); }
    void requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done) {
        steam_->requestSteamInstallation(appID, std::move(done));
    }
    void beginSteamReinstallation() { setup_->beginSteamReinstallation(); }
    void returnFromSteamSetup() { setup_->returnFromSteamSetup(); }
    // No id: the main Steam environment was removed.
    void didUninstallLauncher(const std::optional<std::string>& id);
    // --- Setup -------------------------------------------------------------------------------
    void runSetup() { setup_->runSetup(); }
    void resetSetup(bool deleteBottle) { setup_->resetSetup(deleteBottle); }
    void installRosetta() { setup_->installRosetta(); }
    void refreshSystemInfo() { setup_->refreshSystemInfo(); }
    // --- Refreshes ---------------------------------------------------------------------------
    void refreshRuntimeInfo() { runtimeFacts_->refreshRuntimeInfo(); }
    void refreshGPTK() { toolkit_->refreshGPTK(); }
    void importGPTK(const std::filesystem::path& dmg, std::chrono::system_clock::time_point licenseAcceptedAt) {
        toolkit_->importGPTK(dmg, licenseAcceptedAt);
    }
    void removeGPTK() { toolkit_->removeGPTK(); }
    GraphicsComponentStatus graphicsComponentStatus(GraphicsComponentID id) const {
        return components_->graphicsComponentStatus(id);
    }
    void refreshGraphicsComponentStatuses() { components_->refreshGraphicsComponentStatuses(); }
    void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids) {
        components_->installGraphicsComponents(ids);
    }
    // --- Epic --------------------------------------------------------------------------------
    void beginEpicConnection() { epic_->beginEpicConnection(); }
    void dismissEpicConnection() { epic_->dismissEpicConnection(); }
    void connectEpic(const std::string& authorizationCode) { epic_->connectEpic(authorizationCode); }
    void refreshEpicNativeState(bool forceLibraryRefresh) { epic_->refreshEpicNativeState(forceLibraryRefresh); }
    void installEpic() { epic_->installEpic(); }
    void launchEpic() { epic_->launchEpic(); }
    // --- Overrides ---------------------------------------------------------------------------
    CompatibilityUserOverride compatibilityOverride(int64_t appID) const;
    void setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID);
    // --- Logs --------------------------------------------------------------------------------
    // A line handler for core callbacks, callable from any thread; lines keep their order, each
    // lands in the activity log and may replace the launch stage. Holds the log weakly.
    std::function<void(const std::string&)> logSink() { return log_->sink(); }
    void appendLog(const std::string& line) { log_->append(line); }
    // Opens the support folder's Logs folder (created first when possible).
    void showLogsFolder();
    // Quit: stops the workspace's launchers, Steam and the Epic launcher; blocks the calling
    // (background) thread for as long as that takes; swallows every failure.
    static void shutdownLaunchersBlocking(const Services& services);

    // The stage text of one output line, or none (first matching row wins).
    static std::optional<std::string> stage(const std::string& line) { return ActivityLog::stage(line); }
    // A file's size in bytes; 0 when it is missing or unreadable.
    static uint64_t fileSize(const std::filesystem::path& file);
    // The main bottle: "main" under the support folder's Bottles.
    static Bottle mainBottle() { return kw::app::mainBottle(); }

    const Services& services() const { return services_; }
    // The executors the state hops between, for sheets whose models run work of their own.
    Executor& guiExecutor() const { return gui_; }
    Executor& workerExecutor() const { return worker_; }

Q_SIGNALS:
    // Each road's change signal, forwarded, and the overrides' own.
    void setupChanged();
    void steamChanged();
    void launchChanged();
    void toolkitChanged();
    void componentsChanged();
    void runtimeFactsChanged();
    void epicChanged();
    void logChanged();
    void overridesChanged();
    // A reset was refused (every time, also with the sentence already in `setup().setupError`).
    void resetRefused();

private:
    // Makes the roads and wires them to each other and to this object's signals.
    void makeRoads(EngineOverride engineOverride, SetupState setup);
    void assignOverrides(std::map<int64_t, CompatibilityUserOverride> overrides);

    Services services_;
    Executor& gui_;
    Executor& worker_;
    GameKeyboardLayout& keyboard_;

    std::map<int64_t, CompatibilityUserOverride> overrides_;

    // The roads, in the order they are made: each takes references to the ones before it, and
    // reaches a later one only through a callback its owner gives it here.
    std::unique_ptr<ActivityLog> log_;
    std::unique_ptr<LaunchModel> launch_;
    std::unique_ptr<SteamLibraryModel> steam_;
    std::unique_ptr<EpicModel> epic_;
    std::unique_ptr<RuntimeFactsModel> runtimeFacts_;
    std::unique_ptr<SetupModel> setup_;
    std::unique_ptr<ToolkitModel> toolkit_;
    std::unique_ptr<ComponentsModel> components_;
};

}  // namespace kw::app

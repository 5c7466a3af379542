#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Services/EpicServices.hpp"
#include "Services/GraphicsServices.hpp"
#include "Services/HostServices.hpp"
#include "Services/LaunchServices.hpp"
#include "Services/SetupServices.hpp"
#include "Services/WorkspaceServices.hpp"
#include "SteamOperations/SteamLaunchServices.hpp"
#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "State/AppStateValues.hpp"
#include "State/LibraryProfiles.hpp"

#include <QObject>
#include <QPointer>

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
class SteamLaunchPort;
struct SteamLaunchOutcome;
}

namespace kw::app {

class GameKeyboardLayout;
class LogSink;

// The application's model: one object on the GUI thread that every screen reads and calls.
// Its published state is the value structs of AppStateValues.hpp, each with one change signal;
// views take the AppState in their constructor (there is no global accessor).
//
// Every operation is called on the GUI thread and returns at once; slow work runs on the worker
// executor through the injected services and publishes back on the GUI executor, holding this
// object weakly (results that arrive after it is gone are dropped). Refusals and failures land
// in the structs as user sentences, never as exceptions.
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
        // The core behind the Steam game launch and the client start (the real core unless replaced).
        std::shared_ptr<SteamLaunchServices> steamLaunch = std::make_shared<SteamLaunchServices>();
        // Gathered before the window; when absent the initializer asks the services itself.
        std::optional<StartupFacts> startupFacts;
        // The core and this desktop, keeping preferences in `defaults`.
        static Services real(std::shared_ptr<UserDefaults> defaults);
    };

    // Asks the services what the start-up needs from the disk. Blocking; any thread (main()
    // calls it before the window).
    static StartupFacts gatherStartupFacts(const Services& services);

    // The fixed timings, in one place (tests read them; nothing changes them).
    static constexpr double stageClearSeconds = 150;
    static constexpr double pollIntervalSeconds = 5;
    static constexpr int installWaitChecks = 90;
    static constexpr double steamGracefulTimeout = 20;
    static constexpr double steamRespawnWatch = 8;
    static constexpr size_t activityLogLimit = 400;

    // Runs the start-up (engine preference, host facts, overrides, phase, the override
    // corrections) and posts the background refreshes and the first status poll; arms the
    // 5-second poll timer. `keyboard` is the process's one layout switcher.
    AppState(Services services, Executor& gui, Executor& worker, GameKeyboardLayout& keyboard,
             QObject* parent = nullptr);
    ~AppState() override;

    // --- Published state ---------------------------------------------------------------------
    const SetupState& setup() const { return setup_; }
    const SteamState& steam() const { return steam_; }
    const LaunchState& launch() const { return launch_; }
    const ToolkitState& toolkit() const { return toolkit_; }
    const ComponentsState& components() const { return components_; }
    const RuntimeFacts& runtimeFacts() const { return runtimeFacts_; }
    const EpicState& epic() const { return epic_; }
    // At most 400 trimmed, non-empty lines, oldest first.
    const std::vector<std::string>& activityLog() const { return activityLog_; }
    // App ID to the user's override; never holds an empty override.
    const std::map<int64_t, CompatibilityUserOverride>& compatibilityOverrides() const { return overrides_; }

    // Plain fields screens read alongside the stage text.
    std::optional<int64_t> lastGameAppID() const { return lastGameAppID_; }
    bool lastLaunchWasEpic() const { return lastLaunchWasEpic_; }

    // --- Screens' own writes -----------------------------------------------------------------
    // The onboarding flow's next button and the root view's start-up.
    void setPhase(AppPhase phase);
    void setSetupFinished(bool finished);
    // The launcher screens' removal flow.
    void setRemovingLauncher(bool removing);
    // The main window and the unified library dismiss the error.
    void clearLaunchError();
    // The root view's sheet presentation.
    void setShowEpicConnection(bool shown);

    // --- Steam game launch -------------------------------------------------------------------
    void launchGame(int64_t appID);
    // --- Steam client ------------------------------------------------------------------------
    void launchSteam();
    void stopSteam();
    void pollSteamNow();
    // Makes sure the client runs, then hands it "steam://install/<id>". `done` gets the error
    // sentence, or none once the hand-off started. Waits at most 90 one-second checks for a
    // starting client.
    void requestSteamInstallation(int64_t appID, std::function<void(std::optional<std::string>)> done);
    void beginSteamReinstallation();
    void returnFromSteamSetup();
    // No id: the main Steam environment was removed.
    void didUninstallLauncher(const std::optional<std::string>& id);
    // --- Setup -------------------------------------------------------------------------------
    void runSetup();
    void resetSetup(bool deleteBottle);
    void installRosetta();
    // --- Refreshes ---------------------------------------------------------------------------
    void refreshRuntimeInfo();
    void refreshGPTK();
    void importGPTK(const std::filesystem::path& dmg, std::chrono::system_clock::time_point licenseAcceptedAt);
    void removeGPTK();
    GraphicsComponentStatus graphicsComponentStatus(GraphicsComponentID id) const;
    void refreshGraphicsComponentStatuses();
    void installGraphicsComponents(const std::vector<GraphicsComponentID>& ids);
    // --- Epic --------------------------------------------------------------------------------
    void beginEpicConnection();
    void dismissEpicConnection();
    void connectEpic(const std::string& authorizationCode);
    void refreshEpicNativeState(bool forceLibraryRefresh);
    void installEpic();
    void launchEpic();
    // --- Overrides ---------------------------------------------------------------------------
    CompatibilityUserOverride compatibilityOverride(int64_t appID) const;
    void setCompatibilityOverride(const CompatibilityUserOverride& userOverride, int64_t appID);
    // --- Logs --------------------------------------------------------------------------------
    // A line handler for core callbacks, callable from any thread; lines keep their order, each
    // lands in the activity log and may replace the launch stage. Holds this object weakly.
    std::function<void(const std::string&)> logSink();
    void appendLog(const std::string& line);
    // Opens the support folder's Logs folder (created first when possible).
    void showLogsFolder();
    // Quit: stops the workspace's launchers, Steam and the Epic launcher; blocks the calling
    // (background) thread for as long as that takes; swallows every failure.
    static void shutdownLaunchersBlocking(const Services& services);

    // The stage text of one output line, or none (first matching row wins).
    static std::optional<std::string> stage(const std::string& line);
    // A file's size in bytes; 0 when it is missing or unreadable.
    static uint64_t fileSize(const std::filesystem::path& file);
    // The main bottle: "main" under the support folder's Bottles.
    static Bottle mainBottle();

    Executor& guiExecutor() const { return gui_; }
    Executor& workerExecutor() const { return worker_; }
    const Services& services() const { return services_; }

Q_SIGNALS:
    void setupChanged();
    void steamChanged();
    void launchChanged();
    void toolkitChanged();
    void componentsChanged();
    void runtimeFactsChanged();
    void epicChanged();
    void logChanged();
    void overridesChanged();

private:
    friend class LogSink;

    template <class Value, class Mutation>
    void publish(Value& field, void (AppState::*signal)(), Mutation&& mutate);
    void updateSetup(const std::function<void(SetupState&)>& mutate) { publish(setup_, &AppState::setupChanged, mutate); }
    void updateSteam(const std::function<void(SteamState&)>& mutate) { publish(steam_, &AppState::steamChanged, mutate); }
    void updateLaunch(const std::function<void(LaunchState&)>& mutate) {
        publish(launch_, &AppState::launchChanged, mutate);
    }
    void updateToolkit(const std::function<void(ToolkitState&)>& mutate);
    void updateComponents(const std::function<void(ComponentsState&)>& mutate) {
        publish(components_, &AppState::componentsChanged, mutate);
    }
    void updateRuntimeFacts(const std::function<void(RuntimeFacts&)>& mutate) {
        publish(runtimeFacts_, &AppState::runtimeFactsChanged, mutate);
    }
    void updateEpic(const std::function<void(EpicState&)>& mutate) { publish(epic_, &AppState::epicChanged, mutate); }

    // Posts `work` to the worker as it is (the Steam client start; every other hop is async()).
    QPointer<AppState> self() { return QPointer<AppState>(this); }

    void startSteamPolling();
    void armPollTimer();
    void scheduleStageClear(double seconds);
    void newStageToken();
    // The port of one Steam game launch or client start; the two steps publish its acceptance and
    // its outcome on the GUI thread.
    std::shared_ptr<SteamLaunchPort> makeSteamLaunchPort(
        std::function<void(AppState&)> onAccepted, std::function<void(AppState&, const SteamLaunchOutcome&)> onFinished);
    // A request ignored or refused before it began gives the launch flag back (with the refusal's sentence).
    void endRefusedSteamRequest(const SteamLaunchOutcome& outcome);
    void appendLines(const std::vector<std::string>& lines);
    void assignOverrides(std::map<int64_t, CompatibilityUserOverride> overrides);
    void waitForSteamStart(int remaining, int64_t appID, std::string address,
                           std::function<void(std::optional<std::string>)> done);
    void handOffInstall(std::string address, std::function<void(std::optional<std::string>)> done);
    void runComponentBatch(std::vector<GraphicsComponentID> ids, size_t index);
    // The guard and first state of an Epic install (or start); false when refused.
    bool beginEpicOperation(bool installing);
    // Starts the Epic launcher on the worker in the runtime and bottle `prepare` gives there, and
    // publishes the outcome.
    void startEpicLauncher(std::function<std::pair<WineRuntime, Bottle>()> prepare);
    void publishEpicFailure(const std::string& message);

    Services services_;
    Executor& gui_;
    Executor& worker_;
    GameKeyboardLayout& keyboard_;
    std::shared_ptr<LogSink> logSinkState_;

    SetupState setup_;
    SteamState steam_;
    LaunchState launch_;
    ToolkitState toolkit_;
    ComponentsState components_;
    RuntimeFacts runtimeFacts_;
    EpicState epic_;
    std::vector<std::string> activityLog_;
    std::map<int64_t, CompatibilityUserOverride> overrides_;

    std::optional<int64_t> lastGameAppID_;
    bool lastLaunchWasEpic_ = false;
    std::string stageToken_;
    bool componentBatchRunning_ = false;
    // A reset's removal runs: the setup and the launches that would use the bottle wait for it.
    bool resetRunning_ = false;

    // --- Hops (Concurrency/Async.hpp) --------------------------------------------------------
    Executors hop() const { return {gui_, worker_}; }
    // The kinds of request whose late answers are dropped. The Steam status poll (an uninstall of
    // the main Steam environment invalidates it); the runtime refresh (its Steam library part also
    // stands only while no poll started after it); the toolkit check; the component statuses (an
    // installed component drops the checks out before it); the Epic account refresh (a connection
    // drops the refreshes out before it).
    RequestKind steamPolls_;
    RequestKind runtimeRefreshes_;
    RequestKind toolkitChecks_;
    RequestKind componentChecks_;
    RequestKind epicAccountReads_;
    RequestKind setupCompletionChecks_;
    // The toolkit's removal runs on the worker: an import waits for it, as it waits for an import.
    bool removingGPTK_ = false;
    // The last Steam poll failed (its reason is logged once per run of failures).
    bool steamPollFailing_ = false;
};

}  // namespace kw::app

namespace kw::app {

template <class Value, class Mutation>
void AppState::publish(Value& field, void (AppState::*signal)(), Mutation&& mutate) {
    Value changed = field;
    mutate(changed);
    if (changed == field) return;
    field = std::move(changed);
    Q_EMIT(this->*signal)();
}

}  // namespace kw::app

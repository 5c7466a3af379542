#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamGameProcessLog.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Steam/SteamLibrary.hpp"
#include "Values/Bottle.hpp"
#include "Values/LauncherHelperState.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw::app {

// What the application's Steam side needs of the core: the Steam client and its files in the
// main bottle, runtimes and their binding, the game launch's planning and start. Every call
// blocks and may run on any thread; errors are the core's, thrown unchanged. The real form
// (CoreLaunchServices) calls the core; tests hand in a recording fake so every path runs
// without Wine.
class LaunchServices {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using Environment = std::map<std::string, std::string>;

    // A launcher recipe's outcome as the launch needs it: only "deferred" changes what it says;
    // the helper's state after the recipe goes into the launch receipt.
    struct RecipeAction {
        enum Kind { deferred, installed, migrated, alreadyPrepared };
        Kind kind = deferred;
        LauncherHelperState helper{};

        RecipeAction(Kind kind, LauncherHelperState helper = {}) : kind(kind), helper(std::move(helper)) {}
        bool operator==(Kind other) const { return kind == other; }
        bool operator==(const RecipeAction&) const = default;
    };

    // One Steam client start: SteamLauncher's request plus the launch plan of the client graphics
    // plan that mainSteamClientPlan answered for the same runtime and bottle (none: no saved choice).
    struct ClientStart {
        SteamLauncher::ClientLaunch launch;
        std::optional<LaunchPlan> clientGraphicsPlan;
    };

    virtual ~LaunchServices() = default;

    // --- Runtimes and the bottle store --------------------------------------------------------
    virtual std::optional<WineRuntime> locateRuntime() = 0;
    virtual std::vector<WineRuntime> runtimeCandidates() = 0;
    // Through a BottleManager made on `managerRuntime`.
    virtual std::optional<WineRuntime> recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) = 0;
    virtual WineRuntime resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) = 0;
    virtual void bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime, const Bottle& bottle) = 0;
    virtual WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                                      const std::vector<WineRuntime>& candidates) = 0;
    virtual std::string runtimeVersion(const WineRuntime& runtime) = 0;
    // The complete environment of a plain Wine process (automatic synchronisation) of the bottle.
    virtual Environment automaticWineEnvironment(const WineRuntime& runtime, const Bottle& bottle) = 0;
    virtual bool applyMouseCapture(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) = 0;

    // --- Steam's files and processes ---------------------------------------------------------
    virtual bool isSteamInstalled(const Bottle& bottle) = 0;
    virtual bool isSteamBootstrapped(const Bottle& bottle) = 0;
    virtual bool isSteamLoggedIn(const Bottle& bottle) = 0;
    virtual bool isClientRunning(const Bottle& bottle) = 0;
    virtual bool bottleHasWineActivity(const Bottle& bottle) = 0;
    virtual std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle& bottle) = 0;
    virtual std::optional<std::filesystem::path> gameRoot(int64_t appID, const Bottle& bottle) = 0;
    // The install folder of every installed game, from one scan of the libraries (gameRoot reads
    // them all for one game; a library of n games must not cost n scans).
    virtual std::map<int64_t, std::filesystem::path> gameRoots(const Bottle& bottle) = 0;
    virtual bool diagnosticNoKill() = 0;

    // --- Profiles --------------------------------------------------------------------------
    virtual std::optional<CompatProfile> findProfile(int64_t appID) = 0;
    virtual std::vector<CompatProfile> allProfiles() = 0;
    virtual bool gptkImported() = 0;
    // UniversalCompat's automatic profile with the rules found in the install folder (none: no scan).
    virtual CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                           const std::optional<std::filesystem::path>& installRoot,
                                           bool gptkImported) = 0;

    // --- Client control ----------------------------------------------------------------------
    // The launch plan of the saved Steam client graphics choice; none without a saved record.
    virtual std::optional<LaunchPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle) = 0;
    virtual WineRuntime prepareMainSteamVariant(const WineRuntime& runtime, const Bottle& bottle,
                                                const std::optional<LaunchPlan>& plan,
                                                const std::function<bool()>& isCancelled,
                                                const LineHandler& onProgress) = 0;
    virtual void launchClient(const ClientStart& start) = 0;
    virtual bool shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout,
                               double respawnWatch, const LineHandler& onLine) = 0;
    virtual void hardKillBottle(const Bottle& bottle, const LineHandler& onLine) = 0;
    // "steam://install/<id>"; throws LauncherWorkspaceError for an id below 1.
    virtual std::string steamInstallAddress(int64_t appID) = 0;
    // Starts steam.exe with the address in the bottle (no wait; log "steam-install-request").
    virtual void spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle, const std::string& address) = 0;

    // --- Game launch planning ----------------------------------------------------------------
    virtual std::optional<GraphicsStack> mainSteamOverride() = 0;
    // The resolver's plan with the saved Steam client choice applied.
    virtual LaunchPlan resolvePlan(const CompatProfile& profile, const CompatibilityUserOverride& userOverride) = 0;
    virtual void validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle) = 0;
    virtual void validateD3DMetalSelection(const LaunchPlan& plan, const Bottle& bottle) = 0;
    virtual std::optional<std::string> executionBlocker(const LaunchPlan& plan, const WineRuntime& runtime) = 0;
    virtual GraphicsExecutableRoutingPlan deriveRoutes(const LaunchPlan& plan, GraphicsStack nativeStack,
                                                       const std::optional<std::string>& clientExecutable) = 0;
    virtual std::vector<std::string> loaderRouteExecutables(const LaunchPlan& plan,
                                                            const GraphicsExecutableRoutingPlan& routing,
                                                            const std::optional<std::string>& clientExecutable) = 0;
    virtual GraphicsStackSessionPlan resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                        const std::vector<std::string>& routeExecutables,
                                                        const std::vector<LaunchRolePlan>& roles) = 0;
    virtual std::vector<RecipeAction> prepareLauncherRecipes(const CompatProfile& profile, const Bottle& bottle,
                                                             const LineHandler& onLine) = 0;
    // The written receipt's location (none: no receipt was written).
    virtual std::optional<std::filesystem::path> writeLaunchReceipt(const CompatProfile& profile, const LaunchPlan& plan,
                                                                    const WineRuntime& runtime,
                                                                    const std::vector<RecipeAction>& preparations) = 0;
    virtual std::optional<std::string> dependencyBlocker(const LaunchPlan& plan, const Bottle& bottle) = 0;

    // --- Engine session and start ------------------------------------------------------------
    virtual void validateBackendAvailable(const std::string& backend, const std::string& title,
                                          const WineRuntime& runtime) = 0;
    virtual WineRuntime ensureEngine(const EngineSwitcher::EngineSessionRequest& request) = 0;
    virtual void validateSplitRuntime(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                      const std::string& title) = 0;
    virtual void launchGame(const SteamLauncher::GameLaunch& launch) = 0;
    // Steam's game-process log folded from `offset`; throws when the file cannot be read.
    virtual SteamGameProcessSnapshot readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                        int64_t appID) = 0;
};

// The real services: the core, on the support root KWPaths::appSupport().
class CoreLaunchServices : public LaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override;
    std::vector<WineRuntime> runtimeCandidates() override;
    std::optional<WineRuntime> recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) override;
    WineRuntime resolvedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle) override;
    void bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime, const Bottle& bottle) override;
    WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                              const std::vector<WineRuntime>& candidates) override;
    std::string runtimeVersion(const WineRuntime& runtime) override;
    Environment automaticWineEnvironment(const WineRuntime& runtime, const Bottle& bottle) override;
    bool applyMouseCapture(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log) override;
    bool isSteamInstalled(const Bottle& bottle) override;
    bool isSteamBootstrapped(const Bottle& bottle) override;
    bool isSteamLoggedIn(const Bottle& bottle) override;
    bool isClientRunning(const Bottle& bottle) override;
    bool bottleHasWineActivity(const Bottle& bottle) override;
    std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle& bottle) override;
    std::optional<std::filesystem::path> gameRoot(int64_t appID, const Bottle& bottle) override;
    std::map<int64_t, std::filesystem::path> gameRoots(const Bottle& bottle) override;
    bool diagnosticNoKill() override;
    std::optional<CompatProfile> findProfile(int64_t appID) override;
    std::vector<CompatProfile> allProfiles() override;
    bool gptkImported() override;
    CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                   const std::optional<std::filesystem::path>& installRoot, bool gptkImported) override;
    std::optional<LaunchPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle) override;
    WineRuntime prepareMainSteamVariant(const WineRuntime& runtime, const Bottle& bottle,
                                        const std::optional<LaunchPlan>& plan, const std::function<bool()>& isCancelled,
                                        const LineHandler& onProgress) override;
    void launchClient(const ClientStart& start) override;
    bool shutdownSteam(const WineRuntime& runtime, const Bottle& bottle, double gracefulTimeout, double respawnWatch,
                       const LineHandler& onLine) override;
    void hardKillBottle(const Bottle& bottle, const LineHandler& onLine) override;
    std::string steamInstallAddress(int64_t appID) override;
    void spawnInstallRequest(const WineRuntime& runtime, const Bottle& bottle, const std::string& address) override;
    std::optional<GraphicsStack> mainSteamOverride() override;
    LaunchPlan resolvePlan(const CompatProfile& profile, const CompatibilityUserOverride& userOverride) override;
    void validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle) override;
    void validateD3DMetalSelection(const LaunchPlan& plan, const Bottle& bottle) override;
    std::optional<std::string> executionBlocker(const LaunchPlan& plan, const WineRuntime& runtime) override;
    GraphicsExecutableRoutingPlan deriveRoutes(const LaunchPlan& plan, GraphicsStack nativeStack,
                                               const std::optional<std::string>& clientExecutable) override;
    std::vector<std::string> loaderRouteExecutables(const LaunchPlan& plan, const GraphicsExecutableRoutingPlan& routing,
                                                    const std::optional<std::string>& clientExecutable) override;
    GraphicsStackSessionPlan resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                const std::vector<std::string>& routeExecutables,
                                                const std::vector<LaunchRolePlan>& roles) override;
    std::vector<RecipeAction> prepareLauncherRecipes(const CompatProfile& profile, const Bottle& bottle,
                                                     const LineHandler& onLine) override;
    std::optional<std::filesystem::path> writeLaunchReceipt(const CompatProfile& profile, const LaunchPlan& plan,
                                                            const WineRuntime& runtime,
                                                            const std::vector<RecipeAction>& preparations) override;
    std::optional<std::string> dependencyBlocker(const LaunchPlan& plan, const Bottle& bottle) override;
    void validateBackendAvailable(const std::string& backend, const std::string& title,
                                  const WineRuntime& runtime) override;
    WineRuntime ensureEngine(const EngineSwitcher::EngineSessionRequest& request) override;
    void validateSplitRuntime(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                              const std::string& title) override;
    void launchGame(const SteamLauncher::GameLaunch& launch) override;
    SteamGameProcessSnapshot readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                int64_t appID) override;
};

}  // namespace kw::app

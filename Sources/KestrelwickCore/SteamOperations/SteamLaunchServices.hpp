#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SignInHelperWatches.hpp"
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

namespace kw {

// What the Steam game launch and the Steam client start need of the core below them, as one
// narrow interface. Every member has the real behaviour as its default (the core on the support
// root KWPaths::appSupport()); tests override members with recording fakes so every path of the
// launch runs without Wine. Every call blocks; errors are the core's, thrown unchanged. A Steam
// client started here leaves its sign-in helper to the program's watches, given at construction,
// which outlive these services.
class SteamLaunchServices {
public:
    // `clientStartSeconds`: how long a client that ensureEngine or launchGame starts may take to
    // become interactive and to sign in; none: their own bounds.
    explicit SteamLaunchServices(SignInHelperWatches& signInHelpers,
                                 std::optional<double> clientStartSeconds = std::nullopt)
        : signInHelpers_(signInHelpers), clientStartSeconds_(clientStartSeconds) {}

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

    virtual ~SteamLaunchServices() = default;

    // --- Steam's files and processes ---------------------------------------------------------
    virtual bool isSteamInstalled(const Bottle& bottle);
    virtual bool isClientRunning(const Bottle& bottle);
    virtual bool diagnosticNoKill();
    virtual std::vector<SteamLibrary::InstalledGame> installedGames(const Bottle& bottle);
    virtual std::optional<std::filesystem::path> gameRoot(int64_t appID, const Bottle& bottle);

    // --- Runtimes and the bottle store --------------------------------------------------------
    virtual std::optional<WineRuntime> locateRuntime();
    virtual std::vector<WineRuntime> runtimeCandidates();
    // Through a BottleManager made on `managerRuntime`.
    virtual std::optional<WineRuntime> recordedRuntime(const WineRuntime& managerRuntime, const Bottle& bottle);
    virtual void bindRuntime(const WineRuntime& managerRuntime, const WineRuntime& runtime, const Bottle& bottle);
    virtual WineRuntime selectRuntime(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                                      const std::vector<WineRuntime>& candidates);
    virtual bool applyMouseCapture(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& log);

    // --- Profiles --------------------------------------------------------------------------
    virtual std::optional<CompatProfile> findProfile(int64_t appID);
    virtual bool gptkImported();
    // UniversalCompat's automatic profile with the rules found in the install folder (none: no scan).
    virtual CompatProfile automaticProfile(int64_t appID, const std::string& title,
                                           const std::optional<std::filesystem::path>& installRoot,
                                           bool gptkImported);

    // --- Client control ----------------------------------------------------------------------
    // The launch plan of the saved Steam client graphics choice; none without a saved record.
    virtual std::optional<LaunchPlan> mainSteamClientPlan(const WineRuntime& runtime, const Bottle& bottle);
    virtual WineRuntime prepareMainSteamVariant(const WineRuntime& runtime, const Bottle& bottle,
                                                const std::optional<LaunchPlan>& plan,
                                                const std::function<bool()>& isCancelled,
                                                const LineHandler& onProgress);
    virtual void launchClient(const ClientStart& start);

    // --- Game launch planning ----------------------------------------------------------------
    virtual std::optional<GraphicsStack> mainSteamOverride();
    // The resolver's plan with the saved Steam client choice applied.
    virtual LaunchPlan resolvePlan(const CompatProfile& profile, const CompatibilityUserOverride& userOverride);
    virtual void validateMainSteamOverride(const WineRuntime& runtime, const Bottle& bottle);
    // The plan's Apple D3DMetal roles, and the game's stack against the architecture of the
    // executable its game role names (a 32-bit game on a stack without a 32-bit half is refused).
    virtual void validateD3DMetalSelection(const LaunchPlan& plan, const Bottle& bottle);
    virtual std::optional<std::string> executionBlocker(const LaunchPlan& plan, const WineRuntime& runtime);
    virtual GraphicsExecutableRoutingPlan deriveRoutes(const LaunchPlan& plan, GraphicsStack nativeStack,
                                                       const std::optional<std::string>& clientExecutable);
    virtual std::vector<std::string> loaderRouteExecutables(const LaunchPlan& plan,
                                                            const GraphicsExecutableRoutingPlan& routing,
                                                            const std::optional<std::string>& clientExecutable);
    virtual GraphicsStackSessionPlan resolveSessionPlan(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                        const std::vector<std::string>& routeExecutables,
                                                        const std::vector<LaunchRolePlan>& roles);
    virtual std::vector<RecipeAction> prepareLauncherRecipes(const CompatProfile& profile, const Bottle& bottle,
                                                             const LineHandler& onLine);
    // The written receipt's location (none: no receipt was written).
    virtual std::optional<std::filesystem::path> writeLaunchReceipt(const CompatProfile& profile,
                                                                    const LaunchPlan& plan, const WineRuntime& runtime,
                                                                    const std::vector<RecipeAction>& preparations);
    virtual std::optional<std::string> dependencyBlocker(const LaunchPlan& plan, const Bottle& bottle);

    // --- Engine session, start and the game's watch ------------------------------------------
    virtual void validateBackendAvailable(const std::string& backend, const std::string& title,
                                          const WineRuntime& runtime);
    virtual WineRuntime ensureEngine(const EngineSwitcher::EngineSessionRequest& request);
    virtual void validateSplitRuntime(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                      const std::string& title);
    virtual void launchGame(const SteamLauncher::GameLaunch& launch);
    // A file's size in bytes; 0 when it is missing or unreadable.
    virtual uint64_t fileSize(const std::filesystem::path& file);
    // Steam's game-process log folded from `offset`; throws when the file cannot be read.
    virtual SteamGameProcessSnapshot readGameProcessLog(const std::filesystem::path& file, uint64_t offset,
                                                        int64_t appID);

private:
    SignInHelperWatches& signInHelpers_;
    std::optional<double> clientStartSeconds_;
};

}  // namespace kw

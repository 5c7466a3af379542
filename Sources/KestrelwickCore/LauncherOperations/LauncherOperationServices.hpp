#pragma once

// What the launcher operations need of the floors below them (publishers, launcher engines,
// managed sessions, client graphics), as one narrow interface. Each member is what the operation
// calls and nothing more; the defaults are the real components, and tests hand in their own.

#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class LauncherOperationServices {
public:
    virtual ~LauncherOperationServices() = default;

    // --- Reads ------------------------------------------------------------------------------
    virtual LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace,
                                                             const LauncherEntry& entry) const;
    virtual LibraryInstallScan epicScan(const LauncherWorkspace& workspace, const LauncherEntry& entry) const;
    // Battle.net's product database.
    virtual BattleNetInstallScan battleNetScan(const LauncherWorkspace& workspace, const LauncherEntry& entry) const;
    // True while a Wine process of the bottle is alive.
    virtual bool isActive(const Bottle& bottle) const;
    // The stack of the bottle's valid graphics activation receipt.
    virtual std::optional<GraphicsStack> activatedStack(const Bottle& bottle) const;
    // Overwatch's default stack: Direct3D 11, previously dxvk, on the bottle's engine.
    virtual GraphicsStack overwatchDefaultStack(const std::optional<WineRuntime>& runtime) const;
    // Why the installed components cannot serve the stack with the automatic MoltenVK, if they cannot.
    virtual std::optional<std::string> rendererIncompatibility(GraphicsStack stack) const;
    virtual void installComponent(GraphicsComponentID component, const CancellationCheck& isCancelled,
                                  const std::function<void()>& validateBeforePublishing,
                                  const LauncherProgress& onProgress) const;

    // --- Managed sessions -------------------------------------------------------------------
    // The game's own plan: its settings context, the stored override resolved, the renderer choice validated.
    virtual LaunchPlan gamePlan(const LauncherWorkspace& workspace, const LauncherGame& game,
                                const LauncherEntry& entry, const Bottle& bottle) const;
    // Throws when the plan's renderers need different engines in one bottle.
    virtual void checkRendererDemand(const std::optional<LaunchPlan>& plan) const;
    // The command that starts the game with its saved settings.
    virtual CustomCommandSpec resolveGameCommand(const LauncherWorkspace& workspace, const LauncherGame& game,
                                                 const LauncherEntry& entry, const Bottle& bottle,
                                                 const CustomCommandSpec& base) const;
    virtual RunningProcess run(const WineRuntime& runtime, const CustomCommandSpec& command,
                               const CancellationCheck& isCancelled) const;
    virtual RunningProcess forwardPreparedCommand(const WineRuntime& runtime, const CustomCommandSpec& command,
                                                  const CancellationCheck& isCancelled) const;
    virtual RunningProcess forwardPreparedGame(const WineRuntime& runtime, const CustomCommandSpec& command,
                                               const CancellationCheck& isCancelled) const;

    // --- Client graphics --------------------------------------------------------------------
    virtual bool hasSavedChoices(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                 const Bottle& bottle) const;
    virtual CustomCommandSpec applyingGraphics(const LauncherWorkspace& workspace, const CustomCommandSpec& command,
                                               const LauncherEntry& entry, const Bottle& bottle) const;
    virtual CustomCommandSpec clientCommand(const LauncherEntry& entry, const Bottle& bottle,
                                            const std::filesystem::path& executable,
                                            const std::optional<std::string>& installURI) const;

    // --- Launcher engines -------------------------------------------------------------------
    virtual bool needsThreadContextRestart(const LauncherWorkspace& workspace, const LauncherEntry& entry,
                                           const Bottle& bottle, const std::optional<LaunchPlan>& plan,
                                           const CancellationCheck& isCancelled,
                                           const LauncherProgress& onProgress) const;
    // Makes sure the workspace's base launcher engine is in place, copied from another library's
    // engine folder when it has none; takes the workspace lock by itself.
    virtual void prepareRuntimeFrom(const LauncherWorkspace& workspace, const std::filesystem::path& source,
                                    const LauncherProgress& onProgress) const;
    // Ends the bottle's Wine processes by signal, for a bottle whose engine cannot be trusted to
    // run: every process whose environment names the bottle's prefix.
    virtual void signalBottleProcesses(const Bottle& bottle) const;
    // The bottle's wineserver asked to end every process of the bottle.
    virtual void killWineserver(const WineRuntime& runtime, const Bottle& bottle) const;
    // True once the bottle's wineserver has exited, false when it still runs after `seconds`.
    virtual bool waitForWineserver(const WineRuntime& runtime, const Bottle& bottle, double seconds) const;

    // --- Publishers -------------------------------------------------------------------------
    virtual std::vector<std::string> battleNetClientArguments(LauncherKind kind, const std::filesystem::path& executable,
                                                              const std::vector<std::string>& arguments) const;
    virtual std::map<std::string, std::string> battleNetClientEnvironment(LauncherKind kind,
                                                                          const std::filesystem::path& executable) const;
    virtual LaunchPlan battleNetGraphicsPlan(GraphicsStack stack) const;
    virtual CustomCommandSpec battleNetGameCommand(const LauncherEntry& entry, const Bottle& bottle,
                                                   const std::filesystem::path& client,
                                                   const std::vector<BattleNetInstallation>& installations,
                                                   const std::optional<BattleNetInstallation>& requested,
                                                   const std::optional<WineRuntime>& runtime) const;
    virtual CustomCommandSpec epicGameCommand(const LauncherGame& game, const LauncherEntry& entry,
                                              const Bottle& bottle, const std::filesystem::path& client) const;
    // The Epic client installed in the bottle, if any.
    virtual std::optional<std::filesystem::path> epicInstalledExecutable(const Bottle& bottle) const;
    virtual void prepareBattleNet(const Bottle& bottle) const;
    virtual void prepareRockstar(const Bottle& bottle) const;
    virtual RunningProcess launchEpic(const WineRuntime& runtime, const Bottle& bottle,
                                      const std::optional<std::string>& installRequest,
                                      const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    virtual void prepareEpicGraphics(const WineRuntime& runtime, const Bottle& bottle,
                                     const CancellationCheck& isCancelled, const LauncherProgress& onProgress) const;
    virtual void ensureEpicUpdaterService(const WineRuntime& runtime, const Bottle& bottle,
                                          const CancellationCheck& isCancelled) const;
    virtual void ensureEpicOnlineServices(const WineRuntime& runtime, const Bottle& bottle,
                                          const CancellationCheck& isCancelled) const;
    virtual void ensureEpicSoftwareRendering(const Bottle& bottle, const CancellationCheck& isCancelled) const;

    // The real components, shared.
    static std::shared_ptr<const LauncherOperationServices> standard();
};

// The launcher library as the application uses it: `root`'s workspace whose record edits are
// checked by the client graphics settings (a saved client choice must be one the client can use).
LauncherWorkspace::Configuration standardWorkspaceConfiguration(const std::filesystem::path& root);

// The launcher operations as the managed sessions call them (the game scan, the start and the
// restart of a game), on the given services, which must outlive it.
class LauncherGameWorkspaceOperations final : public ManagedGameWorkspaceOperations {
public:
    explicit LauncherGameWorkspaceOperations(const LauncherOperationServices& services = *LauncherOperationServices::standard())
        : services_(services) {}

    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace,
                                                     const LauncherEntry& entry) override;
    std::optional<RunningProcess> launchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                             const std::string& launcherID, const CancellationCheck& isCancelled,
                                             const LauncherProgress& onProgress) override;
    std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                                       const std::string& launcherID,
                                                       const CancellationCheck& isCancelled,
                                                       const LauncherProgress& onProgress) override;

private:
    const LauncherOperationServices& services_;
};

} // namespace kw

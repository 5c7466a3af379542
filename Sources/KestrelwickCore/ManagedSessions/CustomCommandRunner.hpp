#pragma once

// Runs one Windows command (CustomCommandSpec) in its bottle with the one Wine runtime the
// bottle is bound to: validation and the runtime binding checks, the run that prepares the
// bottle and starts the program, and the forwarding of a command into a bottle whose launcher
// already runs. Every operation blocks on the caller's background thread.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kw {

class GraphicsExecutableRegistryBackend;
class GraphicsStackActivatorPort;
struct GraphicsStackSessionPlan;
struct WineProcess;

class CustomCommandRunner {
public:
    // Where a run re-checks the bottle's runtime binding, in the order a run meets them.
    enum class RuntimeIdentityCheckpoint {
        beforePreflight,
        duringBaselineMutation,
        beforeGraphicsPreparation,
        duringGraphicsMutation,
        beforeSpawn,
    };

    // The canonical (standardised, links resolved) wine and wineserver paths a command was
    // validated against.
    struct RuntimeIdentity {
        std::string wine;
        std::string wineserver;
        bool operator==(const RuntimeIdentity&) const = default;
    };

    // What validation returns and every later binding check receives.
    struct ValidatedCommand {
        Bottle bottle;
        std::filesystem::path executable; // standardised
        WineRuntime boundRuntime;         // the recorded runtime in canonical form
        RuntimeIdentity runtimeIdentity;
    };

    using CheckpointHook = std::function<void(RuntimeIdentityCheckpoint)>;
    using RendererCheck = std::function<void(GraphicsStack, const MoltenVKSelection&)>;
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;

    // What the run and the forwarding reach outside the bottle's files; the defaults are the
    // real ones. Tests hand in a registry in memory, the session lookup and the clock.
    struct Services {
        std::function<std::unique_ptr<GraphicsExecutableRegistryBackend>(const WineProcess&)> registryBackend{};
        std::function<bool(const Bottle&)> isBottleActive{};
        std::function<std::optional<LauncherUninstallActivity::SessionIdentity>(const Bottle&, const WineRuntime&)>
            wineSession{};
        // Monotonic seconds and a sleep, for the receipt's wait.
        std::function<double()> now{};
        std::function<void(double seconds)> sleep{};
        GraphicsStackActivatorPort* activator = nullptr;
        // How long the run looks for the session its program joined.
        double receiptWaitSeconds = 3.0;
        // How long the session must stay the same before the receipt names it.
        double sessionSteadySeconds = 0.25;
        // How long a wineserver may take to settle after registry work.
        double settleSeconds = 15.0;
    };

    explicit CustomCommandRunner(WineRuntime runtime);
    CustomCommandRunner(WineRuntime runtime, Services services);

    const WineRuntime& runtime() const { return runtime_; }

    // Called at each checkpoint, right before the binding check there; its error ends the run.
    CheckpointHook beforeRuntimeIdentityCheck;
    // Called once after validation; by default the installed-renderer rule.
    RendererCheck validateRendererSelection;

    // The names a command may not set (Unicode upper case): what WineProcess drops (the loader
    // prefixes DYLD_ and LD_, the prefix, search path, synchronisation, graphics route, server and
    // loader names) and the two Steam identity names.
    static bool isProtectedEnvironmentKey(const std::string& key);

    // Reads the disk, changes nothing; throws CustomCommandError.
    ValidatedCommand validate(const CustomCommandSpec& spec) const;
    // Re-reads the binding; throws CustomCommandError::runtimeBindingChanged.
    void assertRuntimeBinding(const ValidatedCommand& validated) const;

    // The program's environment: the plan's DLL overrides over the command's, then, with a
    // routing plan, the managed modules taken out so the per-executable routes decide them.
    static std::map<std::string, std::string> launchEnvironment(const CustomCommandSpec& spec,
                                                                const GraphicsStackSessionPlan& graphicsPlan);

    // Prepares the bottle and starts the program; returns it running. See the source for the steps.
    RunningProcess run(const CustomCommandSpec& spec, const LineHandler& onLine, const ExitHandler& onExit,
                       const CancellationCheck& isCancelled) const;

    // Starts the command only when everything it needs is already in force in the bottle;
    // refuses with LauncherGameRestartRequired otherwise. Writes nothing to the bottle.
    RunningProcess forwardPreparedCommand(const CustomCommandSpec& spec, GraphicsExecutableRegistryBackend* registryBackend,
                                          const CancellationCheck& isCancelled) const;
    // A publisher game without a routing plan is refused before anything else.
    RunningProcess forwardPreparedGame(const CustomCommandSpec& spec, GraphicsExecutableRegistryBackend* registryBackend,
                                       const CancellationCheck& isCancelled) const;

    // "custom-command-<bottle>-<file name without extension>", every character but letters,
    // marks, digits, "-" and "_" made "-".
    static std::string logName(const std::string& bottleName, const std::filesystem::path& executable);

    static constexpr uint64_t openFileLimit = 16384;
    static constexpr const char* handoffLogName = "publisher-game-handoff";

private:
    void checkpoint(RuntimeIdentityCheckpoint point, const ValidatedCommand& validated) const;
    const Services& services() const { return services_; }

    WineRuntime runtime_;
    Services services_;
};

} // namespace kw

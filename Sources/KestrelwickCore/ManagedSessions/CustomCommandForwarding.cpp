// A further command for a bottle whose launcher already runs: started only when everything it
// needs is already in force, so that it joins the running Wine session without changing it.
// Nothing here writes to the bottle; whatever would have to change asks for a launcher restart.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "Wine/WineProcess.hpp"

namespace kw {

using Checkpoint = CustomCommandRunner::RuntimeIdentityCheckpoint;

namespace {

// An empty check counts as not cancelled.
void stopIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

// Every unmet condition below ends in this one error, so the caller learns that a restart is
// needed but not which check failed.
[[noreturn]] void refuse() { throw LauncherGameRestartRequired(); }

} // namespace

RunningProcess CustomCommandRunner::forwardPreparedGame(const CustomCommandSpec& spec,
                                                        GraphicsExecutableRegistryBackend* registryBackend,
                                                        const CancellationCheck& isCancelled) const {
    // Looks at the command as the caller passed it, so a plan that could be inherited from the
    // running session does not count.
    if (!spec.executableRoutingPlan) refuse();
    return forwardPreparedCommand(spec, registryBackend, isCancelled);
}

// Validates the command, takes over or compares the running session's receipt, asks whether
// graphics, registry and routes are already in force, and spawns. Where the run would prepare what
// is missing, this refuses. A registryBackend passed in is borrowed for the call; with null one is
// made here.
RunningProcess CustomCommandRunner::forwardPreparedCommand(const CustomCommandSpec& original,
                                                           GraphicsExecutableRegistryBackend* registryBackend,
                                                           const CancellationCheck& isCancelled) const {
    stopIfCancelled(isCancelled);
    const ValidatedCommand validated = validate(original);
    const Bottle& bottle = validated.bottle;
    const WineRuntime& bound = validated.boundRuntime;
    checkpoint(Checkpoint::beforePreflight, validated);

    // Read once and kept: the receipt is looked up for this identity, and the same identity is
    // compared again just before the spawn.
    const auto identity = services_.wineSession(bottle, bound);
    CustomCommandSpec spec = original;
    bool inherited = false;
    if (!spec.managedLaunchPlan) {
        if (const auto receipt = ManagedCommandSession::activeReceipt(bottle, bound, identity)) {
            // A plain command joins the running game's session on its terms.
            spec.graphicsStack = receipt->graphicsStack;
            // These assignments replace the command's own choices, even with an empty value. A
            // command that asked for another stack thus starts on the session's stack, while its
            // arguments stay its own.
            spec.moltenVK = receipt->moltenVK;
            spec.executableRoutingPlan = receipt->executableRoutingPlan;
            spec.inheritedSessionSynchronization = receipt->synchronization;
            spec.inheritedGraphicsRoles = receipt->graphicsRoles;
            spec.inheritedRouteExecutables = receipt->routeExecutables;
            inherited = true;
        }
    }
    // Comes after the inheritance, so a receipt's plan is compared with the receipt's stack and
    // not with the one first requested.
    if (spec.executableRoutingPlan && spec.executableRoutingPlan->selectedGameStack != spec.graphicsStack) refuse();
    if (validateRendererSelection) validateRendererSelection(spec.graphicsStack, spec.moltenVK);

    std::vector<LaunchRolePlan> roles;
    if (spec.managedLaunchPlan)
        roles = spec.managedLaunchPlan->roles;
    else if (spec.inheritedGraphicsRoles)
        roles = *spec.inheritedGraphicsRoles;
    const auto plan = GraphicsStackSessionPlan::resolve(spec.graphicsStack, spec.moltenVK, spec.graphicsRouteExecutables(), roles);

    std::optional<ManagedCommandSession> session;
    if (spec.managedLaunchPlan) {
        session.emplace(spec, plan, bound, bottle);
        const auto receipt = ManagedCommandSession::activeReceipt(bottle, bound, identity);
        // A managed game does not take over the session's terms; it has to match them already. No
        // receipt, another fingerprint or another synchronization mode each means a restart.
        if (!receipt || receipt->fingerprint != session->fingerprint || receipt->synchronization != session->synchronization)
            refuse();
    }
    if (!plan.isPrepared(bottle, *services_.activator)) refuse();

    const SyncMode synchronization = spec.managedLaunchPlan ? spec.managedLaunchPlan->sessionSyncMode()
                                                            : spec.inheritedSessionSynchronization.value_or(SyncMode::automatic);
    const WineProcess launch(bound, bottle, launchEnvironment(spec, plan), plan.trustedLibraryPaths, plan.trustedEnvironment,
                             synchronization);
    // Declared outside the block so that a backend made here outlives it; registryBackend points
    // into it until the function returns.
    std::unique_ptr<GraphicsExecutableRegistryBackend> ownBackend;
    if (!registryBackend) {
        ownBackend = services_.registryBackend(launch);
        registryBackend = ownBackend.get();
    }
    if (session && !ManagedCommandSession::registryMatches(session->windowsVersions, *registryBackend)) refuse();
    if (spec.executableRoutingPlan) {
        // The first check works without the registry, so a mismatch it finds refuses before the
        // registry backend is asked.
        if (!GraphicsExecutableRouter::isPrepared(*spec.executableRoutingPlan, bottle)) refuse();
        stopIfCancelled(isCancelled);
        if (!GraphicsExecutableRouter::isPrepared(*spec.executableRoutingPlan, bottle, *registryBackend)) refuse();
    }

    checkpoint(Checkpoint::beforeSpawn, validated);
    stopIfCancelled(isCancelled);
    // If the session ended and another took its place during the checks, the identities differ and
    // the command is refused. A plain command that found no receipt relied on no session and skips
    // this.
    if (session || inherited) {
        // The session the checks read must still be the one the program joins.
        if (!identity) refuse();
        const auto now = services_.wineSession(bottle, bound);
        if (!now || *now != *identity) refuse();
    }
    stopIfCancelled(isCancelled);
    std::vector<std::string> arguments{validated.executable.string()};
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    // Unlike the run, this passes no line or exit handler and records no receipt; the caller
    // follows the program through the returned process. Cancellation is no longer looked at from
    // here on.
    return launch.spawn(arguments, openFileLimit,
                        {.currentDirectory = validated.executable.parent_path(),
                         .logName = std::string(handoffLogName),
                         .wholeExitCode = true});
}

} // namespace kw

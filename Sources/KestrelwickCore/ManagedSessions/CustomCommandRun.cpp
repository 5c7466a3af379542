// The run of one custom command: the bottle is made safe and ready (its 32-bit half added where
// an older engine left it out, interrupted graphics work finished, the WineD3D baseline re-based
// on the bound runtime, the stack prepared, a publisher game's routes and a managed game's
// Windows versions written), then the program starts and a managed game's session receipt is
// recorded. Between every group of steps the bottle's recorded runtime must still be the one
// validated at the start.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"
#include "GraphicsRouting/GraphicsActivationPort.hpp"
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Wine/WineSynchronization.hpp"

#include <chrono>
#include <mutex>

namespace kw {

namespace fs = std::filesystem;
using Checkpoint = CustomCommandRunner::RuntimeIdentityCheckpoint;

namespace {

void stopRunIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

void say(const CustomCommandRunner::LineHandler& onLine, const std::string& line) {
    if (onLine) onLine(line);
}

SyncMode requestedSynchronization(const CustomCommandSpec& spec) {
    if (spec.managedLaunchPlan) return spec.managedLaunchPlan->sessionSyncMode();
    return spec.inheritedSessionSynchronization.value_or(SyncMode::automatic);
}

std::vector<LaunchRolePlan> graphicsRoles(const CustomCommandSpec& spec) {
    if (spec.managedLaunchPlan) return spec.managedLaunchPlan->roles;
    return spec.inheritedGraphicsRoles.value_or(std::vector<LaunchRolePlan>{});
}

} // namespace

RunningProcess CustomCommandRunner::run(const CustomCommandSpec& spec, const LineHandler& onLine,
                                        const ExitHandler& onExit, const CancellationCheck& isCancelled) const {
    stopRunIfCancelled(isCancelled);
    const std::string stackID = toString(spec.graphicsStack);
    if (spec.graphicsStack == GraphicsStack::softwareCEF || spec.graphicsStack == GraphicsStack::dxvkMacOS)
        throw CustomCommandError::invalidGraphicsStack(stackID);

    const ValidatedCommand validated = validate(spec);
    const Bottle& bottle = validated.bottle;
    const WineRuntime& bound = validated.boundRuntime;
    // Before the graphics preparation changes the bottle for a program that cannot start here. What
    // the bottle's own fill kept is weighed once the fill below has had its turn.
    const WineProcess thirtyTwoBitCheck(bound, bottle);
    thirtyTwoBitCheck.refuseUnrunnableThirtyTwoBitProgram(validated.executable,
                                                          WineProcess::KeptFillFailure::fillStillToRun);
    const auto inUse = [this, &bottle] { return services_.isBottleActive(bottle); };
    const GraphicsStackActivator::IdleCheck isIdle = [this](const Bottle& b) { return !services_.isBottleActive(b); };

    if (validateRendererSelection) validateRendererSelection(spec.graphicsStack, spec.moltenVK);
    if (spec.executableRoutingPlan) {
        if (spec.executableRoutingPlan->selectedGameStack != spec.graphicsStack)
            throw CustomCommandError::invalidGraphicsStack(stackID);
        if (inUse()) throw LauncherGameRestartRequired();
    }
    checkpoint(Checkpoint::beforePreflight, validated);

    // A bottle made before the engine had its 32-bit half gets it before anything else changes
    // the bottle, as on every other road that starts a program in one. Wine's update must not run
    // inside a session that serves a program: a bottle in use is left for the checks below to refuse.
    // One that fails holds up only the 32-bit programs it leaves without their half.
    if (!inUse()) BottleThirtyTwoBitHalf::fillIfNeeded(bound, bottle, onLine, isCancelled);
    stopRunIfCancelled(isCancelled);
    thirtyTwoBitCheck.refuseUnrunnableThirtyTwoBitProgram(validated.executable);

    // Baseline safety. The hook's own error passes unchanged; everything else that is not ours
    // says that the bottle's rollback baseline is not safe.
    std::exception_ptr hookError;
    const GraphicsStackActivator::BindingCheck baselineHook = [&](const Bottle&) {
        stopRunIfCancelled(isCancelled);
        try {
            checkpoint(Checkpoint::duringBaselineMutation, validated);
        } catch (...) {
            hookError = std::current_exception();
            throw;
        }
    };
    const std::string title = validated.executable.filename().string();
    try {
        if (!EngineSwitcher::selectedRuntimeIsBottleBinding(bound, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                title, stackID,
                "The bottle's recorded Wine/wineserver binding changed before graphics preflight. Halvorn refused to "
                "prepare or launch anything with a different runtime.");
        {
            std::lock_guard<std::recursive_mutex> lock(GraphicsStackActivator::activationLock());
            if (inUse()) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
            GraphicsStackActivator::validateBottle(bottle);
            GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, isIdle, baselineHook);
        }
        if (EngineSwitcher::activeRendererIsMissingBaselineAfterRuntimeRebind(bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                title, stackID,
                "The bottle was rebound to a different Wine runtime and still has an active renderer receipt, but its "
                "immutable WineD3D rollback baseline is missing. Halvorn refused to reuse that renderer state because "
                "it could not be rolled back safely.");
        if (EngineSwitcher::restoredBaselineIsUnprovenAfterRuntimeRebind(bound, bottle))
            throw EngineSwitcher::SwitchError::backendUnavailable(
                title, stackID,
                "The bottle was rebound to a different Wine runtime, but its restored WineD3D baseline has no matching "
                "migration receipt. Halvorn refused to launch rather than restore DLLs from an unproven Wine ABI.");
        GraphicsStackActivator::migrateWineD3DBaseline(bottle, bound, isIdle, baselineHook);
    } catch (const CancellationError&) {
        throw;
    } catch (const CustomCommandError&) {
        throw;
    } catch (const std::exception& error) {
        if (hookError) std::rethrow_exception(hookError);
        throw CustomCommandError::unsafeWineD3DBaseline(bottle.name, error.what());
    }
    assertRuntimeBinding(validated);

    stopRunIfCancelled(isCancelled);
    checkpoint(Checkpoint::beforeGraphicsPreparation, validated);
    const auto plan = GraphicsStackSessionPlan::resolve(spec.graphicsStack, spec.moltenVK, spec.graphicsRouteExecutables(),
                                                        graphicsRoles(spec));
    std::optional<ManagedCommandSession> session;
    if (spec.managedLaunchPlan) session.emplace(spec, plan, bound, bottle);

    const auto graphicsHook = [&](const Bottle&) {
        stopRunIfCancelled(isCancelled);
        checkpoint(Checkpoint::duringGraphicsMutation, validated);
    };
    if (!plan.isPrepared(bottle, *services_.activator)) {
        assertRuntimeBinding(validated);
        say(onLine, "==> Preparing custom graphics stack " + stackID + "\u2026");
        plan.prepare(bottle, isIdle, graphicsHook, *services_.activator);
        assertRuntimeBinding(validated);
    }
    stopRunIfCancelled(isCancelled);
    if (!plan.isPrepared(bottle, *services_.activator))
        throw GraphicsStackSessionPlanError::componentInvalid(stackID, "the selected custom-command stack is not active");

    // The registry commands' session ends with its server; the processes it served leave the
    // process table moments later (on a busy machine, longer), and until then the bottle counts as
    // in use. They are looked for again within the settle time rather than taken for a program
    // that still runs.
    const auto sessionEnded = [&](const WineProcess& registry) {
        const double deadline = services_.now() + services_.settleSeconds;
        if (!registry.waitForWineserver(services_.settleSeconds, {}, isCancelled)) return false;
        while (inUse()) {
            if (services_.now() >= deadline) return false;
            stopRunIfCancelled(isCancelled);
            services_.sleep(0.1);
        }
        return true;
    };
    const SyncMode requested = requestedSynchronization(spec);
    if (spec.executableRoutingPlan) {
        checkpoint(Checkpoint::duringGraphicsMutation, validated);
        const WineProcess routes(bound, bottle, GraphicsExecutableRouter::sanitizingSessionEnvironment(spec.environment),
                                 {}, {}, requested);
        const auto backend = services_.registryBackend(routes);
        if (inUse()) throw GraphicsExecutableRouterError::bottleBusy(bottle.name);
        const auto settle = [&] {
            stopRunIfCancelled(isCancelled);
            if (!sessionEnded(routes))
                throw LauncherWorkspaceError::message(
                    "The launcher's graphics preparation is still busy. Close its windows and try again.");
            stopRunIfCancelled(isCancelled);
            assertRuntimeBinding(validated);
        };
        const bool inForce = GraphicsExecutableRouter::isPrepared(*spec.executableRoutingPlan, bottle, *backend);
        settle();
        if (!inForce) {
            say(onLine, "==> Preparing per-executable graphics\u2026");
            stopRunIfCancelled(isCancelled);
            checkpoint(Checkpoint::duringGraphicsMutation, validated);
            try {
                GraphicsExecutableRouter::apply(*spec.executableRoutingPlan, bottle, isIdle, *backend,
                                                std::chrono::system_clock::now(), newUUIDString());
            } catch (...) {
                routes.waitForWineserver(services_.settleSeconds);
                throw;
            }
            settle();
        }
    }

    if (session) {
        stopRunIfCancelled(isCancelled);
        if (inUse()) throw LauncherGameRestartRequired();
        const WineProcess versions(bound, bottle, {}, {}, {}, requested);
        const auto backend = services_.registryBackend(versions);
        ManagedCommandSession::prepareRegistry(session->windowsVersions, *backend, [&] {
            checkpoint(Checkpoint::duringGraphicsMutation, validated);
            stopRunIfCancelled(isCancelled);
        });
        if (!sessionEnded(versions))
            throw LauncherWorkspaceError::message(
                "The game's compatibility settings are still being applied. Try Play again in a moment.");
    }

    say(onLine, "==> Custom graphics stack: " + stackID);
    const auto capabilities = WineRuntimeCapabilityProbe::inspect(bound);
    say(onLine, "==> Wine synchronization: requested " + toString(requested) + ", effective " +
                    toString(WineSynchronization::effectiveMode(requested, capabilities)) + ".");
    if (auto notice = WineSynchronization::migrationNotice(requested, capabilities)) say(onLine, "==> " + *notice);

    checkpoint(Checkpoint::beforeSpawn, validated);
    const WineProcess launch(bound, bottle, launchEnvironment(spec, plan), plan.trustedLibraryPaths,
                             plan.trustedEnvironment, requested);
    stopRunIfCancelled(isCancelled);
    std::vector<std::string> arguments{validated.executable.string()};
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    RunningProcess process = launch.spawn(arguments, openFileLimit,
                                          {.currentDirectory = validated.executable.parent_path(),
                                           .logName = spec.createLog ? std::optional(logName(spec.bottleName, validated.executable))
                                                                     : std::nullopt,
                                           .onLine = onLine,
                                           .onExit = onExit,
                                           .wholeExitCode = true});

    if (session) {
        // Wine's server starts as a parent that forks the real server and exits once it is
        // ready; both serve the bottle for a moment. Only a server seen unchanged for a short
        // while is the session the program joined.
        const double deadline = services_.now() + services_.receiptWaitSeconds;
        std::optional<LauncherUninstallActivity::SessionIdentity> candidate;
        double candidateSince = 0;
        while (true) {
            stopRunIfCancelled(isCancelled);
            const auto found = services_.wineSession(bottle, bound);
            if (found != candidate) candidateSince = services_.now();
            candidate = found;
            if (const auto identity = candidate; identity && services_.now() - candidateSince >= services_.sessionSteadySeconds) {
                ManagedCommandSession::Receipt receipt{
                    .fingerprint = session->fingerprint,
                    .identity = *identity,
                    .runtime = resolvedOrStandardized(bound.wineBinary),
                    .synchronization = session->synchronization,
                    .graphicsStack = spec.graphicsStack,
                    .moltenVK = spec.moltenVK,
                    .graphicsRoles = spec.managedLaunchPlan->roles,
                    .routeExecutables = spec.graphicsRouteExecutables(),
                    .executableRoutingPlan = spec.executableRoutingPlan,
                };
                const auto path = LauncherWorkspace::checked(ManagedCommandSession::receiptURL(bottle), bottle.prefix);
                StepBoundary::reach("custom-command.receipt");
                writeFileAtomically(path, receipt.encoded());
                StepBoundary::reach("custom-command.receipt-written");
                break;
            }
            if (services_.now() >= deadline) break;
            services_.sleep(0.05);
        }
    }
    return process;
}

} // namespace kw

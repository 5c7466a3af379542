// The engine session of a Steam game launch: the bottle's binding, synchronisation mode,
// graphics activation and routes are made current, and the Steam client is restarted only when
// its session changed. No path here kills a Wine process: a busy bottle is refused instead.

#include "Steam/EngineSwitcher.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "Steam/SteamClientFiles.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Wine/WineSynchronization.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

using steam_client_files::report;

void removeMarker(const Bottle& bottle) {
    std::error_code ignored;
    fs::remove(bottle.prefix / EngineSwitcher::sessionMarkerFileName, ignored);
}

// The Windows-version routes: every listed executable's AppDefaults key holds a value named
// "Version" (name compared without case) equal to the wanted id; a failed read is no match.
bool windowsVersionRoutesMatch(const std::map<std::string, std::string>& routes,
                               GraphicsExecutableRegistryBackend& backend) {
    for (const auto& [exe, version] : routes) {
        try {
            bool found = false;
            for (const auto& [name, value] : backend.stringValues("HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + exe))
                if (asciiEqualIgnoringCase(name, "version")) found = found || value == version;
            if (!found) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Checks every executable name (".exe", at most 260 characters, no path or control characters)
// before anything changes, then writes the Version values.
void prepareWindowsVersionRoutes(const std::map<std::string, std::string>& routes,
                                 GraphicsExecutableRegistryBackend& backend, const std::function<void()>& beforeChange) {
    for (const auto& [exe, version] : routes) {
        const bool exeSuffix = asciiHasSuffixIgnoringCase(exe, ".exe");
        bool clean = exe.size() <= 260 && exeSuffix;
        for (const char c : exe)
            if (c == '\\' || c == '/' || c == ':' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                clean = false;
        if (!clean) throw SteamError::launchFailed("Invalid executable name for a Windows version route: " + exe);
    }
    if (routes.empty()) return;
    beforeChange();
    for (const auto& [exe, version] : routes)
        backend.setString(version, "Version", "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + exe);
}

// Under the activation lock: refuses a busy bottle, validates it and finishes or rolls back an
// interrupted graphics transaction before anything else reads the bottle's graphics state.
void recoverGraphicsState(const Bottle& bottle, const EngineSwitcher::IdleCheck& isBottleIdle,
                          const EngineSwitcher::BindingGuard& guard) {
    std::lock_guard<std::recursive_mutex> lock(GraphicsStackActivator::activationLock());
    if (LauncherUninstallActivity::isActive(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    GraphicsStackActivator::validateBottle(bottle);
    GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, isBottleIdle, guard);
}

} // namespace

WineRuntime EngineSwitcher::ensureEngine(const std::optional<CompatProfile>& profile, const WineRuntime& managedRuntime,
                                         const Bottle& bottle, const std::map<std::string, std::string>& steamEnvironment,
                                         SyncMode sessionSynchronization,
                                         const std::optional<GraphicsStackSessionPlan>& graphicsSessionPlan,
                                         const std::optional<GraphicsExecutableRoutingPlan>& graphicsRoutingPlan,
                                         const LineHandler& onLine, const EngineSessionServices& services) {
    return ensureEngine(profile ? profile->graphicsBackend : "dxmt", profile ? profile->title : "This title",
                        managedRuntime, bottle, steamEnvironment, sessionSynchronization, graphicsSessionPlan,
                        graphicsRoutingPlan, {}, onLine, services);
}

WineRuntime EngineSwitcher::ensureEngine(const std::string& backend, const std::string& title,
                                         const WineRuntime& managedRuntime, const Bottle& bottle,
                                         const std::map<std::string, std::string>& steamEnvironment,
                                         SyncMode sessionSynchronization,
                                         const std::optional<GraphicsStackSessionPlan>& graphicsSessionPlan,
                                         const std::optional<GraphicsExecutableRoutingPlan>& graphicsRoutingPlan,
                                         const std::map<std::string, std::string>& windowsVersionRoutes,
                                         const LineHandler& onLine) {
    return ensureEngine(backend, title, managedRuntime, bottle, steamEnvironment, sessionSynchronization,
                        graphicsSessionPlan, graphicsRoutingPlan, windowsVersionRoutes, onLine, EngineSessionServices{});
}

WineRuntime EngineSwitcher::ensureEngine(const std::string& backend, const std::string& title,
                                         const WineRuntime& managedRuntime, const Bottle& bottle,
                                         const std::map<std::string, std::string>& steamEnvironment,
                                         SyncMode sessionSynchronization,
                                         const std::optional<GraphicsStackSessionPlan>& graphicsSessionPlan,
                                         const std::optional<GraphicsExecutableRoutingPlan>& graphicsRoutingPlan,
                                         const std::map<std::string, std::string>& windowsVersionRoutes,
                                         const LineHandler& onLine, const EngineSessionServices& services) {
    const WineRuntime& runtime = managedRuntime;
    const std::string stackLabel = graphicsSessionPlan ? toString(graphicsSessionPlan->stack) : backend;
    const auto refuse = [&](const std::string& detail) -> SwitchError {
        return SwitchError::backendUnavailable(title, stackLabel, detail);
    };
    const IdleCheck isBottleIdle = [](const Bottle& b) { return !LauncherUninstallActivity::isActive(b); };

    // 1-2. Availability, then the Steam environment.
    if (services.resolvePlan)
        validateBackendAvailable(backend, title, runtime, services.resolvePlan);
    else
        validateBackendAvailable(backend, title, runtime);
    const auto environment = graphicsRoutingPlan ? GraphicsExecutableRouter::sanitizingSessionEnvironment(steamEnvironment)
                                                 : steamEnvironment;

    // 3. Synchronisation, against the runtime's probed capabilities.
    if (!WineSynchronization::canResolve(sessionSynchronization, WineRuntimeCapabilityProbe::inspect(runtime)))
        throw WineProcessError::unsupportedSynchronization(sessionSynchronization);
    const SyncMode effective =
        WineSynchronization::effectiveMode(sessionSynchronization, WineRuntimeCapabilityProbe::inspect(runtime));
    if (onLine) {
        report(onLine, "==> Wine synchronization: requested " + toString(sessionSynchronization) + ", effective " +
                        toString(effective) + " (runtime capability verified).");
        if (const auto notice = WineSynchronization::migrationNotice(sessionSynchronization, runtime))
            report(onLine, "==> " + *notice);
    }

    // 4-5. Fingerprint and graphics state.
    std::string identity;
    if (graphicsSessionPlan && graphicsSessionPlan->sessionIdentity) identity = *graphicsSessionPlan->sessionIdentity;
    if (graphicsRoutingPlan) identity += (identity.empty() ? "" : ":") + graphicsRoutingPlan->fingerprint;
    const std::string fingerprint = sessionEnvironmentFingerprint(
        environment, identity.empty() ? std::nullopt : std::optional<std::string>(identity), toString(effective));
    GraphicsStackActivatorPort& activator =
        services.activator ? *services.activator : defaultGraphicsStackActivator();
    const bool graphicsNeedPreparation = graphicsSessionPlan && !graphicsSessionPlan->isPrepared(bottle, activator);

    // 6. Binding guard.
    const BindingGuard guard = runtimeMutationCommitGuard(runtime, bottle, title, stackLabel);

    const auto stopSteam = [&](const std::string& failure) {
        if (!SteamLauncher::shutdown(runtime, bottle, services.gracefulTimeoutSeconds, services.respawnWatchSeconds,
                                     std::nullopt, onLine))
            throw SteamError::launchFailed(failure);
        removeMarker(bottle);
    };

    bool preflightRan = false;
    const auto runBaselinePreflight = [&] {
        preflightRan = true;
        if (!selectedRuntimeIsBottleBinding(runtime, bottle))
            throw refuse("The bottle's recorded Wine/wineserver binding changed before graphics preflight. Halvorn "
                         "refused to prepare or launch anything with a different runtime.");
        recoverGraphicsState(bottle, isBottleIdle, guard);
        if (activeRendererIsMissingBaselineAfterRuntimeRebind(bottle))
            throw refuse("The bottle was rebound to a different Wine runtime and still has an active renderer "
                         "receipt, but its immutable WineD3D rollback baseline is missing. Halvorn refused to reuse "
                         "that renderer state because it could not be rolled back safely.");
        if (restoredBaselineIsUnprovenAfterRuntimeRebind(runtime, bottle))
            throw refuse("The bottle was rebound to a different Wine runtime, but its restored WineD3D baseline has "
                         "no matching migration receipt. Halvorn refused to launch rather than restore DLLs from an "
                         "unproven Wine ABI.");
        const auto migration = GraphicsStackActivator::migrateWineD3DBaseline(bottle, runtime, isBottleIdle, guard);
        if (migration.migrated)
            report(onLine, "==> Rebuilt the WineD3D rollback baseline from " + migration.migrated->runtimeWineVersion + ".");
    };

    // 7. Bound-baseline preflight.
    if (needsBoundWineD3DBaselinePreflight(runtime, bottle)) {
        if (SteamLauncher::isClientRunning(bottle)) {
            report(onLine, "==> Restarting Steam to update this bottle's WineD3D rollback baseline\u2026");
            stopSteam("Steam could not be stopped cleanly before updating this bottle's WineD3D rollback baseline.");
        }
        runBaselinePreflight();
    }

    // 8. Registry context (the requested mode, as the session's own programs use).
    const WineProcess registryProcess(runtime, bottle, {}, {}, {}, sessionSynchronization);
    WineGraphicsExecutableRegistryBackend wineRegistry(registryProcess);
    GraphicsExecutableRegistryBackend& registry = services.registry ? *services.registry : wineRegistry;
    const auto settleTemporarySession = [&](bool wasActive) {
        if (wasActive) return;
        if (SteamLauncher::isClientRunning(bottle))
            throw refuse("Steam started while Halvorn was checking the Wine registry. Nothing was killed; quit the new "
                         "session and try again.");
        if (!registryProcess.waitForWineserver(services.registrySettleSeconds) || LauncherUninstallActivity::isActive(bottle))
            throw refuse("The temporary Wine registry session did not settle naturally. Halvorn left every process "
                         "untouched and refused to mutate graphics state or launch Steam while the bottle was still "
                         "busy.");
    };

    // 9. Route check.
    bool routesNeedApplying = false;
    if (graphicsRoutingPlan) {
        const bool steamRunning = SteamLauncher::isClientRunning(bottle);
        const bool active = LauncherUninstallActivity::isActive(bottle);
        if (active && !steamRunning) throw GraphicsExecutableRouterError::bottleBusy(bottle.name);
        const bool prepared = GraphicsExecutableRouter::isPrepared(*graphicsRoutingPlan, bottle, registry) &&
                              windowsVersionRoutesMatch(windowsVersionRoutes, registry);
        settleTemporarySession(active);
        routesNeedApplying = !prepared;
    }

    // 10. Reuse decision.
    if (SteamLauncher::isClientRunning(bottle)) {
        const auto marker = readFileIfReadable(bottle.prefix / sessionMarkerFileName);
        const auto pid = activeWineserverPID(runtime, bottle);
        const bool matches = pid && sessionMarkerMatches(marker, fingerprint, *pid);
        if (!preflightRan && !routesNeedApplying && !graphicsNeedPreparation && matches) return runtime;
        report(onLine, "==> Restarting Steam to apply this game's Wine session settings (" + toString(effective) + ")\u2026");
        stopSteam("Steam could not be restarted cleanly to apply this game's graphics settings.");
    }

    // 11. Baseline preflight, once per call.
    if (!preflightRan) runBaselinePreflight();

    // 12. Graphics activation.
    if (graphicsSessionPlan) {
        if (graphicsNeedPreparation) {
            report(onLine, "==> Verifying this game's graphics-component activation\u2026");
            graphicsSessionPlan->prepare(bottle, isBottleIdle, guard, activator);
            if (!graphicsSessionPlan->isPrepared(bottle, activator))
                throw refuse("The component transaction completed without a matching activation receipt.");
        } else {
            report(onLine, "==> Reusing verified graphics-component activation receipt.");
        }
    }

    // 13. Executable routes.
    if (graphicsRoutingPlan) {
        if (routesNeedApplying) {
            report(onLine, "==> Applying per-executable graphics routes (Steam/CEF keep their resolved client route)\u2026");
            const bool steamRunning = SteamLauncher::isClientRunning(bottle);
            const bool active = LauncherUninstallActivity::isActive(bottle);
            if (active && !steamRunning) throw GraphicsExecutableRouterError::bottleBusy(bottle.name);
            try {
                GraphicsExecutableRouter::apply(*graphicsRoutingPlan, bottle, isBottleIdle, registry,
                                                std::chrono::system_clock::now(), newUUIDString());
                prepareWindowsVersionRoutes(windowsVersionRoutes, registry, [&] { guard(bottle); });
            } catch (...) {
                if (!active && !SteamLauncher::isClientRunning(bottle))
                    registryProcess.waitForWineserver(services.registrySettleSeconds);
                throw;
            }
            const bool prepared = GraphicsExecutableRouter::isPrepared(*graphicsRoutingPlan, bottle, registry);
            settleTemporarySession(active);
            if (!prepared) throw refuse("The AppDefaults transaction completed without a matching routing receipt.");
        } else {
            report(onLine, "==> Reusing verified per-executable graphics routes.");
        }
    }

    // 14. Tag.
    removeMarker(bottle);
    try {
        writeFileAtomically(bottle.prefix / activeEngineFileName, tag(runtime));
    } catch (const std::exception&) {
        // The tag only informs; the session does not depend on it.
    }

    // 15-16. Final binding check, then Steam.
    guard(bottle);
    report(onLine, "==> Starting Steam (managed engine)\u2026");
    SteamLauncher::launchClient({.runtime = runtime,
                                 .bottle = bottle,
                                 .extraArgs = SteamLauncher::defaultClientArgs(),
                                 .environment = environment,
                                 .trustedLibraryPaths = graphicsSessionPlan ? graphicsSessionPlan->trustedLibraryPaths
                                                                            : std::vector<fs::path>{},
                                 .trustedEnvironment = graphicsSessionPlan ? graphicsSessionPlan->trustedEnvironment
                                                                           : std::map<std::string, std::string>{},
                                 .sessionSynchronization = sessionSynchronization,
                                 .onLine = onLine,
                                 .onExit = {}});

    // 17. Interactive wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(services.interactiveTimeoutSeconds));
    while (!isSteamInteractive(bottle) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!isSteamInteractive(bottle)) {
        removeMarker(bottle);
        throw SteamError::launchFailed("Steam did not become interactive after its session graphics settings were applied.");
    }

    // 18. Marker.
    const auto pid = activeWineserverPID(runtime, bottle);
    const auto marker = pid ? sessionMarkerString(fingerprint, *pid, effective) : std::nullopt;
    if (!marker)
        throw SteamError::launchFailed("Steam started, but Halvorn could not bind its graphics settings to the live Wine "
                                       "session.");
    try {
        writeFileAtomically(bottle.prefix / sessionMarkerFileName, *marker);
    } catch (const std::exception&) {
        // An unwritten marker only makes the next launch restart Steam.
    }
    return runtime;
}

} // namespace kw

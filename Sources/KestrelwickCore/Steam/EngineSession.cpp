// The engine session of a Steam game launch: the bottle's binding, synchronisation mode,
// graphics activation and routes are made current, and the Steam client is restarted only when
// its session changed. No path here kills a program: a busy bottle is refused instead. Only what
// is left of Wine's own session once the client has ended (its services and desktop, which may
// never end by themselves) is ended, as the client's start would sweep it.

#include "Steam/EngineSwitcher.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/CancellationError.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "Launchers/ManagedWindowsVersions.hpp"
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

// Under the activation lock: refuses a busy bottle, validates it and finishes or rolls back an
// interrupted graphics transaction before anything else reads the bottle's graphics state.
void recoverGraphicsState(const Bottle& bottle, const EngineSwitcher::IdleCheck& isBottleIdle,
                          const EngineSwitcher::BindingGuard& guard) {
    std::lock_guard<std::recursive_mutex> lock(GraphicsStackActivator::activationLock());
    if (LauncherUninstallActivity::isActive(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
    GraphicsStackActivator::validateBottle(bottle);
    GraphicsStackActivator::recoverInterruptedTransactionIfNeeded(bottle, isBottleIdle, guard);
}

// One call of ensureEngine, step by step. Each step reads what the request and the earlier steps
// decided; the order of the steps is the order of ensureEngine and must stay so (nothing may
// change before the availability, synchronisation and binding checks have passed).
class EngineSessionRun {
public:
    using Request = EngineSwitcher::EngineSessionRequest;

    EngineSessionRun(const Request& request, SignInHelperWatches& signInHelpers)
        : request_(request), signInHelpers_(signInHelpers), runtime_(request.managedRuntime), bottle_(request.bottle),
          services_(request.services), onLine_(request.onLine),
          stackLabel_(request.graphicsSessionPlan ? toString(request.graphicsSessionPlan->stack) : request.backend) {}

    WineRuntime run() {
        checkBackendAvailable();
        resolveSynchronization();
        computeFingerprint();
        takeBindingGuard();
        endLeftoverSession();
        preflightARebindBeforeReading();
        openRegistryContext();
        checkRoutes();
        if (reuseRunningClient()) return runtime_;
        if (!preflightRan_) runBaselinePreflight();
        activateGraphics();
        applyRoutes();
        writeEngineTag();
        // A wait that fails drops the sign-in helper, which ends it.
        SteamLauncher::SignInHelper signInHelper = startSteam();
        waitUntilInteractive();
        recordSessionMarker();
        signInHelper.confirm();
        return runtime_;
    }

private:
    // The registry the routes are read and written in, and the Wine context it runs in (the
    // requested mode, as the session's own programs use).
    struct RegistryContext {
        RegistryContext(const WineProcess& process, GraphicsExecutableRegistryBackend* injected)
            : process(process), wine(process), backend(injected ? *injected : wine) {}
        RegistryContext(const RegistryContext&) = delete;
        RegistryContext& operator=(const RegistryContext&) = delete;

        WineProcess process;
        WineGraphicsExecutableRegistryBackend wine;
        GraphicsExecutableRegistryBackend& backend;
    };

    EngineSwitcher::SwitchError refuse(const std::string& detail) const {
        return EngineSwitcher::SwitchError::backendUnavailable(request_.title, stackLabel_, detail);
    }

    static bool isBottleIdle(const Bottle& b) { return !LauncherUninstallActivity::isActive(b); }

    // Availability, then the Steam environment (sanitised when routes are managed).
    void checkBackendAvailable() {
        if (services_.resolvePlan)
            EngineSwitcher::validateBackendAvailable(request_.backend, request_.title, runtime_, services_.resolvePlan);
        else
            EngineSwitcher::validateBackendAvailable(request_.backend, request_.title, runtime_);
        environment_ = request_.graphicsRoutingPlan
                           ? GraphicsExecutableRouter::sanitizingSessionEnvironment(request_.steamEnvironment)
                           : request_.steamEnvironment;
    }

    // The requested mode against the runtime's probed capabilities.
    void resolveSynchronization() {
        const SyncMode requested = request_.sessionSynchronization;
        if (!WineSynchronization::canResolve(requested, WineRuntimeCapabilityProbe::inspect(runtime_)))
            throw WineProcessError::unsupportedSynchronization(requested);
        effective_ = WineSynchronization::effectiveMode(requested, WineRuntimeCapabilityProbe::inspect(runtime_));
        if (onLine_) {
            report(onLine_, "==> Wine synchronization: requested " + toString(requested) + ", effective " +
                                toString(effective_) + " (runtime capability verified).");
            if (const auto notice = WineSynchronization::migrationNotice(requested, runtime_))
                report(onLine_, "==> " + *notice);
        }
    }

    // The session's fingerprint, and whether the graphics plan still has to be prepared.
    void computeFingerprint() {
        const auto& sessionPlan = request_.graphicsSessionPlan;
        std::string identity;
        if (sessionPlan && sessionPlan->sessionIdentity) identity = *sessionPlan->sessionIdentity;
        if (request_.graphicsRoutingPlan) identity += (identity.empty() ? "" : ":") + request_.graphicsRoutingPlan->fingerprint;
        fingerprint_ = EngineSwitcher::sessionEnvironmentFingerprint(
            environment_, identity.empty() ? std::nullopt : std::optional<std::string>(identity), toString(effective_));
        activator_ = services_.activator ? services_.activator : &defaultGraphicsStackActivator();
        graphicsNeedPreparation_ = sessionPlan && !sessionPlan->isPrepared(bottle_, *activator_);
    }

    // Throws when the bottle's binding is not the runtime's now; checked again before each change.
    void takeBindingGuard() {
        guard_ = EngineSwitcher::runtimeMutationCommitGuard(runtime_, bottle_, request_.title, stackLabel_);
    }

    // A bottle that runs nothing but what is left of Wine's session after the client ended (the
    // person quit Steam, or its start failed) is not refused as busy: that session ends first
    // (SteamLauncher::endIdleWineSession). The checks that follow refuse whatever still runs.
    void endLeftoverSession() const {
        if (SteamLauncher::isClientRunning(bottle_) || !LauncherUninstallActivity::isActive(bottle_)) return;
        (void)SteamLauncher::endIdleWineSession(runtime_, bottle_, services_.registrySettleSeconds, request_.isCancelled);
    }

    void openRegistryContext() {
        registry_.emplace(WineProcess(runtime_, bottle_, {}, {}, {}, request_.sessionSynchronization),
                          services_.registry);
    }

    void stopSteam(const std::string& failure) {
        if (!SteamLauncher::shutdown(runtime_, bottle_, services_.gracefulTimeoutSeconds, services_.respawnWatchSeconds,
                                     std::nullopt, SteamLauncher::OtherPrograms::refuse, onLine_, request_.isCancelled))
            throw SteamError::launchFailed(failure);
        removeMarker(bottle_);
    }

    // A bottle rebound to another runtime has its WineD3D baseline proven or rebuilt before
    // anything reads it; a running client is stopped for that first.
    void preflightARebindBeforeReading() {
        if (!EngineSwitcher::needsBoundWineD3DBaselinePreflight(runtime_, bottle_)) return;
        if (SteamLauncher::isClientRunning(bottle_)) {
            report(onLine_, "==> Restarting Steam to update this bottle's WineD3D rollback baseline\u2026");
            stopSteam("Steam could not be stopped cleanly before updating this bottle's WineD3D rollback baseline.");
        }
        runBaselinePreflight();
    }

    void runBaselinePreflight() {
        preflightRan_ = true;
        if (!EngineSwitcher::selectedRuntimeIsBottleBinding(runtime_, bottle_))
            throw refuse("The bottle's recorded Wine/wineserver binding changed before graphics preflight. Halvorn "
                         "refused to prepare or launch anything with a different runtime.");
        recoverGraphicsState(bottle_, isBottleIdle, guard_);
        if (EngineSwitcher::activeRendererIsMissingBaselineAfterRuntimeRebind(bottle_))
            throw refuse("The bottle was rebound to a different Wine runtime and still has an active renderer "
                         "receipt, but its immutable WineD3D rollback baseline is missing. Halvorn refused to reuse "
                         "that renderer state because it could not be rolled back safely.");
        if (EngineSwitcher::restoredBaselineIsUnprovenAfterRuntimeRebind(runtime_, bottle_))
            throw refuse("The bottle was rebound to a different Wine runtime, but its restored WineD3D baseline has "
                         "no matching migration receipt. Halvorn refused to launch rather than restore DLLs from an "
                         "unproven Wine ABI.");
        const auto migration = GraphicsStackActivator::migrateWineD3DBaseline(bottle_, runtime_, isBottleIdle, guard_);
        if (migration.migrated)
            report(onLine_, "==> Rebuilt the WineD3D rollback baseline from " + migration.migrated->runtimeWineVersion + ".");
    }

    // A registry session started only for the check must end by itself before anything goes on.
    void settleTemporarySession(bool wasActive) const {
        if (wasActive) return;
        if (SteamLauncher::isClientRunning(bottle_))
            throw refuse("Steam started while Halvorn was checking the Wine registry. Nothing was killed; quit the new "
                         "session and try again.");
        if (!registry_->process.waitForWineserver(services_.registrySettleSeconds, {}, request_.isCancelled) ||
            LauncherUninstallActivity::isActive(bottle_))
            throw refuse("The temporary Wine registry session did not settle naturally. Halvorn left every process "
                         "untouched and refused to mutate graphics state or launch Steam while the bottle was still "
                         "busy.");
    }

    // Whether the executable and Windows-version routes are already in the registry.
    void checkRoutes() {
        if (!request_.graphicsRoutingPlan) return;
        const bool steamRunning = SteamLauncher::isClientRunning(bottle_);
        const bool active = LauncherUninstallActivity::isActive(bottle_);
        if (active && !steamRunning) throw GraphicsExecutableRouterError::bottleBusy(bottle_.name);
        const bool prepared =
            GraphicsExecutableRouter::isPrepared(*request_.graphicsRoutingPlan, bottle_, registry_->backend) &&
            ManagedWindowsVersions::registryMatches(request_.windowsVersionRoutes, registry_->backend);
        settleTemporarySession(active);
        routesNeedApplying_ = !prepared;
    }

    // True when the running client already is this session; otherwise a running client is stopped.
    bool reuseRunningClient() {
        if (!SteamLauncher::isClientRunning(bottle_)) return false;
        const auto marker = readFileIfReadable(bottle_.prefix / EngineSwitcher::sessionMarkerFileName, storedRecordLimitBytes);
        const auto pid = EngineSwitcher::activeWineserverPID(runtime_, bottle_);
        const bool matches = pid && EngineSwitcher::sessionMarkerMatches(marker, fingerprint_, *pid);
        if (!preflightRan_ && !routesNeedApplying_ && !graphicsNeedPreparation_ && matches) return true;
        report(onLine_, "==> Restarting Steam to apply this game's Wine session settings (" + toString(effective_) + ")\u2026");
        stopSteam("Steam could not be restarted cleanly to apply this game's graphics settings.");
        return false;
    }

    void activateGraphics() {
        const auto& sessionPlan = request_.graphicsSessionPlan;
        if (!sessionPlan) return;
        if (!graphicsNeedPreparation_) {
            report(onLine_, "==> Reusing verified graphics-component activation receipt.");
            return;
        }
        report(onLine_, "==> Verifying this game's graphics-component activation\u2026");
        sessionPlan->prepare(bottle_, isBottleIdle, guard_, *activator_);
        if (!sessionPlan->isPrepared(bottle_, *activator_))
            throw refuse("The component transaction completed without a matching activation receipt.");
    }

    void applyRoutes() {
        const auto& routingPlan = request_.graphicsRoutingPlan;
        if (!routingPlan) return;
        if (!routesNeedApplying_) {
            report(onLine_, "==> Reusing verified per-executable graphics routes.");
            return;
        }
        report(onLine_, "==> Applying per-executable graphics routes (Steam/CEF keep their resolved client route)\u2026");
        const bool steamRunning = SteamLauncher::isClientRunning(bottle_);
        const bool active = LauncherUninstallActivity::isActive(bottle_);
        if (active && !steamRunning) throw GraphicsExecutableRouterError::bottleBusy(bottle_.name);
        GraphicsExecutableRegistryBackend& registry = registry_->backend;
        try {
            GraphicsExecutableRouter::apply(*routingPlan, bottle_, isBottleIdle, registry,
                                            std::chrono::system_clock::now(), newUUIDString());
            ManagedWindowsVersions::prepareRegistry(request_.windowsVersionRoutes, registry, [this] { guard_(bottle_); });
        } catch (...) {
            if (!active && !SteamLauncher::isClientRunning(bottle_))
                registry_->process.waitForWineserver(services_.registrySettleSeconds);
            throw;
        }
        const bool prepared = GraphicsExecutableRouter::isPrepared(*routingPlan, bottle_, registry);
        settleTemporarySession(active);
        if (!prepared) throw refuse("The AppDefaults transaction completed without a matching routing receipt.");
    }

    void writeEngineTag() const {
        removeMarker(bottle_);
        try {
            writeFileAtomically(bottle_.prefix / EngineSwitcher::activeEngineFileName, EngineSwitcher::tag(runtime_));
        } catch (const std::exception&) {
            // The tag only informs; the session does not depend on it.
        }
    }

    // The final binding check, then the client with the session's environment and graphics route.
    // Gives the owner of paneprobe, which the wait for the client confirms.
    SteamLauncher::SignInHelper startSteam() const {
        guard_(bottle_);
        report(onLine_, "==> Starting Steam (managed engine)\u2026");
        const auto& sessionPlan = request_.graphicsSessionPlan;
        return SteamLauncher::startClient({.runtime = runtime_,
                                     .bottle = bottle_,
                                     .extraArgs = SteamLauncher::defaultClientArgs(),
                                     .environment = environment_,
                                     .trustedLibraryPaths = sessionPlan ? sessionPlan->trustedLibraryPaths
                                                                        : std::vector<fs::path>{},
                                     .trustedEnvironment = sessionPlan ? sessionPlan->trustedEnvironment
                                                                       : std::map<std::string, std::string>{},
                                     .sessionSynchronization = request_.sessionSynchronization,
                                     .onLine = onLine_,
                                     .onExit = {},
                                     .isCancelled = request_.isCancelled},
                                           signInHelpers_)
            .signInHelper;
    }

    void waitUntilInteractive() const {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(services_.interactiveTimeoutSeconds));
        while (!EngineSwitcher::isSteamInteractive(bottle_) && std::chrono::steady_clock::now() < deadline) {
            if (request_.isCancelled && request_.isCancelled()) throw CancellationError();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (!EngineSwitcher::isSteamInteractive(bottle_)) {
            removeMarker(bottle_);
            throw SteamError::launchFailed("Steam did not become interactive after its session graphics settings were applied.");
        }
    }

    void recordSessionMarker() const {
        const auto pid = EngineSwitcher::activeWineserverPID(runtime_, bottle_);
        const auto marker = pid ? EngineSwitcher::sessionMarkerString(fingerprint_, *pid, effective_) : std::nullopt;
        if (!marker)
            throw SteamError::launchFailed("Steam started, but Halvorn could not bind its graphics settings to the live "
                                           "Wine session.");
        try {
            writeFileAtomically(bottle_.prefix / EngineSwitcher::sessionMarkerFileName, *marker);
        } catch (const std::exception&) {
            // An unwritten marker only makes the next launch restart Steam.
        }
    }

    const Request& request_;
    SignInHelperWatches& signInHelpers_;
    const WineRuntime& runtime_;
    const Bottle& bottle_;
    const EngineSwitcher::EngineSessionServices& services_;
    const EngineSwitcher::LineHandler& onLine_;
    const std::string stackLabel_;

    std::map<std::string, std::string> environment_;
    SyncMode effective_ = SyncMode::automatic;
    std::string fingerprint_;
    GraphicsStackActivatorPort* activator_ = nullptr;
    bool graphicsNeedPreparation_ = false;
    EngineSwitcher::BindingGuard guard_;
    std::optional<RegistryContext> registry_;
    bool preflightRan_ = false;
    bool routesNeedApplying_ = false;
};

} // namespace

WineRuntime EngineSwitcher::ensureEngine(const EngineSessionRequest& request, SignInHelperWatches& signInHelpers) {
    return EngineSessionRun(request, signInHelpers).run();
}

} // namespace kw

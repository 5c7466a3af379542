// The launch's refusals and the Steam client start.

#include "SteamOperations/SteamLaunchOperation.hpp"

namespace kw {
namespace {
// Turns a start request into one reported outcome and builds the typed errors that explain a
// refusal. startSteamClient first checks the installation, then waits for the Input Monitoring
// answer; the engine selection, preparation and client start run inside that answer's callback, on
// whatever thread delivers it. Errors before accepted() end as refused, and exceptions from the
// work after it end as failed. The shared services and port are captured by the callback, which
// keeps them alive until the answer comes.
constexpr const char* clientStartNoKillLine = "DIAGNOSTIC NO-KILL active: launch/quit cleanup is log-only";
}  // namespace

SteamLaunchError SteamLaunchError::steamNotInstalled() {
    return SteamLaunchError(Kind::steamNotInstalled, "Install Steam from Add launcher first.");
}

// The constructor is private, so these factories are where a kind is paired with its text; this
// one alone takes the text from its caller.
SteamLaunchError SteamLaunchError::unsupportedGame(const std::string& message) {
    return SteamLaunchError(Kind::unsupportedGame, message);
}

SteamLaunchError SteamLaunchError::engineMissing() {
    return SteamLaunchError(Kind::engineMissing,
                            "No compatibility engine found. Open Settings and reset setup to reinstall it.");
}

SteamLaunchError SteamLaunchError::inputMonitoringPermissionRequired() {
    return SteamLaunchError(Kind::inputMonitoringPermissionRequired,
                            "Mouse capture needs Input Monitoring access. Enable Halvorn Duro in System Settings → "
                            "Privacy & Security → Input Monitoring, quit and reopen Halvorn, then try again.");
}

SteamLaunchError SteamLaunchError::microphonePermissionDenied() {
    return SteamLaunchError(Kind::microphonePermissionDenied,
                            "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in "
                            "System Settings → Privacy & Security → Microphone, then press Play again.");
}

bool steamInstalledOrRefused(SteamLaunchServices& services, const Bottle& bottle, SteamLaunchPort& port) {
    try {
        if (services.isSteamInstalled(bottle)) return true;
        port.finished({SteamLaunchOutcome::Kind::refused, std::make_exception_ptr(SteamLaunchError::steamNotInstalled())});
    } catch (...) {
        // A check that throws counts as a refusal too, with the original exception passed on, so
        // false always means the caller must stop without reporting again.
        port.finished({SteamLaunchOutcome::Kind::refused, std::current_exception()});
    }
    return false;
}

void startSteamClient(const SteamClientStartRequest& request, std::shared_ptr<SteamLaunchServices> services,
                      std::shared_ptr<SteamLaunchPort> port) {
    if (!steamInstalledOrRefused(*services, request.bottle, *port)) return;
    // Tested after the installation check, so a request with clientKnownRunning set is still
    // refused when Steam is not installed.
    if (request.clientKnownRunning) {
        port->finished({SteamLaunchOutcome::Kind::ignored, nullptr});
        return;
    }
    // Copied because the answer may arrive after this function has returned, when the request
    // reference may no longer be valid.
    const Bottle bottle = request.bottle;
    port->askInputMonitoring([bottle, services, port](bool granted) {
        if (!granted) {
            port->finished({SteamLaunchOutcome::Kind::refused,
                            std::make_exception_ptr(SteamLaunchError::inputMonitoringPermissionRequired())});
            return;
        }
        port->accepted();
        SteamLaunchServices::LineHandler log = [port](const std::string& line) { port->line(line); };
        try {
            if (services->diagnosticNoKill()) log(clientStartNoKillLine);
            auto located = services->locateRuntime();
            if (!located) throw SteamLaunchError::engineMissing();
            // The recorded runtime is read before bindRuntime below, and binding waits until
            // selection and the first plan have succeeded; a throw in either leaves the binding
            // untouched.
            auto recorded = services->recordedRuntime(*located, bottle);
            auto selected =
                services->selectRuntime(RuntimePreference::managed, recorded, services->runtimeCandidates());
            auto firstPlan = services->mainSteamClientPlan(selected, bottle);
            services->bindRuntime(*located, selected, bottle);
            // The cancel check holds the port weakly, so it does not extend the port's life; once
            // the port is gone it answers false, meaning not cancelled.
            std::weak_ptr<SteamLaunchPort> weakPort = port;
            auto cancelled = [weakPort] {
                auto held = weakPort.lock();
                return held && held->isCancelled();
            };
            auto prepared = services->prepareMainSteamVariant(selected, bottle, firstPlan, cancelled, log);
            // Preparation may return a different runtime from the selected one, so the plan is
            // made again for it. launchClient compares this plan with one derived from the same
            // prepared runtime.
            auto clientPlan = services->mainSteamClientPlan(prepared, bottle);
            services->applyMouseCapture(prepared, bottle, log);
            SteamLaunchServices::ClientStart start;
            start.launch.runtime = prepared;
            start.launch.bottle = bottle;
            start.launch.extraArgs = SteamLauncher::defaultClientArgs();
            start.launch.sessionSynchronization = SyncMode::automatic;
            start.launch.onLine = log;
            start.launch.onExit = [port](int32_t) { port->processExited(); };
            start.launch.isCancelled = cancelled;
            start.clientGraphicsPlan = clientPlan;
            services->launchClient(start);
        } catch (...) {
            port->finished({SteamLaunchOutcome::Kind::failed, std::current_exception()});
            return;
        }
        // Outside the try block, so an exception from this report cannot lead to a second, failed
        // outcome.
        port->finished({SteamLaunchOutcome::Kind::started, nullptr});
    });
}

}  // namespace kw

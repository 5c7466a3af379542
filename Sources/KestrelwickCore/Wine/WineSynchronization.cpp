/*
 * Turns a requested synchronization mode and a runtime's capabilities into the mode to use, and
 * then into Wine's environment variables. The overloads that take a runtime probe its files first
 * and pass the result to the capability overloads, where the decisions are made.
 * applySynchronizationVariables goes through effectiveMode, so an automatic request is settled
 * before a variable is written.
 */
#include "Wine/WineSynchronization.hpp"

#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Wine/WineRuntime.hpp"

namespace kw {

SyncMode WineSynchronization::effectiveMode(SyncMode requested, const WineRuntimeCapabilities& caps) {
    // Has to come before the next test, which would return eSync as asked. With this flag set, a
    // request for eSync ends as WINEESYNC "0".
    if (requested == SyncMode::eSync && caps.legacyESyncIsStandard) return SyncMode::disabled;
    if (requested != SyncMode::automatic) return requested;
    if (caps.supportsMSync) return SyncMode::mSync;
    if (caps.supportsESync) return SyncMode::eSync;
    return SyncMode::disabled;
}

SyncMode WineSynchronization::effectiveMode(SyncMode requested, const WineRuntime& runtime) {
    return effectiveMode(requested, WineRuntimeCapabilityProbe::inspect(runtime));
}

bool WineSynchronization::canResolve(SyncMode requested, const WineRuntimeCapabilities& caps) {
    switch (requested) {
    case SyncMode::automatic:
    case SyncMode::disabled: return true;
    case SyncMode::mSync: return caps.supportsMSync;
    // The legacy flag counts here but not in isSupported: effectiveMode can still turn such a
    // request into disabled.
    case SyncMode::eSync: return caps.supportsESync || caps.legacyESyncIsStandard;
    case SyncMode::fSync: return false;
    }
    return false;
}

bool WineSynchronization::isSupported(SyncMode mode, const WineRuntimeCapabilities& caps) {
    switch (mode) {
    case SyncMode::automatic:
    case SyncMode::disabled: return true;
    case SyncMode::mSync: return caps.supportsMSync;
    case SyncMode::eSync: return caps.supportsESync;
    case SyncMode::fSync: return false;
    }
    return false;
}

bool WineSynchronization::isSupported(SyncMode mode, const WineRuntime& runtime) {
    return isSupported(mode, WineRuntimeCapabilityProbe::inspect(runtime));
}

std::optional<std::string> WineSynchronization::migrationNotice(SyncMode requested,
                                                                const WineRuntimeCapabilities& caps) {
    if (requested == SyncMode::eSync && caps.legacyESyncIsStandard) return std::string(legacyESyncNotice);
    return std::nullopt;
}

std::optional<std::string> WineSynchronization::migrationNotice(SyncMode requested, const WineRuntime& runtime) {
    if (requested != SyncMode::eSync) return std::nullopt; // no probe for anything else
    return migrationNotice(requested, WineRuntimeCapabilityProbe::inspect(runtime));
}

void WineSynchronization::applySynchronizationVariables(SyncMode requested, const WineRuntimeCapabilities& caps,
                                                        bool runtimeIsCrossover,
                                                        std::map<std::string, std::string>& env) {
    const SyncMode mode = effectiveMode(requested, caps);
    // Written as "0" instead of left out, so that a "1" already in the map does not survive.
    env["WINEFSYNC"] = mode == SyncMode::fSync ? "1" : "0";
    if (mode == SyncMode::mSync) {
        env["WINEMSYNC"] = "1";
        // Crossover-derived builds without the kind-wine mSync fact take mSync through their
        // eSync switch as well.
        env["WINEESYNC"] = runtimeIsCrossover && !caps.wineKindSupportsMSync ? "1" : "0";
    } else {
        // Removed rather than set to "0"; a value the caller's map already held would otherwise
        // reach Wine in another mode.
        env.erase("WINEMSYNC");
        env["WINEESYNC"] = mode == SyncMode::eSync ? "1" : "0";
    }
}

} // namespace kw

/*
 * Turns four flags into a yes or no for updates with a matching sentence, and parks one relaunch
 * until it is safe.
 */
#include "Updates/AppUpdateReadiness.hpp"

#include <utility>

namespace kw {

bool AppUpdateReadiness::permitsUpdates() const {
    return localRecoveryComplete && engineInstalled && setupComplete && !setupInProgress;
}

// Together the three tests negate permitsUpdates(), so a condition added there needs a sentence
// here too.
std::optional<std::string> AppUpdateReadiness::waitingReason() const {
    if (!localRecoveryComplete) return "Checking the installed compatibility engine before updating.";
    if (setupInProgress || !setupComplete) return "Automatic updates will start after one-time setup finishes.";
    if (!engineInstalled) return "Automatic updates are waiting for the compatibility engine to be ready.";
    return std::nullopt;
}

bool UpdateInstallGate::postponeIfUnsafe(Install install) {
    if (safe_) return false;
    pending_ = std::move(install);
    return true;
}

std::optional<UpdateInstallGate::Install> UpdateInstallGate::updateSafety(bool safe) {
    safe_ = safe;
    if (!safe || !pending_) return std::nullopt;
    Install install = std::move(pending_);
    // A moved-from std::function may still test as non-empty; clearing it keeps the install from
    // being handed out twice.
    pending_ = nullptr;
    return install;
}

} // namespace kw

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kw {

// Whether any update (of the application or of the engine) may start now, and if not, why.
// A plain value; any thread.
struct AppUpdateReadiness {
    bool localRecoveryComplete = false; // the start-up engine recovery ended without error
    bool engineInstalled = false;
    bool setupComplete = false;
    bool setupInProgress = false;

    bool permitsUpdates() const;
    // The sentence shown while updates wait; none exactly when permitsUpdates().
    std::optional<std::string> waitingReason() const;

    bool operator==(const AppUpdateReadiness&) const = default;
};

// Holds back the relaunch that installs a downloaded application update while a relaunch would
// disturb something, and hands it back once that is safe. It keeps at most one install: a newer
// one replaces (and drops) the one held. A value; used from the main thread only.
class UpdateInstallGate {
public:
    using Install = std::function<void()>;

    bool isSafeForRelaunch() const { return safe_; }
    bool hasPendingInstall() const { return static_cast<bool>(pending_); }

    // False when safe: the caller installs at once and the gate keeps nothing. True when the gate
    // now holds `install` instead of whatever it held before.
    bool postponeIfUnsafe(Install install);
    // Records the safety; when it turns (or stays) safe with an install held, hands that install
    // out exactly once for the caller to run.
    std::optional<Install> updateSafety(bool safe);

private:
    bool safe_ = false;
    Install pending_;
};

} // namespace kw

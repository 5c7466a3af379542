#pragma once

// The resolved plan of one game launch, and the checks that say whether this system's
// executors can carry it out. JSON keys are the camelCase field names.

#include "Compatibility/CompatibilityScheme.hpp"
#include "Compatibility/LaunchRolePlan.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

struct LaunchPlan {
    std::int64_t steamAppID = 0;
    std::string title;
    GameLaunchStrategy strategy = GameLaunchStrategy::steamAppLaunch;
    CompatibilityScheme recommendedScheme;
    CompatibilityScheme effectiveScheme;
    std::vector<CompatibilityDependency> dependencies;
    std::vector<LaunchRolePlan> roles; // the resolver puts the client first, then the game

    // The first role plan with that role.
    std::optional<LaunchRolePlan> rolePlan(LaunchRole role) const;

    // The first role plan whose executable names the same file: backslashes become slashes,
    // slashes at both ends are removed and the text is lower-cased (no trimming of blanks).
    std::optional<LaunchRolePlan> rolePlan(const std::string& executable) const;

    // The one synchronization mode of the launch's Wine session: the single distinct mode the
    // roles ask for besides "auto", else "auto".
    SyncMode sessionSyncMode() const;

    // The refusal sentence when the plan cannot be executed on a runtime of this kind, or none.
    // Touches nothing on disk.
    std::optional<std::string> executionBlocker(WineRuntime::Kind managedRuntimeKind) const;

    // The same with the runtime's kind, and the session's synchronization mode checked against
    // what the runtime's files really carry (probed on every call; blocks while reading them).
    std::optional<std::string> executionBlocker(const WineRuntime& managedRuntime) const;

    bool operator==(const LaunchPlan&) const = default;

private:
    std::optional<std::string> executionBlocker(WineRuntime::Kind kind,
                                                const std::optional<WineRuntime>& synchronizationRuntime) const;
    static bool hasSafeAppDefaultsExecutable(const std::optional<std::string>& executable);
};

// JSON: all seven keys required on input and always written. Decoding throws DecodingError.
void to_json(nlohmann::json& json, const LaunchPlan& plan);
void from_json(const nlohmann::json& json, LaunchPlan& plan);

} // namespace kw

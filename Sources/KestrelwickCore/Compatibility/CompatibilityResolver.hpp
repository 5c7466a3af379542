#pragma once

// Turns a game's profile and the user's override into a launch plan, or refuses with the first
// CompatibilityResolverError that names the problem. Pure computation: no files, no processes,
// any thread.

#include "Compatibility/CompatProfile.hpp"
#include "Values/CompatibilityResolverError.hpp"
#include "Compatibility/CompatibilityScheme.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Compatibility/LaunchPlan.hpp"

namespace kw {

class CompatibilityResolver {
public:
    CompatibilityResolver() = delete;

    // Throws CompatibilityResolverError. Callers without a user choice pass CompatibilityUserOverride::none.
    static LaunchPlan resolve(const CompatProfile& profile, const CompatibilityUserOverride& userOverride);

    // The effective scheme: the override's set fields over the scheme; a stack set without an API or
    // runtime moves them to ones that stack serves. Cannot fail.
    static CompatibilityScheme applying(const CompatibilityUserOverride& userOverride, const CompatibilityScheme& scheme);

    // Path helpers shared with the plan's checks and the override migrations.
    // True for a non-empty relative Windows path without ":" and without empty, "." or ".." parts
    // (after trimming blanks and turning backslashes into slashes).
    static bool isSafeRelativeWindowsPath(const std::string& path);
    // Backslashes to slashes, blanks trimmed, slashes at both ends removed, lower-cased.
    static std::string executableKey(const std::string& path);
};

} // namespace kw

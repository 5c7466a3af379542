#pragma once

// The state of a helper program that a launcher compatibility recipe replaces inside a bottle,
// as the recipe coordinator returns it and the launch support receipt stores it. Here, on the
// lowest floor, because the publishers classify the helper and the launcher engines report it.

#include "Foundation/Vocabulary.hpp"
#include "Values/LauncherCompatibilityRecipeID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kw {

enum class LauncherHelperStateKind { notInstalled, vendorOriginal, legacyManaged, currentManaged, unknown, incomplete };

KW_VOCABULARY_TRAITS(LauncherHelperStateKind, "LauncherHelperStateKind", "not-installed", "vendor-original",
                     "legacy-managed", "current-managed", "unknown", "incomplete")
KW_VOCABULARY_JSON(LauncherHelperStateKind)

struct LauncherHelperState {
    LauncherCompatibilityRecipeID recipe = LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn;
    LauncherHelperStateKind kind = LauncherHelperStateKind::notInstalled;
    // Lower-case hex digests, present only when they were computed.
    std::optional<std::string> activeSHA256;
    std::optional<std::string> preservedSHA256;

    bool operator==(const LauncherHelperState&) const = default;
};

// Keys "recipe", "kind" (required) and "activeSHA256", "preservedSHA256" (written only when set).
void to_json(nlohmann::json& json, const LauncherHelperState& value);
void from_json(const nlohmann::json& json, LauncherHelperState& value);

} // namespace kw

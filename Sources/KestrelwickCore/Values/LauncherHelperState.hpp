#pragma once

// The state of a launcher helper file that a launcher compatibility recipe manages: what the
// publisher integrations' inspection finds, what the recipes' preparation reports and what the
// launch support receipt records.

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
    std::optional<std::string> activeSHA256;
    std::optional<std::string> preservedSHA256;

    bool operator==(const LauncherHelperState&) const = default;
};

// JSON keys are the field names; the two digests are left out when absent. Decoding throws
// DecodingError.
void to_json(nlohmann::json& json, const LauncherHelperState& state);
void from_json(const nlohmann::json& json, LauncherHelperState& state);

} // namespace kw

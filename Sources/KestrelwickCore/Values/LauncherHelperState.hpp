#pragma once

// The state of a helper program that a launcher compatibility recipe changes inside a bottle, as
// the recipe reports it and the launch support receipt stores it.

#include "Foundation/Vocabulary.hpp"
#include "Values/LauncherCompatibilityRecipeID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kw {

enum class LauncherHelperStateKind { notInstalled, vendorOriginal, legacyManaged, currentManaged, unknown, incomplete };

KW_VOCABULARY_TRAITS(LauncherHelperStateKind, "LauncherHelperStateKind", "not-installed", "vendor-original",
                     "legacy-managed", "current-managed", "unknown", "incomplete")

void to_json(nlohmann::json& json, const LauncherHelperStateKind& value);
void from_json(const nlohmann::json& json, LauncherHelperStateKind& value);

struct LauncherHelperState {
    LauncherCompatibilityRecipeID recipe = LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn;
    LauncherHelperStateKind kind = LauncherHelperStateKind::notInstalled;
    std::optional<std::string> activeSHA256;    // the helper the launcher starts, when computed
    std::optional<std::string> preservedSHA256; // the preserved vendor copy, when computed

    bool operator==(const LauncherHelperState&) const = default;
};

// Keys "recipe", "kind" and, only when present, "activeSHA256" and "preservedSHA256".
void to_json(nlohmann::json& json, const LauncherHelperState& value);
void from_json(const nlohmann::json& json, LauncherHelperState& value);

} // namespace kw

#pragma once

// A launcher compatibility recipe that a profile may ask to prepare before a launch.

#include "Foundation/Vocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

namespace kw {

enum class LauncherCompatibilityRecipeID { rockstarSocialClubVisibleSignIn };

KW_VOCABULARY_TRAITS(LauncherCompatibilityRecipeID, "LauncherCompatibilityRecipeID",
                     "rockstar-social-club-visible-sign-in-v2")

// The bare id string; any other text fails with DecodingError (data corrupted).
void to_json(nlohmann::json& json, const LauncherCompatibilityRecipeID& value);
void from_json(const nlohmann::json& json, LauncherCompatibilityRecipeID& value);

} // namespace kw

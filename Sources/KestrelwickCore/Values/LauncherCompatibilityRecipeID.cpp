/*
 * Stores a recipe id in JSON as its bare string and reads it back through the shared id decoder.
 */
#include "Values/LauncherCompatibilityRecipeID.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

void to_json(nlohmann::json& json, const LauncherCompatibilityRecipeID& value) { json = toString(value); }

void from_json(const nlohmann::json& json, LauncherCompatibilityRecipeID& value) {
    value = jsoncoding::asId<LauncherCompatibilityRecipeID>(json, "");
}

} // namespace kw

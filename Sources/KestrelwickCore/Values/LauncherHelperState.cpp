/*
 * Converts a launcher helper's state to and from a JSON object, with recipe and kind as id strings
 * and both digests as optional text.
 */
#include "Values/LauncherHelperState.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

KW_VOCABULARY_JSON_BODY(LauncherHelperStateKind)

void to_json(nlohmann::json& json, const LauncherHelperState& value) {
    // Starting from an empty object discards whatever the caller's value held, so an unset digest
    // leaves no stale key behind.
    json = nlohmann::json::object();
    json["recipe"] = value.recipe;
    json["kind"] = value.kind;
    if (value.activeSHA256) json["activeSHA256"] = *value.activeSHA256;
    if (value.preservedSHA256) json["preservedSHA256"] = *value.preservedSHA256;
}

void from_json(const nlohmann::json& json, LauncherHelperState& value) {
    jsoncoding::expectObject(json, "");
    value.recipe = jsoncoding::requiredId<LauncherCompatibilityRecipeID>(json, "recipe");
    value.kind = jsoncoding::requiredId<LauncherHelperStateKind>(json, "kind");
    value.activeSHA256 = jsoncoding::optionalString(json, "activeSHA256");
    value.preservedSHA256 = jsoncoding::optionalString(json, "preservedSHA256");
}

} // namespace kw

#include "Values/LauncherHelperState.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

KW_VOCABULARY_JSON_BODY(LauncherHelperStateKind)

void to_json(nlohmann::json& json, const LauncherHelperState& state) {
    json = nlohmann::json::object();
    json["recipe"] = toString(state.recipe);
    json["kind"] = toString(state.kind);
    if (state.activeSHA256) json["activeSHA256"] = *state.activeSHA256;
    if (state.preservedSHA256) json["preservedSHA256"] = *state.preservedSHA256;
}

void from_json(const nlohmann::json& json, LauncherHelperState& state) {
    jsoncoding::expectObject(json, "");
    state.recipe = jsoncoding::requiredId<LauncherCompatibilityRecipeID>(json, "recipe");
    state.kind = jsoncoding::requiredId<LauncherHelperStateKind>(json, "kind");
    state.activeSHA256 = jsoncoding::optionalString(json, "activeSHA256");
    state.preservedSHA256 = jsoncoding::optionalString(json, "preservedSHA256");
}

} // namespace kw

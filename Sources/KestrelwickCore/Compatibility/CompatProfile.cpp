/*
 * Picks a profile's launch arguments and launcher recipes, and converts profiles and their parts
 * to and from JSON. Writing a profile reaches the converters of its anti-cheat note and config
 * drops through the JSON library's lookup by argument type. The record decoders fill a local value
 * and move it out last, so a throw part way leaves the caller's value as it was. Keys are spelled
 * out separately in each direction, so a new field needs a write and a read under the same name.
 */
#include "Compatibility/CompatProfile.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

// Built on the first call, so it is ready even for another file's static initialiser; the
// reference stays valid until static destruction at exit.
const std::vector<std::string>& CompatProfile::defaultSteamClientArgs() {
    static const std::vector<std::string> arguments;
    return arguments;
}

using namespace jsoncoding;

// The per-API list replaces launchArgs and is not joined to it: with launchArgs ["-a"] and an
// entry ["-b"] for this API the result is ["-b"]. The lookup needs the exact id text, so a map key
// that is no API's id is simply not found.
std::vector<std::string> CompatProfile::launchArguments(GraphicsAPI api) const {
    if (graphicsAPILaunchArgs) {
        const auto found = graphicsAPILaunchArgs->find(toString(api));
        if (found != graphicsAPILaunchArgs->end()) return found->second;
    }
    return launchArgs;
}

std::vector<LauncherCompatibilityRecipeID> CompatProfile::effectiveLauncherCompatibility() const {
    auto recipes = launcherCompatibility.value_or(std::vector<LauncherCompatibilityRecipeID>{});
    // The older switch only fills a gap: switched on beside a list that names one other recipe,
    // the result is that one recipe alone. An absent list and an empty one count the same here,
    // though the JSON keeps them apart.
    if (rockstarWindowedSignIn.value_or(false) && recipes.empty())
        recipes.push_back(LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn);
    return recipes;
}

// ---- JSON ------------------------------------------------------------------------------

void to_json(json& out, const CompatProfile::Status& value) { out = toString(value); }
void from_json(const json& in, CompatProfile::Status& value) { value = asId<CompatProfile::Status>(in, "status"); }

void to_json(json& out, const CompatProfile::ConfigDrop& value) {
    out = json::object();
    out["root"] = toString(value.root);
    out["relative_path"] = value.relativePath;
    out["format"] = toString(value.format);
    out["sections"] = value.sections;
}

void from_json(const json& in, CompatProfile::ConfigDrop& value) {
    expectObject(in, "config_drops");
    CompatProfile::ConfigDrop out;
    out.root = asId<CompatProfile::ConfigDrop::Root>(requiredValue(in, "root"), "root");
    out.relativePath = asString(requiredValue(in, "relative_path"), "relative_path");
    out.format = asId<CompatProfile::ConfigDrop::Format>(requiredValue(in, "format"), "format");
    const auto& sections = requiredValue(in, "sections");
    if (!sections.is_object()) throw DecodingError(DecodingError::Case::typeMismatch, "sections", "an object");
    // An empty object is accepted and gives a drop without sections. Keys of a parsed JSON object
    // are unique, so emplace meets no name it already holds.
    for (const auto& [name, entries] : sections.items()) out.sections.emplace(name, asStringMap(entries, "sections"));
    value = std::move(out);
}

void to_json(json& out, const CompatProfile::AntiCheat& value) {
    // Starting from an object rather than the default null keeps a note with no texts as {}.
    out = json::object();
    if (value.vendor) out["vendor"] = *value.vendor;
    if (value.level) out["level"] = *value.level;
    if (value.status) out["status"] = *value.status;
    if (value.banRiskNote) out["ban_risk_note"] = *value.banRiskNote;
}

void from_json(const json& in, CompatProfile::AntiCheat& value) {
    expectObject(in, "anti_cheat");
    CompatProfile::AntiCheat out;
    if (const auto* v = optionalValue(in, "vendor")) out.vendor = asString(*v, "vendor");
    if (const auto* v = optionalValue(in, "level")) out.level = asString(*v, "level");
    if (const auto* v = optionalValue(in, "status")) out.status = asString(*v, "status");
    if (const auto* v = optionalValue(in, "ban_risk_note")) out.banRiskNote = asString(*v, "ban_risk_note");
    value = std::move(out);
}

void to_json(json& out, const CompatProfile& value) {
    out = json::object();
    out["steam_app_id"] = value.steamAppID;
    out["title"] = value.title;
    out["status"] = toString(value.status);
    out["graphics_backend"] = value.graphicsBackend;
    out["launch_args"] = value.launchArgs.get();
    if (value.graphicsAPILaunchArgs) out["graphics_api_launch_args"] = *value.graphicsAPILaunchArgs;
    out["steam_client_args"] = value.steamClientArgs.get();
    // The test is for presence, not for the value, so a switch set to false is written as false
    // and stays distinct from one that was not set.
    if (value.steamOverlayEnabled) out["steam_overlay"] = *value.steamOverlayEnabled;
    if (value.requiresMicrophone) out["requires_microphone"] = *value.requiresMicrophone;
    if (value.keyboardInputMode) out["keyboard_input"] = toString(*value.keyboardInputMode);
    if (value.launcherCompatibility) {
        json recipes = json::array();
        for (auto recipe : *value.launcherCompatibility) recipes.push_back(toString(recipe));
        out["launcher_compatibility"] = std::move(recipes);
    }
    // Written as stored, without folding it into the recipe list, so that a saved profile reads
    // back with the same two fields.
    if (value.rockstarWindowedSignIn) out["rockstar_windowed_sign_in"] = *value.rockstarWindowedSignIn;
    out["environment"] = value.environment.get();
    std::vector<std::string> notes(value.notes.begin(), value.notes.end());
    out["notes"] = std::move(notes);
    if (value.antiCheat) out["anti_cheat"] = *value.antiCheat;
    if (value.fallback) out["fallback"] = *value.fallback;
    if (value.testedOn) out["tested_on"] = *value.testedOn;
    if (value.directExe) out["direct_exe"] = *value.directExe;
    if (value.configDrops) out["config_drops"] = *value.configDrops;
    if (value.launchStrategy) out["launch_strategy"] = *value.launchStrategy;
    if (value.compatibilityScheme) out["compatibility_scheme"] = *value.compatibilityScheme;
}

// Nothing is caught here, so a fault in an optional field fails the whole profile just as one in a
// required field does; the store's searches then skip the file, while load lets the error through.
void from_json(const json& in, CompatProfile& value) {
    expectObject(in, "");
    CompatProfile out;
    out.steamAppID = asInt64(requiredValue(in, "steam_app_id"), "steam_app_id");
    out.title = asString(requiredValue(in, "title"), "title");
    out.status = asId<CompatProfile::Status>(requiredValue(in, "status"), "status");
    out.graphicsBackend = asString(requiredValue(in, "graphics_backend"), "graphics_backend");
    out.launchArgs = asStringList(requiredValue(in, "launch_args"), "launch_args");
    if (const auto* v = optionalValue(in, "graphics_api_launch_args")) {
        if (!v->is_object())
            throw DecodingError(DecodingError::Case::typeMismatch, "graphics_api_launch_args", "an object");
        // The API names are not checked. An empty object gives a present map without entries, for
        // which launchArguments falls back to launchArgs.
        std::map<std::string, std::vector<std::string>> lists;
        for (const auto& [api, arguments] : v->items())
            lists.emplace(api, asStringList(arguments, "graphics_api_launch_args"));
        out.graphicsAPILaunchArgs = std::move(lists);
    }
    // An empty list stays empty: defaultSteamClientArgs is not filled in here.
    out.steamClientArgs = asStringList(requiredValue(in, "steam_client_args"), "steam_client_args");
    if (const auto* v = optionalValue(in, "steam_overlay")) out.steamOverlayEnabled = asBool(*v, "steam_overlay");
    if (const auto* v = optionalValue(in, "requires_microphone"))
        out.requiresMicrophone = asBool(*v, "requires_microphone");
    if (const auto* v = optionalValue(in, "keyboard_input"))
        out.keyboardInputMode = asId<KeyboardInputMode>(*v, "keyboard_input");
    if (const auto* v = optionalValue(in, "launcher_compatibility"))
        out.launcherCompatibility = asIdList<LauncherCompatibilityRecipeID>(*v, "launcher_compatibility");
    if (const auto* v = optionalValue(in, "rockstar_windowed_sign_in"))
        out.rockstarWindowedSignIn = asBool(*v, "rockstar_windowed_sign_in");
    out.environment = asStringMap(requiredValue(in, "environment"), "environment");
    std::vector<SharedText> notes;
    // The loop keeps the temporary list alive until it ends, so each text can be moved out of it.
    for (auto& note : asStringList(requiredValue(in, "notes"), "notes")) notes.emplace_back(std::move(note));
    out.notes = std::move(notes);
    if (const auto* v = optionalValue(in, "anti_cheat"))
        out.antiCheat = asRecord<CompatProfile::AntiCheat>(*v, "anti_cheat");
    if (const auto* v = optionalValue(in, "fallback")) out.fallback = asString(*v, "fallback");
    if (const auto* v = optionalValue(in, "tested_on")) out.testedOn = asString(*v, "tested_on");
    if (const auto* v = optionalValue(in, "direct_exe")) out.directExe = asString(*v, "direct_exe");
    if (const auto* v = optionalValue(in, "config_drops"))
        out.configDrops = asRecordList<CompatProfile::ConfigDrop>(*v, "config_drops");
    if (const auto* v = optionalValue(in, "launch_strategy")) out.launchStrategy = asString(*v, "launch_strategy");
    if (const auto* v = optionalValue(in, "compatibility_scheme"))
        out.compatibilityScheme = asRecord<CompatibilityScheme>(*v, "compatibility_scheme");
    // Keys not read above are lost when the decoded profile is saved again.
    value = std::move(out);
}

} // namespace kw

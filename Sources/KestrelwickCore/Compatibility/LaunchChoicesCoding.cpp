/*
 * Converts DLL override maps between JSON objects and typed load orders.
 */
#include "Compatibility/LaunchChoicesCoding.hpp"

namespace kw::jsoncoding {

std::map<std::string, DLLOverrideMode> asDLLOverrides(const json& value, const std::string& key) {
    if (!value.is_object()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an object");
    std::map<std::string, DLLOverrideMode> out;
    // An unknown load order throws under the outer key, not the DLL's name.
    for (const auto& [name, mode] : value.items()) out.emplace(name, asId<DLLOverrideMode>(mode, key));
    return out;
}

json dllOverridesJSON(const std::map<std::string, DLLOverrideMode>& overrides) {
    // Starting from an object makes an empty map encode as {} instead of null.
    json out = json::object();
    for (const auto& [name, mode] : overrides) out[name] = toString(mode);
    return out;
}

} // namespace kw::jsoncoding

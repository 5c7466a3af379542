#include "Compatibility/CompatibilityPreferences.hpp"

#include "Foundation/DecodingError.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace kw {

CompatibilityUserOverride CompatibilityPreferences::storedOverride(std::int64_t appID, const UserDefaults& defaults) {
    const auto bytes = defaults.data(overridesKey);
    if (!bytes) return CompatibilityUserOverride::none;

    const auto document = nlohmann::json::parse(*bytes, nullptr, false);
    if (document.is_discarded())
        throw DecodingError(DecodingError::Case::dataCorrupted, "", "the stored overrides are not valid JSON.");
    jsoncoding::expectObject(document, "");

    // The whole document must decode, whichever game is asked for: nothing is salvaged here.
    std::map<std::string, CompatibilityUserOverride> overrides;
    for (const auto& [name, value] : document.items())
        overrides.emplace(name, jsoncoding::asRecord<CompatibilityUserOverride>(value, name));

    const auto found = overrides.find(std::to_string(appID));
    return found == overrides.end() ? CompatibilityUserOverride::none : found->second;
}

} // namespace kw

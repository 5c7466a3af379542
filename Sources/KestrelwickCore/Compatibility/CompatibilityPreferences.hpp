#pragma once

#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstdint>
#include <string_view>

namespace kw {

// Where the user's per-game overrides are stored: one JSON document (a data value) in the
// application's own defaults domain, one member per Steam app id in decimal.
namespace CompatibilityPreferences {

// The application's own defaults domain.
inline constexpr std::string_view appSuiteName = "org.halvorn.app.duro";

// The stored overrides: compact UTF-8 JSON with sorted member names.
inline constexpr DataPreferenceKey overridesKey{"compatibilityOverrides.v2"};

// The game's stored override; CompatibilityUserOverride::none when nothing is stored (no data
// value, or no member named by the id's plain decimal text). Throws DecodingError when the
// stored document is not an object of valid overrides, whichever id is asked for; never
// repairs or rewrites the store. Reads the defaults file (blocking).
CompatibilityUserOverride storedOverride(std::int64_t appID, const UserDefaults& defaults);

} // namespace CompatibilityPreferences

} // namespace kw

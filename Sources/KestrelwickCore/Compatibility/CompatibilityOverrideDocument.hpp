#pragma once

// Loading and saving the user's per-game overrides as one document in the application's user
// defaults, and the start-up sequence around it: load, the two one-shot migrations in their
// fixed order, then the canonical save. The application state owns the in-memory map; these
// functions only read and write the store it hands in.
//
// All functions are blocking (they read and write the defaults file) and run on the caller's
// thread. Failures of the defaults file itself (damaged, unwritable) propagate as
// UserDefaultsError; the stored document never makes them throw.

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityOverrideMigration.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

namespace CompatibilityOverrideDocument {

using Overrides = CompatibilityOverrideMigration::Overrides;

// Byte-for-byte copy of a stored document that failed to decode; written at most once (only
// while absent), never read back, never deleted.
inline constexpr DataPreferenceKey recoveryKey{"compatibilityOverrides.v2.recovery"};

// An older release's store: Steam app id (decimal text) to a graphics stack id. Read only while
// the v2 document is absent.
inline constexpr DictionaryPreferenceKey perGameEngineKey{"perGameEngine"};

struct Loaded {
    Overrides overrides;
    // False when a stored document was present but did not decode as a whole; the migrations
    // then decline and nothing is written at start. An absent document counts as clean.
    bool decodedCleanly = true;

    bool operator==(const Loaded&) const = default;
};

// The id a stored member name denotes: a decimal integer with at most one leading "+" or "-",
// fitting a signed 64-bit integer and greater than 0. None for any other name.
std::optional<std::int64_t> appID(std::string_view memberName);

// Reads the overrides from `defaults`: the v2 document when it decodes (members with unusable
// names and empty overrides left out); when it does not, stores its bytes under recoveryKey
// (only if that key is absent) and salvages the members that decode on their own; when it is
// absent, imports "perGameEngine" as stack-only overrides. Of two names denoting one id, the
// plain decimal spelling wins.
Loaded load(UserDefaults& defaults);

// The canonical document: empty overrides dropped, members named by the id's decimal text,
// compact, keys sorted. None when the overrides cannot be encoded (text that is not UTF-8).
std::optional<std::string> encode(const Overrides& overrides);

// Stores encode(overrides) under the v2 key. An encoding failure is swallowed and leaves the
// stored value unchanged. Never touches the recovery copy.
void save(UserDefaults& defaults, const Overrides& overrides);

// The shipped catalog's profile for an app id.
using CatalogLookup = std::function<std::optional<CompatProfile>(std::int64_t appID)>;

// What the application does once when it starts: load(); the first-game migration, then the
// second-game one, each saving a changed map at once and then setting its marker when it has
// decided; finally, when the document decoded cleanly (or was absent), the canonical save.
// `defaults` is the application's own domain (CompatibilityPreferences::appSuiteName); markers
// are read from and written to it too. Returns the map to use and whether it decoded cleanly.
// The first form reads the profiles from the shipped catalog (CompatProfile::findBundled).
Loaded runStartup(UserDefaults& defaults);
Loaded runStartup(UserDefaults& defaults, const CatalogLookup& bundledProfile);

} // namespace CompatibilityOverrideDocument

} // namespace kw

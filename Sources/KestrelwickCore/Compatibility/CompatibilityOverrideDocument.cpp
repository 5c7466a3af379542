/*
 * Converts between the JSON document in the user defaults and a map from app id to override, and
 * runs the start-up sequence on it. load tries the document as a whole and falls back to its
 * single members; either way, and for the older store too, the entries pass through
 * OverrideCollector, which settles names and duplicates. runStartup carries one Loaded through
 * both migrations, and its decodedCleanly flag decides whether they may act and whether the map is
 * finally written back.
 */
#include "Compatibility/CompatibilityOverrideDocument.hpp"

#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <string>
#include <utility>

namespace kw {

namespace {

using nlohmann::json;
using Overrides = CompatibilityOverrideDocument::Overrides;

// Collects members by id. Two spellings of one id leave one entry: the plain decimal spelling
// (the one single-game reads look up) wins, otherwise the first seen.
class OverrideCollector {
public:
    void add(const std::string& name, const CompatibilityUserOverride& value) {
        if (value.isEmpty()) return;
        const auto id = CompatibilityOverrideDocument::appID(name);
        if (!id) return;
        // With "+7" and "7" both present, "7" overwrites whatever is there, while emplace leaves
        // an existing entry alone, so the outcome holds in either order. An empty override under
        // "7" was dropped above and does not displace "+7".
        if (name == std::to_string(*id))
            overrides_[*id] = value;
        else
            overrides_.emplace(*id, value);
    }

    Overrides take() { return std::move(overrides_); }

private:
    Overrides overrides_;
};

// Turns both kinds of decoding failure into none, so that one bad member cannot throw out of
// load().
std::optional<CompatibilityUserOverride> decodeMember(const json& value, const std::string& name) {
    try {
        return jsoncoding::asRecord<CompatibilityUserOverride>(value, name);
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The whole document as a map from name to override, or none when any member fails.
std::optional<std::map<std::string, CompatibilityUserOverride>> decodeDocument(const json& document) {
    if (!document.is_object()) return std::nullopt;
    std::map<std::string, CompatibilityUserOverride> members;
    for (const auto& [name, value] : document.items()) {
        auto decoded = decodeMember(value, name);
        // This also applies to a member whose name denotes no app id: names are judged only later,
        // by the collector.
        if (!decoded) return std::nullopt;
        members.emplace(name, std::move(*decoded));
    }
    return members;
}

Overrides importPerGameEngine(const UserDefaults& defaults) {
    // Only a dictionary whose values are all strings is the older release's store.
    const auto legacy = defaults.stringDictionary(CompatibilityOverrideDocument::perGameEngineKey);
    if (!legacy) return {};
    OverrideCollector collector;
    for (const auto& [name, stackID] : *legacy) {
        const auto stack = tryParse<GraphicsStack>(stackID);
        // An unknown stack id costs only its own entry; the rest are still imported.
        if (!stack) continue;
        CompatibilityUserOverride value;
        value.graphicsStack = *stack;
        collector.add(name, value);
    }
    return collector.take();
}

} // namespace

std::optional<std::int64_t> CompatibilityOverrideDocument::appID(std::string_view memberName) {
    std::string_view digits = memberName;
    if (!digits.empty() && digits.front() == '-') return std::nullopt; // never greater than zero
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;

    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : digits) {
        // Also stops a second sign, as in "+-5", since only one leading "+" was removed.
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a final 7 gives exactly the highest value and passes; for an 8 the limit
        // drops to 922337203685477579 and the name is rejected.
        if (value > (highest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Reached by "0", "+0" and "000".
    if (value == 0) return std::nullopt;
    return value;
}

CompatibilityOverrideDocument::Loaded CompatibilityOverrideDocument::load(UserDefaults& defaults) {
    const auto bytes = defaults.data(CompatibilityPreferences::overridesKey);
    if (!bytes) return {importPerGameEngine(defaults), true};

    // With exceptions turned off, malformed text yields a discarded value instead of throwing, and
    // falls through to the recovery path below.
    const json document = json::parse(*bytes, nullptr, false);
    if (!document.is_discarded()) {
        if (const auto members = decodeDocument(document)) {
            OverrideCollector collector;
            for (const auto& [name, value] : *members) collector.add(name, value);
            return {collector.take(), true};
        }
    }

    // Keep the first undecodable document as it was before anything overwrites it.
    if (!defaults.contains(recoveryKey.name)) defaults.setData(recoveryKey, *bytes);

    OverrideCollector collector;
    // Anything but an object, an array for example, has no named members to salvage and ends as an
    // empty map.
    if (!document.is_discarded() && document.is_object()) {
        for (const auto& [name, value] : document.items()) {
            if (!appID(name)) continue;
            if (const auto decoded = decodeMember(value, name)) collector.add(name, *decoded);
        }
    }
    return {collector.take(), false};
}

std::optional<std::string> CompatibilityOverrideDocument::encode(const Overrides& overrides) {
    try {
        json document = json::object();
        for (const auto& [id, value] : overrides) {
            if (value.isEmpty()) continue;
            // The names sort as text, so "10" comes before "9".
            document[std::to_string(id)] = value;
        }
        // Compact; nlohmann's default object keeps its members sorted by name.
        return document.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void CompatibilityOverrideDocument::save(UserDefaults& defaults, const Overrides& overrides) {
    const auto bytes = encode(overrides);
    if (!bytes) return;
    defaults.setData(CompatibilityPreferences::overridesKey, *bytes);
}

CompatibilityOverrideDocument::Loaded CompatibilityOverrideDocument::runStartup(UserDefaults& defaults) {
    return runStartup(defaults, [](std::int64_t id) { return CompatProfile::findBundled(id); });
}

CompatibilityOverrideDocument::Loaded CompatibilityOverrideDocument::runStartup(UserDefaults& defaults,
                                                                                const CatalogLookup& bundledProfile) {
    namespace Migration = CompatibilityOverrideMigration;
    Loaded state = load(defaults);

    // Save a changed map before setting the marker: if we stop in between, the migration is
    // simply decided again at the next start.
    const auto settle = [&](const Overrides& migrated, bool shouldSetMarker, BoolPreferenceKey marker) {
        // A declined migration leaves map, store and marker alone.
        if (!shouldSetMarker) return;
        if (migrated != state.overrides) {
            state.overrides = migrated;
            save(defaults, state.overrides);
        }
        defaults.setBoolean(marker, true);
    };

    const auto meccha = Migration::evaluateMecchaDXMTShippingMigration(
        state.overrides, bundledProfile(Migration::mecchaAppID), state.decodedCleanly,
        defaults.boolean(Migration::mecchaDXMTShippingMarker));
    settle(meccha.overrides, meccha.shouldSetMarker, Migration::mecchaDXMTShippingMarker);

    // Works on the map as settle left it after the first migration, so a correction made there is
    // carried on and not undone by this save.
    const auto marvelRivals = Migration::evaluateMarvelRivalsD3D12Migration(
        state.overrides, bundledProfile(Migration::marvelRivalsAppID), state.decodedCleanly,
        defaults.boolean(Migration::marvelRivalsD3D12Marker));
    settle(marvelRivals.overrides, marvelRivals.shouldSetMarker, Migration::marvelRivalsD3D12Marker);

    // An undecodable document stays in place until the user next changes an override.
    if (state.decodedCleanly) save(defaults, state.overrides);
    return state;
}

} // namespace kw

/*
 * Looks up a title's Steam app id, either among the compatibility profiles or in a store search
 * answer. Both overloads compare titles by GameLibrarySnapshot::titleKey, so differences of case,
 * accents or spacing do not matter. Each gathers the ids of its matches and leaves the verdict to
 * agreed.
 */
#include "Steam/GameArtworkIdentity.hpp"

#include "Compatibility/CompatProfile.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace kw::GameArtworkIdentity {

namespace {

// The one id every candidate agrees on (ids of 0 or below are no ids).
std::optional<int64_t> agreed(const std::vector<int64_t>& ids) {
    std::set<int64_t> distinct;
    for (const int64_t id : ids)
        if (id > 0) distinct.insert(id);
    // Repeats collapse in the set: 570, 570 and 0 give 570, while 570 and 730, or no ids, give
    // none.
    if (distinct.size() != 1) return std::nullopt;
    return *distinct.begin();
}

} // namespace

std::optional<int64_t> steamAppID(std::string_view title, const CompatProfileList& profiles) {
    const std::string key = GameLibrarySnapshot::titleKey(title);
    std::vector<int64_t> ids;
    for (const auto& profile : profiles)
        if (GameLibrarySnapshot::titleKey(profile.title) == key) ids.push_back(profile.steamAppID);
    return agreed(ids);
}

std::optional<int64_t> steamAppID(std::string_view title, std::string_view searchResponse) {
    if (searchResponse.size() > searchResponseLimit) return std::nullopt;
    // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
    const auto json = nlohmann::json::parse(searchResponse, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto items = json.find("items");
    if (items == json.end() || !items->is_array()) return std::nullopt;

    const std::string key = GameLibrarySnapshot::titleKey(title);
    std::vector<int64_t> ids;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto name = item.find("name");
        const auto type = item.find("type");
        if (id == item.end() || !id->is_number_integer() || name == item.end() || !name->is_string()) return std::nullopt;
        // Reading 2^63 as int64_t would give a negative id, which agreed would drop without
        // refusing the answer.
        if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        if (type != item.end() && !type->is_null() && !type->is_string()) return std::nullopt;
        // A missing or null type counts as an app; another string only skips the item.
        const bool isApp = type == item.end() || type->is_null() || type->get_ref<const std::string&>() == "app";
        if (isApp && GameLibrarySnapshot::titleKey(name->get_ref<const std::string&>()) == key)
            ids.push_back(id->get<int64_t>());
    }
    return agreed(ids);
}

} // namespace kw::GameArtworkIdentity

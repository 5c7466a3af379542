#include "Bottles/BottleMetadata.hpp"

#include <nlohmann/json.hpp>

namespace kw {

std::string BottleMetadata::encode() const {
    nlohmann::json json = nlohmann::json::object();
    json["runtime_bin"] = runtimeBin;
    json["created_at"] = createdAt;
    if (runtimeMigratedAt) json["runtime_migrated_at"] = *runtimeMigratedAt;
    // Readers of the established file form expect "/" escaped; outside strings JSON has no "/".
    const std::string compact = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<BottleMetadata> BottleMetadata::decode(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto bin = json.find("runtime_bin");
    const auto created = json.find("created_at");
    if (bin == json.end() || !bin->is_string() || created == json.end() || !created->is_string()) return std::nullopt;
    BottleMetadata metadata;
    metadata.runtimeBin = bin->get<std::string>();
    metadata.createdAt = created->get<std::string>();
    if (const auto migrated = json.find("runtime_migrated_at"); migrated != json.end() && !migrated->is_null()) {
        if (!migrated->is_string()) return std::nullopt;
        metadata.runtimeMigratedAt = migrated->get<std::string>();
    }
    return metadata;
}

} // namespace kw

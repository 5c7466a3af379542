/*
 * Turns a bottle's binding record into JSON text and back, both directions using the same three
 * keys.
 */
#include "Bottles/BottleMetadata.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

// Throws when a string is not valid UTF-8, because the dump is strict.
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
        // "/opt/wine" becomes "\/opt\/wine"; JSON parsers read "\/" as "/", so decode() needs no
        // reverse step.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

BottleMetadata BottleMetadata::decode(std::string_view text) {
    using namespace jsoncoding;
    const nlohmann::json json = parseDocument(text);
    expectObject(json, "");
    // Other keys are not kept, so decoding and encoding again drops them.
    BottleMetadata metadata;
    metadata.runtimeBin = requiredString(json, "runtime_bin");
    metadata.createdAt = requiredString(json, "created_at");
    metadata.runtimeMigratedAt = optionalString(json, "runtime_migrated_at");
    return metadata;
}

} // namespace kw

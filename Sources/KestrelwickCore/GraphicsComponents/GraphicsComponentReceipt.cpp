/*
 * Converts receipts and their file records to and from JSON, and builds the three values a
 * component status can take. The keys written by each to_json are the ones its from_json reads, so
 * the two must change together. A receipt nests its file records: assigning the files vector makes
 * the JSON library call the record's own to_json for each element.
 */
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include "Foundation/JSONCoding.hpp"

#include <cstdint>

namespace kw {

using namespace jsoncoding;

void to_json(nlohmann::json& j, const GraphicsComponentFileRecord& value) {
    j = nlohmann::json{{"relativePath", value.relativePath}, {"byteCount", value.byteCount}, {"sha256", value.sha256}};
}

void from_json(const nlohmann::json& j, GraphicsComponentFileRecord& value) {
    value.relativePath = requiredString(j, "relativePath");
    value.byteCount = requiredInt64(j, "byteCount");
    value.sha256 = requiredString(j, "sha256");
}

void to_json(nlohmann::json& j, const GraphicsComponentReceipt& value) {
    j = nlohmann::json{
        {"schemaVersion", value.schemaVersion},
        {"componentID", value.componentID},
        {"version", value.version},
        {"installedAt", value.installedAt},
        {"provenance", value.provenance},
        {"files", value.files},
    };
}

void from_json(const nlohmann::json& j, GraphicsComponentReceipt& value) {
    // Only decoded here. A number other than currentSchemaVersion still loads, and validateReceipt
    // refuses it later.
    value.schemaVersion = asInt32(requiredValue(j, "schemaVersion"), "schemaVersion");
    value.componentID = requiredId<GraphicsComponentID>(j, "componentID");
    value.version = requiredString(j, "version");
    value.installedAt = requiredString(j, "installedAt");
    value.provenance = requiredRecord<GraphicsComponentProvenance>(j, "provenance");
    value.files = asRecordList<GraphicsComponentFileRecord>(requiredValue(j, "files"), "files");
}

GraphicsComponentStatus GraphicsComponentStatus::installed(GraphicsComponentReceipt receipt,
                                                           std::filesystem::path payload) {
    // Starts from the not-installed default, so reason_ stays empty. Setting receipt_ here and in
    // no other factory is what makes receipt() non-null for this kind alone.
    GraphicsComponentStatus status;
    status.kind_ = Kind::installed;
    status.receipt_ = std::move(receipt);
    status.payload_ = std::move(payload);
    return status;
}

GraphicsComponentStatus GraphicsComponentStatus::invalid(std::string reason) {
    GraphicsComponentStatus status;
    status.kind_ = Kind::invalid;
    status.reason_ = std::move(reason);
    return status;
}

// The empty braces run the private default constructor, so this result depends on the initializer
// of kind_.
GraphicsComponentStatus GraphicsComponentStatus::notInstalled() { return {}; }

} // namespace kw

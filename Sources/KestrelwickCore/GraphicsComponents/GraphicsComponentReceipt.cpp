#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>

namespace kw {

namespace {

int64_t requiredInteger(const nlohmann::json& j, const char* key) {
    const nlohmann::json& value = j.at(key);
    if (!value.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    return value.get<int64_t>();
}

} // namespace

void to_json(nlohmann::json& j, const GraphicsComponentFileRecord& value) {
    j = nlohmann::json{{"relativePath", value.relativePath}, {"byteCount", value.byteCount}, {"sha256", value.sha256}};
}

void from_json(const nlohmann::json& j, GraphicsComponentFileRecord& value) {
    if (!j.is_object()) throw std::invalid_argument("file record is not an object");
    value.relativePath = j.at("relativePath").get<std::string>();
    value.byteCount = requiredInteger(j, "byteCount");
    value.sha256 = j.at("sha256").get<std::string>();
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
    if (!j.is_object()) throw std::invalid_argument("receipt is not an object");
    const int64_t schema = requiredInteger(j, "schemaVersion");
    if (schema < INT32_MIN || schema > INT32_MAX) throw std::invalid_argument("schemaVersion out of range");
    value.schemaVersion = static_cast<int>(schema);
    value.componentID = j.at("componentID").get<GraphicsComponentID>();
    value.version = j.at("version").get<std::string>();
    value.installedAt = j.at("installedAt").get<std::string>();
    value.provenance = j.at("provenance").get<GraphicsComponentProvenance>();
    value.files = j.at("files").get<std::vector<GraphicsComponentFileRecord>>();
}

GraphicsComponentStatus GraphicsComponentStatus::installed(GraphicsComponentReceipt receipt,
                                                           std::filesystem::path payload) {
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

GraphicsComponentStatus GraphicsComponentStatus::notInstalled() { return {}; }

} // namespace kw

#pragma once

#include "GraphicsComponents/GraphicsComponentManifest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kw {

// One regular file of an installed payload.
struct GraphicsComponentFileRecord {
    std::string relativePath; // "/"-separated, relative to the payload folder
    int64_t byteCount = 0;
    std::string sha256;       // canonical digest text

    bool operator==(const GraphicsComponentFileRecord&) const = default;
};

// receipt.json of an installed component version.
struct GraphicsComponentReceipt {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    GraphicsComponentID componentID = GraphicsComponentID::dxmt;
    std::string version;
    std::string installedAt; // ISO 8601, UTC, "Z"
    GraphicsComponentProvenance provenance;
    std::vector<GraphicsComponentFileRecord> files; // sorted by relativePath

    bool operator==(const GraphicsComponentReceipt&) const = default;
};

// Every key is required when read; a wrong type or an unknown component id throws DecodingError.
void to_json(nlohmann::json& j, const GraphicsComponentFileRecord& value);
void from_json(const nlohmann::json& j, GraphicsComponentFileRecord& value);
void to_json(nlohmann::json& j, const GraphicsComponentReceipt& value);
void from_json(const nlohmann::json& j, GraphicsComponentReceipt& value);

// A component's state as worked out from disk at the moment of the check.
class GraphicsComponentStatus {
public:
    enum class Kind { installed, invalid, notInstalled };

    static GraphicsComponentStatus installed(GraphicsComponentReceipt receipt, std::filesystem::path payload);
    static GraphicsComponentStatus invalid(std::string reason);
    static GraphicsComponentStatus notInstalled();

    Kind kind() const { return kind_; }
    bool isInstalled() const { return kind_ == Kind::installed; }
    // Present only for `installed`.
    const GraphicsComponentReceipt* receipt() const { return receipt_ ? &*receipt_ : nullptr; }
    const std::filesystem::path& payload() const { return payload_; }
    // Non-empty only for `invalid`.
    const std::string& reason() const { return reason_; }

    bool operator==(const GraphicsComponentStatus&) const = default;

private:
    GraphicsComponentStatus() = default;
    Kind kind_ = Kind::notInstalled;
    std::optional<GraphicsComponentReceipt> receipt_;
    std::filesystem::path payload_;
    std::string reason_;
};

} // namespace kw

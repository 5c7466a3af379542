#pragma once

#include "GraphicsComponents/GraphicsComponentID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Present only for a component built from pinned sources rather than taken from a release.
struct GraphicsComponentSourceBuildProvenance {
    std::string sourceCommit;          // 40 lower-case hex digits
    std::string sourceArchiveURL;      // https
    std::string sourceArchiveSHA256;
    int64_t sourceArchiveByteCount = 0;
    std::string targetRuntimeIdentifier;
    std::string targetWineSHA256;
    std::string targetWineserverSHA256;
    std::string targetNTDLLSHA256;
    std::string buildRecipeSHA256;

    bool operator==(const GraphicsComponentSourceBuildProvenance&) const = default;
};

// Where a pinned archive comes from. Copied unchanged into every receipt, where it must
// still equal the pinned one: that equality ties a receipt to its release.
struct GraphicsComponentProvenance {
    std::string repositoryURL;   // https
    std::string releaseAssetURL; // https
    std::string releaseVersion;  // equal to the manifest's version
    std::string archiveSHA256;
    std::optional<int64_t> archiveByteCount;
    std::optional<GraphicsComponentSourceBuildProvenance> sourceBuild;

    bool operator==(const GraphicsComponentProvenance&) const = default;
};

// One pinned release of a component.
struct GraphicsComponentManifest {
    GraphicsComponentID id = GraphicsComponentID::dxmt;
    std::string displayName;
    std::string version; // also the name of the component's version folder
    std::string archiveFileName;
    GraphicsComponentArchiveFormat archiveFormat = GraphicsComponentArchiveFormat::tarGzip;
    GraphicsComponentProvenance provenance;
    std::vector<std::string> requiredFiles; // relative to the payload folder

    bool operator==(const GraphicsComponentManifest&) const = default;
};

// JSON: keys are the field names; absent optionals are left out, and a missing key or a
// null reads as absent. Decoding throws DecodingError naming the key.
void to_json(nlohmann::json& j, const GraphicsComponentSourceBuildProvenance& value);
void from_json(const nlohmann::json& j, GraphicsComponentSourceBuildProvenance& value);
void to_json(nlohmann::json& j, const GraphicsComponentProvenance& value);
void from_json(const nlohmann::json& j, GraphicsComponentProvenance& value);
void to_json(nlohmann::json& j, const GraphicsComponentManifest& value);
void from_json(const nlohmann::json& j, GraphicsComponentManifest& value);
KW_VOCABULARY_JSON(GraphicsComponentID)
KW_VOCABULARY_JSON(GraphicsComponentArchiveFormat)

} // namespace kw

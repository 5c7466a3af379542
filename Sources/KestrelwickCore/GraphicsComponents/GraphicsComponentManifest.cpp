/*
 * Converts manifests and the provenance nested in them to and from JSON. A manifest writes its
 * provenance, which in turn writes its source build, each through the to_json of its own type, and
 * reading follows the same nesting. Every key is spelled once for writing and once for reading, so
 * both must change together.
 */
#include "GraphicsComponents/GraphicsComponentManifest.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

KW_VOCABULARY_JSON_BODY(GraphicsComponentID)
KW_VOCABULARY_JSON_BODY(GraphicsComponentArchiveFormat)

void to_json(nlohmann::json& j, const GraphicsComponentSourceBuildProvenance& value) {
    // A braced list of pairs that each start with a string becomes a JSON object in
    // nlohmann::json, not an array.
    j = nlohmann::json{
        {"sourceCommit", value.sourceCommit},
        {"sourceArchiveURL", value.sourceArchiveURL},
        {"sourceArchiveSHA256", value.sourceArchiveSHA256},
        {"sourceArchiveByteCount", value.sourceArchiveByteCount},
        {"targetRuntimeIdentifier", value.targetRuntimeIdentifier},
        {"targetWineSHA256", value.targetWineSHA256},
        {"targetWineserverSHA256", value.targetWineserverSHA256},
        {"targetNTDLLSHA256", value.targetNTDLLSHA256},
        {"buildRecipeSHA256", value.buildRecipeSHA256},
    };
}

// Fields are assigned one by one, so an exception part-way leaves the earlier ones already
// overwritten.
void from_json(const nlohmann::json& j, GraphicsComponentSourceBuildProvenance& value) {
    value.sourceCommit = requiredString(j, "sourceCommit");
    value.sourceArchiveURL = requiredString(j, "sourceArchiveURL");
    value.sourceArchiveSHA256 = requiredString(j, "sourceArchiveSHA256");
    value.sourceArchiveByteCount = requiredInt64(j, "sourceArchiveByteCount");
    value.targetRuntimeIdentifier = requiredString(j, "targetRuntimeIdentifier");
    value.targetWineSHA256 = requiredString(j, "targetWineSHA256");
    value.targetWineserverSHA256 = requiredString(j, "targetWineserverSHA256");
    value.targetNTDLLSHA256 = requiredString(j, "targetNTDLLSHA256");
    value.buildRecipeSHA256 = requiredString(j, "buildRecipeSHA256");
}

void to_json(nlohmann::json& j, const GraphicsComponentProvenance& value) {
    j = nlohmann::json{
        {"repositoryURL", value.repositoryURL},
        {"releaseAssetURL", value.releaseAssetURL},
        {"releaseVersion", value.releaseVersion},
        {"archiveSHA256", value.archiveSHA256},
    };
    // From the pinned table, DXVK writes four keys, DXVK macOS five with its byte count, and DXMT
    // all six.
    if (value.archiveByteCount) j["archiveByteCount"] = *value.archiveByteCount;
    if (value.sourceBuild) j["sourceBuild"] = *value.sourceBuild;
}

void from_json(const nlohmann::json& j, GraphicsComponentProvenance& value) {
    value.repositoryURL = requiredString(j, "repositoryURL");
    value.releaseAssetURL = requiredString(j, "releaseAssetURL");
    value.releaseVersion = requiredString(j, "releaseVersion");
    value.archiveSHA256 = requiredString(j, "archiveSHA256");
    // Cleared first because value may hold an earlier count, which a missing key would otherwise
    // leave in place. sourceBuild needs no such step, as it is assigned in either case.
    value.archiveByteCount.reset();
    if (const auto* count = optionalValue(j, "archiveByteCount")) value.archiveByteCount = asInt64(*count, "archiveByteCount");
    value.sourceBuild = optionalRecord<GraphicsComponentSourceBuildProvenance>(j, "sourceBuild");
}

void to_json(nlohmann::json& j, const GraphicsComponentManifest& value) {
    j = nlohmann::json{
        {"id", value.id},
        {"displayName", value.displayName},
        {"version", value.version},
        {"archiveFileName", value.archiveFileName},
        {"archiveFormat", value.archiveFormat},
        {"provenance", value.provenance},
        {"requiredFiles", value.requiredFiles},
    };
}

// version and provenance.releaseVersion are read independently and not compared here, so a decoded
// manifest may hold two different values.
void from_json(const nlohmann::json& j, GraphicsComponentManifest& value) {
    value.id = requiredId<GraphicsComponentID>(j, "id");
    value.displayName = requiredString(j, "displayName");
    value.version = requiredString(j, "version");
    value.archiveFileName = requiredString(j, "archiveFileName");
    value.archiveFormat = requiredId<GraphicsComponentArchiveFormat>(j, "archiveFormat");
    value.provenance = requiredRecord<GraphicsComponentProvenance>(j, "provenance");
    value.requiredFiles = asStringList(requiredValue(j, "requiredFiles"), "requiredFiles");
}

} // namespace kw

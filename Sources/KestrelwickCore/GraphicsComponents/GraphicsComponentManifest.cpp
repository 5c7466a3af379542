#include "GraphicsComponents/GraphicsComponentManifest.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kw {

namespace {

std::string requiredString(const nlohmann::json& j, const char* key) { return j.at(key).get<std::string>(); }

// Whole numbers only: a fraction or a text is a decoding error, not a rounded size.
int64_t requiredInteger(const nlohmann::json& j, const char* key) {
    const nlohmann::json& value = j.at(key);
    if (!value.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    return value.get<int64_t>();
}

bool isPresent(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    return found != j.end() && !found->is_null();
}

} // namespace

void to_json(nlohmann::json& j, GraphicsComponentID value) { j = toString(value); }

void from_json(const nlohmann::json& j, GraphicsComponentID& value) {
    value = parseGraphicsComponentID(j.get<std::string>());
}

void to_json(nlohmann::json& j, GraphicsComponentArchiveFormat value) { j = toString(value); }

void from_json(const nlohmann::json& j, GraphicsComponentArchiveFormat& value) {
    value = parseGraphicsComponentArchiveFormat(j.get<std::string>());
}

void to_json(nlohmann::json& j, const GraphicsComponentSourceBuildProvenance& value) {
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

void from_json(const nlohmann::json& j, GraphicsComponentSourceBuildProvenance& value) {
    if (!j.is_object()) throw std::invalid_argument("source build provenance is not an object");
    value.sourceCommit = requiredString(j, "sourceCommit");
    value.sourceArchiveURL = requiredString(j, "sourceArchiveURL");
    value.sourceArchiveSHA256 = requiredString(j, "sourceArchiveSHA256");
    value.sourceArchiveByteCount = requiredInteger(j, "sourceArchiveByteCount");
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
    if (value.archiveByteCount) j["archiveByteCount"] = *value.archiveByteCount;
    if (value.sourceBuild) j["sourceBuild"] = *value.sourceBuild;
}

void from_json(const nlohmann::json& j, GraphicsComponentProvenance& value) {
    if (!j.is_object()) throw std::invalid_argument("provenance is not an object");
    value.repositoryURL = requiredString(j, "repositoryURL");
    value.releaseAssetURL = requiredString(j, "releaseAssetURL");
    value.releaseVersion = requiredString(j, "releaseVersion");
    value.archiveSHA256 = requiredString(j, "archiveSHA256");
    value.archiveByteCount.reset();
    if (isPresent(j, "archiveByteCount")) value.archiveByteCount = requiredInteger(j, "archiveByteCount");
    value.sourceBuild.reset();
    if (isPresent(j, "sourceBuild")) value.sourceBuild = j.at("sourceBuild").get<GraphicsComponentSourceBuildProvenance>();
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

void from_json(const nlohmann::json& j, GraphicsComponentManifest& value) {
    if (!j.is_object()) throw std::invalid_argument("manifest is not an object");
    value.id = j.at("id").get<GraphicsComponentID>();
    value.displayName = requiredString(j, "displayName");
    value.version = requiredString(j, "version");
    value.archiveFileName = requiredString(j, "archiveFileName");
    value.archiveFormat = j.at("archiveFormat").get<GraphicsComponentArchiveFormat>();
    value.provenance = j.at("provenance").get<GraphicsComponentProvenance>();
    value.requiredFiles = j.at("requiredFiles").get<std::vector<std::string>>();
}

} // namespace kw

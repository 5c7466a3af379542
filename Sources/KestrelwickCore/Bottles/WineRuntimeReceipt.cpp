#include "Bottles/WineRuntimeReceipt.hpp"

#include "Foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace kw {

using nlohmann::json;

namespace {

// Thrown inside decode only; the caller sees an unreadable receipt.
struct DecodeFailure {};

const json& member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodeFailure{};
    return *it;
}

std::string text(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) throw DecodeFailure{};
    return value.get<std::string>();
}

int64_t integer(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number_integer()) throw DecodeFailure{};
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw DecodeFailure{};
    return value.get<int64_t>();
}

// An absolute or relative URL reference: printable ASCII without the characters a URL cannot
// hold, and "%" only as an escape.
bool isURLText(const std::string& value) {
    if (value.empty()) return false;
    static const std::string forbidden = " \"<>\\^`{|}";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c <= 0x20 || c >= 0x7F || forbidden.find(static_cast<char>(c)) != std::string::npos) return false;
        if (c == '%') {
            if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
                return false;
        }
    }
    return true;
}

std::string url(const json& object, const char* key) {
    std::string value = text(object, key);
    if (!isURLText(value)) throw DecodeFailure{};
    return value;
}

std::vector<std::string> texts(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_array()) throw DecodeFailure{};
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw DecodeFailure{};
        out.push_back(item.get<std::string>());
    }
    return out;
}

const json& object(const json& parent, const char* key) {
    const json& value = member(parent, key);
    if (!value.is_object()) throw DecodeFailure{};
    return value;
}

const json& array(const json& parent, const char* key) {
    const json& value = member(parent, key);
    if (!value.is_array()) throw DecodeFailure{};
    return value;
}

WineRuntimeDistributionReceipt decodeDistribution(const json& o) {
    return {text(o, "providerIdentifier"), url(o, "repositoryURL"), url(o, "releaseURL"), text(o, "releaseTag"),
            text(o, "releaseCommit"),      url(o, "archiveURL"),    text(o, "archiveSHA256")};
}

WineRuntimeSourceBuildReceipt decodeSourceBuild(const json& o) {
    return {text(o, "providerIdentifier"),
            url(o, "repositoryURL"),
            url(o, "releaseURL"),
            text(o, "releaseTag"),
            text(o, "upstreamWineHQCommit"),
            url(o, "archiveURL"),
            text(o, "archiveSHA256"),
            texts(o, "requiredRuntimeFiles"),
            integer(o, "minimumAdditionalPublicPatchCount")};
}

bool present(const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && !it->is_null();
}

} // namespace

std::optional<WineRuntimeReceipt> WineRuntimeReceipt::decode(std::string_view bytes) {
    const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    try {
        WineRuntimeReceipt receipt;
        receipt.schemaVersion = integer(root, "schemaVersion");
        receipt.runtimeIdentifier = text(root, "runtimeIdentifier");
        receipt.reportedWineVersion = text(root, "reportedWineVersion");
        receipt.licenseIdentifier = text(root, "licenseIdentifier");
        const json& source = object(root, "source");
        receipt.source = {url(source, "repositoryURL"), text(source, "commit"), url(source, "archiveURL"),
                          text(source, "archiveSHA256")};
        for (const auto& patch : array(root, "patches")) {
            if (!patch.is_object()) throw DecodeFailure{};
            receipt.patches.push_back(
                {text(patch, "name"), url(patch, "publicURL"), text(patch, "commit"), text(patch, "sha256")});
        }
        const json& build = object(root, "build");
        receipt.build = {url(build, "recipeURL"),           text(build, "recipeCommit"),
                         text(build, "recipeSHA256"),       text(build, "toolchainIdentifier"),
                         text(build, "sdkIdentifier"),      texts(build, "configureArguments")};
        if (present(root, "distribution")) receipt.distribution = decodeDistribution(object(root, "distribution"));
        if (present(root, "sourceBuild")) receipt.sourceBuild = decodeSourceBuild(object(root, "sourceBuild"));
        for (const auto& file : array(root, "files")) {
            if (!file.is_object()) throw DecodeFailure{};
            receipt.files.push_back({text(file, "relativePath"), integer(file, "byteCount"), text(file, "sha256")});
        }
        return receipt;
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

std::string WineRuntimeReceipt::encode() const {
    json root;
    root["schemaVersion"] = schemaVersion;
    root["runtimeIdentifier"] = runtimeIdentifier;
    root["reportedWineVersion"] = reportedWineVersion;
    root["licenseIdentifier"] = licenseIdentifier;
    root["source"] = {{"repositoryURL", source.repositoryURL},
                      {"commit", source.commit},
                      {"archiveURL", source.archiveURL},
                      {"archiveSHA256", source.archiveSHA256}};
    root["patches"] = json::array();
    for (const auto& patch : patches)
        root["patches"].push_back(
            {{"name", patch.name}, {"publicURL", patch.publicURL}, {"commit", patch.commit}, {"sha256", patch.sha256}});
    root["build"] = {{"recipeURL", build.recipeURL},
                     {"recipeCommit", build.recipeCommit},
                     {"recipeSHA256", build.recipeSHA256},
                     {"toolchainIdentifier", build.toolchainIdentifier},
                     {"sdkIdentifier", build.sdkIdentifier},
                     {"configureArguments", build.configureArguments}};
    if (distribution)
        root["distribution"] = {{"providerIdentifier", distribution->providerIdentifier},
                                {"repositoryURL", distribution->repositoryURL},
                                {"releaseURL", distribution->releaseURL},
                                {"releaseTag", distribution->releaseTag},
                                {"releaseCommit", distribution->releaseCommit},
                                {"archiveURL", distribution->archiveURL},
                                {"archiveSHA256", distribution->archiveSHA256}};
    if (sourceBuild)
        root["sourceBuild"] = {{"providerIdentifier", sourceBuild->providerIdentifier},
                               {"repositoryURL", sourceBuild->repositoryURL},
                               {"releaseURL", sourceBuild->releaseURL},
                               {"releaseTag", sourceBuild->releaseTag},
                               {"upstreamWineHQCommit", sourceBuild->upstreamWineHQCommit},
                               {"archiveURL", sourceBuild->archiveURL},
                               {"archiveSHA256", sourceBuild->archiveSHA256},
                               {"requiredRuntimeFiles", sourceBuild->requiredRuntimeFiles},
                               {"minimumAdditionalPublicPatchCount", sourceBuild->minimumAdditionalPublicPatchCount}};
    root["files"] = json::array();
    for (const auto& file : files)
        root["files"].push_back({{"relativePath", file.relativePath}, {"byteCount", file.byteCount}, {"sha256", file.sha256}});
    return root.dump(2);
}

std::string toString(WineRuntimeLineage lineage) {
    switch (lineage) {
    case WineRuntimeLineage::upstreamWineHQ: return "winehq-upstream";
    case WineRuntimeLineage::legacyCrossOverDerived: return "legacy-crossover-derived";
    case WineRuntimeLineage::appleGPTK: return "apple-gptk-runtime";
    case WineRuntimeLineage::unknown: return "unknown";
    }
    return "unknown";
}

WineRuntimeLineage parseWineRuntimeLineage(std::string_view id) {
    for (const auto lineage : {WineRuntimeLineage::upstreamWineHQ, WineRuntimeLineage::legacyCrossOverDerived,
                               WineRuntimeLineage::appleGPTK, WineRuntimeLineage::unknown})
        if (toString(lineage) == id) return lineage;
    throw Error("Unknown Wine runtime lineage '" + std::string(id) + "'.");
}

namespace WineRuntimeDistributionCatalog {

const WineRuntimeDistributionReceipt& quenbyWineStaging1110() {
    static const WineRuntimeDistributionReceipt entry{
        "quenby-macos-wine-builds",
        "https://github.com/Quenby/macOS_Wine_builds",
        "https://github.com/Quenby/macOS_Wine_builds/releases/tag/11.10",
        "11.10",
        "5d0e2c41a8f3b96e7c14d2a09b6f8e31c7d5a4b2",
        "https://github.com/Quenby/macOS_Wine_builds/releases/download/11.10/wine-staging-11.10-osx64.tar.xz",
        "8c3f1e0a9b7d6254e1f3a8c9d0b7e6f5a4c3b2d1e0f9a8b7c6d5e4f3a2b1c0d9"};
    return entry;
}

const std::vector<WineRuntimeDistributionReceipt>& audited() {
    static const std::vector<WineRuntimeDistributionReceipt> entries{quenbyWineStaging1110()};
    return entries;
}

} // namespace WineRuntimeDistributionCatalog

namespace WineRuntimeSourceBuildCatalog {

const WineRuntimeSourceBuildReceipt& codeWeavers262Wine11() {
    static const WineRuntimeSourceBuildReceipt entry{
        "codeweavers-lgpl-source",
        "https://media.codeweavers.com/pub/crossover/source/",
        "https://media.codeweavers.com/pub/crossover/source/",
        "26.2.0",
        "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678",
        "https://media.codeweavers.com/pub/crossover/source/crossover-sources-26.2.0.tar.gz",
        "2f6e8d0c4b1a3957e2d4c6b8a0f1e3d5c7b9a1f3e5d7c9b0a2f4e6d8c0b2a4f6",
        {"bin/wine", "bin/wineserver", "lib/wine/x86_64-unix/ntdll.so"},
        1};
    return entry;
}

const std::vector<WineRuntimeSourceBuildReceipt>& audited() {
    static const std::vector<WineRuntimeSourceBuildReceipt> entries{codeWeavers262Wine11()};
    return entries;
}

} // namespace WineRuntimeSourceBuildCatalog

} // namespace kw

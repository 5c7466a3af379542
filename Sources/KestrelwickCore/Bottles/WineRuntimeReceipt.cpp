/*
 * Converts a runtime receipt between JSON and its struct, and holds the catalogs of binary
 * releases and source bases that a receipt may name. decode checks shape only: required keys,
 * value types and the spelling of URLs. The content rules, including the comparison with the
 * catalogs, are applied afterwards by WineRuntimeProvenanceVerifier::validateMetadata. encode
 * writes the same keys that decode reads, so a field added to one has to be added to the other.
 */
#include "Bottles/WineRuntimeReceipt.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

namespace {

// An absolute or relative URL reference: printable ASCII without the characters a URL cannot
// hold, and "%" only as an escape.
bool isURLText(const std::string& value) {
    // Without this test an empty text would pass, as the loop would find nothing to refuse.
    if (value.empty()) return false;
    static const std::string forbidden = " \"<>\\^`{|}";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // The bounds shut out control characters, the space, DEL and every byte of a non-ASCII
        // character, so such characters must arrive percent-encoded.
        if (c <= 0x20 || c >= 0x7F || forbidden.find(static_cast<char>(c)) != std::string::npos) return false;
        if (c == '%') {
            // Both hex digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it
            // before value[2] is read, while "%41" has size 3 and goes on to the digit tests.
            if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
                return false;
        }
    }
    return true;
}

std::string text(const json& object, const char* key) { return requiredString(object, key); }

// Checks spelling only, so "wine/wine" passes as a relative reference. Scheme and host are judged
// later, by validateMetadata.
std::string url(const json& object, const char* key) {
    std::string value = text(object, key);
    if (!isURLText(value)) throw DecodingError(DecodingError::Case::dataCorrupted, key, "the text is not a URL.");
    return value;
}

std::vector<std::string> texts(const json& object, const char* key) { return asStringList(requiredValue(object, key), key); }

// Returns a reference into object, so the document must outlive its use; decode keeps root alive
// until it returns. An empty array is accepted.
const json& asArray(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array");
    return value;
}

// The values fill the struct by position, so their order must follow the field order of the
// struct; two swapped texts would still compile. Braced values are evaluated from left to right,
// so the first bad key in this order is the one reported.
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
            requiredInt64(o, "minimumAdditionalPublicPatchCount")};
}

} // namespace

// Throws at the first missing or mistyped value, so a caller gets a complete receipt or none.
// classificationCacheSignature uses the result without validateMetadata and therefore filters the
// file paths itself.
WineRuntimeReceipt WineRuntimeReceipt::decode(std::string_view bytes) {
    const json root = parseDocument(bytes);
    expectObject(root, "");
    WineRuntimeReceipt receipt;
    receipt.schemaVersion = requiredInt64(root, "schemaVersion");
    receipt.runtimeIdentifier = text(root, "runtimeIdentifier");
    receipt.reportedWineVersion = text(root, "reportedWineVersion");
    receipt.licenseIdentifier = text(root, "licenseIdentifier");
    const json& source = requiredValue(root, "source");
    expectObject(source, "source");
    receipt.source = {url(source, "repositoryURL"), text(source, "commit"), url(source, "archiveURL"),
                      text(source, "archiveSHA256")};
    // The key must be present even when there are no patches; an empty array then leaves the list
    // empty.
    for (const auto& patch : asArray(root, "patches")) {
        expectObject(patch, "patches");
        receipt.patches.push_back(
            {text(patch, "name"), url(patch, "publicURL"), text(patch, "commit"), text(patch, "sha256")});
    }
    const json& build = requiredValue(root, "build");
    expectObject(build, "build");
    receipt.build = {url(build, "recipeURL"),           text(build, "recipeCommit"),
                     text(build, "recipeSHA256"),       text(build, "toolchainIdentifier"),
                     text(build, "sdkIdentifier"),      texts(build, "configureArguments")};
    // Each origin is optional by itself here. That exactly one of them is present is a rule of
    // validateMetadata, so a receipt with both or neither still decodes.
    if (const auto* distribution = optionalValue(root, "distribution")) {
        expectObject(*distribution, "distribution");
        receipt.distribution = decodeDistribution(*distribution);
    }
    if (const auto* sourceBuild = optionalValue(root, "sourceBuild")) {
        expectObject(*sourceBuild, "sourceBuild");
        receipt.sourceBuild = decodeSourceBuild(*sourceBuild);
    }
    // Negative sizes and repeated paths get through at this stage and are refused by
    // validateMetadata.
    for (const auto& file : asArray(root, "files")) {
        expectObject(file, "files");
        receipt.files.push_back({text(file, "relativePath"), requiredInt64(file, "byteCount"), text(file, "sha256")});
    }
    return receipt;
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
    // A default json value is null, and asArray would refuse that on reading. Starting from an
    // empty array keeps a receipt without patches decodable; the same holds for files below.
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
    // The key is left out when there is no distribution, so decode finds nothing and leaves the
    // optional empty again. sourceBuild is handled alike.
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
    // Indents by two spaces. dump throws if a string is not valid UTF-8.
    return root.dump(2);
}

namespace WineRuntimeDistributionCatalog {

// validateMetadata looks for an entry equal to the receipt's distribution, so editing a field here
// also makes receipts written with the old value ineligible. The returned reference stays valid
// until the program ends.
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

// The list that validateMetadata searches. An entry function alone has no effect until its result
// is added here.
const std::vector<WineRuntimeDistributionReceipt>& audited() {
    static const std::vector<WineRuntimeDistributionReceipt> entries{quenbyWineStaging1110()};
    return entries;
}

} // namespace WineRuntimeDistributionCatalog

namespace WineRuntimeSourceBuildCatalog {

// The eighth value lists files that must be in the receipt's inventory and are hashed before wine
// runs. The last is the least number of patches: with 1, a receipt without patches is refused. The
// commit in fifth place must equal the receipt's own source commit.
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

// Holds copies of the entries, built once on first use.
const std::vector<WineRuntimeSourceBuildReceipt>& audited() {
    static const std::vector<WineRuntimeSourceBuildReceipt> entries{codeWeavers262Wine11()};
    return entries;
}

} // namespace WineRuntimeSourceBuildCatalog

} // namespace kw

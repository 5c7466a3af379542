#pragma once

#include "Foundation/Vocabulary.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The provenance receipt "halvorn-runtime-receipt.json" in a runtime's root folder: where every
// part of the build came from. The application only reads receipts. Addresses are kept as the
// URL text they were read from and compare as text.

struct WineRuntimeSourceReceipt {
    std::string repositoryURL;
    std::string commit;
    std::string archiveURL;
    std::string archiveSHA256;
    bool operator==(const WineRuntimeSourceReceipt&) const = default;
};

struct WineRuntimePatchReceipt {
    std::string name;
    std::string publicURL;
    std::string commit;
    std::string sha256;
    bool operator==(const WineRuntimePatchReceipt&) const = default;
};

struct WineRuntimeBuildReceipt {
    std::string recipeURL;
    std::string recipeCommit;
    std::string recipeSHA256;
    std::string toolchainIdentifier;
    std::string sdkIdentifier;
    std::vector<std::string> configureArguments;
    bool operator==(const WineRuntimeBuildReceipt&) const = default;
};

struct WineRuntimeDistributionReceipt {
    std::string providerIdentifier;
    std::string repositoryURL;
    std::string releaseURL;
    std::string releaseTag;
    std::string releaseCommit;
    std::string archiveURL;
    std::string archiveSHA256;
    bool operator==(const WineRuntimeDistributionReceipt&) const = default;
};

struct WineRuntimeSourceBuildReceipt {
    std::string providerIdentifier;
    std::string repositoryURL;
    std::string releaseURL;
    std::string releaseTag;
    std::string upstreamWineHQCommit;
    std::string archiveURL;
    std::string archiveSHA256;
    std::vector<std::string> requiredRuntimeFiles;
    int64_t minimumAdditionalPublicPatchCount = 0;
    bool operator==(const WineRuntimeSourceBuildReceipt&) const = default;
};

struct WineRuntimeFileReceipt {
    std::string relativePath; // relative to the runtime root, "/"-separated
    int64_t byteCount = 0;
    std::string sha256;
    bool operator==(const WineRuntimeFileReceipt&) const = default;
};

struct WineRuntimeReceipt {
    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    std::string runtimeIdentifier;
    std::string reportedWineVersion; // what `wine --version` prints, trimmed
    std::string licenseIdentifier;
    WineRuntimeSourceReceipt source;
    std::vector<WineRuntimePatchReceipt> patches;
    WineRuntimeBuildReceipt build;
    std::optional<WineRuntimeDistributionReceipt> distribution; // exactly one of these two is valid
    std::optional<WineRuntimeSourceBuildReceipt> sourceBuild;
    std::vector<WineRuntimeFileReceipt> files;

    bool operator==(const WineRuntimeReceipt&) const = default;

    // Throws DecodingError when the text is not JSON, misses a required key, holds a value of the
    // wrong type or an address that is not a URL. Unknown keys are ignored; null optional keys
    // are absent. Says nothing about the content's validity.
    static WineRuntimeReceipt decode(std::string_view json);
    // The optional origins are written only when present.
    std::string encode() const;
};

// The family of a classified runtime, read and written as its string id.
enum class WineRuntimeLineage { upstreamWineHQ, legacyCrossOverDerived, appleGPTK, unknown };

KW_VOCABULARY_TRAITS(WineRuntimeLineage, "WineRuntimeLineage", "winehq-upstream", "legacy-crossover-derived",
                     "apple-gptk-runtime", "unknown")

// Throws DecodingError for any text but the four ids (case-sensitive).
inline WineRuntimeLineage parseWineRuntimeLineage(std::string_view id) { return parse<WineRuntimeLineage>(id); }

// The audited origins a receipt may name; a receipt matches only an entry equal in every field.
namespace WineRuntimeDistributionCatalog {
const WineRuntimeDistributionReceipt& quenbyWineStaging1110();
const std::vector<WineRuntimeDistributionReceipt>& audited();
} // namespace WineRuntimeDistributionCatalog

namespace WineRuntimeSourceBuildCatalog {
const WineRuntimeSourceBuildReceipt& codeWeavers262Wine11();
const std::vector<WineRuntimeSourceBuildReceipt>& audited();
} // namespace WineRuntimeSourceBuildCatalog

} // namespace kw

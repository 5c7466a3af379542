#pragma once

#include "Bottles/WineRuntimeClassificationCache.hpp"
#include "Bottles/WineRuntimeProvenanceFailure.hpp"
#include "Bottles/WineRuntimeReceipt.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

struct WineRuntime;

// Where a Wine runtime comes from. CrossOver-derived and Game Porting Toolkit runtimes are
// recognised from their path and folder at once; any other runtime is a verified upstream
// WineHQ 11 runtime only when its provenance receipt validates and matches the files on disk.
// Blocking; any thread.
namespace WineRuntimeProvenanceVerifier {

inline constexpr const char* receiptFileName = "halvorn-runtime-receipt.json";

// Bounds of the one `wine --version` run of a verification. A wine that never answers fails as
// versionCommandFailed after the time-out; the drain grace keeps output still in the pipe at exit.
struct VersionCommandLimits {
    double timeoutSeconds = 30.0;
    double drainGraceSeconds = 2.0;
};

// <bin folder's parent>/halvorn-runtime-receipt.json (links not resolved). Pure.
std::filesystem::path receiptURL(const WineRuntime& runtime);

// Never fails. Legacy and toolkit runtimes are answered at once; others through the
// process-wide cache, verifying again only when the runtime's files changed.
WineRuntimeProvenanceClassification classify(const WineRuntime& runtime, const VersionCommandLimits& limits = {});
// The classification when it can be given without verifying; never waits.
std::optional<WineRuntimeProvenanceClassification> cachedClassification(const WineRuntime& runtime);

// Verifies without the cache: the validated receipt, or throws the first
// WineRuntimeProvenanceFailure met. The receipt is validated and the wine executable, the
// wineserver and every file the source base requires are checked against it before the one
// run of `wine --version` (minimal environment, bounded by `limits`).
WineRuntimeReceipt verifyUpstreamWineHQ11(const WineRuntime& runtime, const VersionCommandLimits& limits = {});

// The legacy marker of a runtime: "declared legacy kind", a path marker, "cx helper binary".
std::optional<std::string> legacyMarker(const WineRuntime& runtime);
bool isAppleGPTKRuntime(const WineRuntime& runtime);

// Decodes and validates receipt bytes; throws receiptUnreadable, invalidReceipt or
// unsupportedWineVersion.
WineRuntimeReceipt decodeAndValidateReceipt(std::string_view bytes);
// The content rules alone.
void validateMetadata(const WineRuntimeReceipt& receipt);

// Not empty, no leading "/", no backslash, no empty, "." or ".." piece.
bool isSafeRelativePath(std::string_view path);

WineRuntimeClassificationCacheSignature classificationCacheSignature(const WineRuntime& runtime);
WineRuntimeClassificationCacheKey classificationCacheKey(const WineRuntime& runtime);
WineRuntimeClassificationCache& classificationCache();

// Lower-case hex SHA-256 of a file; throws kw::FileError when it cannot be read.
std::string sha256(const std::filesystem::path& file);

} // namespace WineRuntimeProvenanceVerifier
} // namespace kw

#pragma once

// A launch receipt pairs the backend a launch asked for with what the launch showed, and decides
// whether that evidence proves the backend works, so that it may be promoted. The decision is pure
// and total: it promotes or names the first requirement not met. Any thread.

#include "Probe/LaunchEvidence.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kw {

// Declared in the order the decision tests them.
enum class LaunchPromotionRejection {
    backendUnobserved,
    backendMismatch,
    evidenceProvenanceMissing,
    collectorProvenanceInvalid,
    processProvenanceInvalid,
    executableProvenanceInvalid,
    timestampProvenanceInvalid,
    observationWindowTooShort,
    insufficientRenderedFrameSamples,
    requestedStackHashMissing,
    requestedStackHashInvalid,
    requestedRuntimeHashMissing,
    requestedRuntimeHashInvalid,
    stackComponentEvidenceMissing,
    stackComponentHashMissing,
    stackComponentHashMismatch,
    runtimeComponentEvidenceMissing,
    runtimeComponentHashMissing,
    runtimeComponentHashMismatch,
    gameNotReached,
    frameNotRendered,
    terminationUnobserved,
    unsuccessfulExit,
    crashObserved,
};
KW_VOCABULARY_TRAITS(LaunchPromotionRejection, "LaunchPromotionRejection", "backend-unobserved", "backend-mismatch",
                     "evidence-provenance-missing", "collector-provenance-invalid", "process-provenance-invalid",
                     "executable-provenance-invalid", "timestamp-provenance-invalid", "observation-window-too-short",
                     "insufficient-rendered-frame-samples", "requested-stack-hash-missing",
                     "requested-stack-hash-invalid", "requested-runtime-hash-missing",
                     "requested-runtime-hash-invalid", "stack-component-evidence-missing",
                     "stack-component-hash-missing", "stack-component-hash-mismatch",
                     "runtime-component-evidence-missing", "runtime-component-hash-missing",
                     "runtime-component-hash-mismatch", "game-not-reached", "frame-not-rendered",
                     "termination-unobserved", "unsuccessful-exit", "crash-observed")
KW_VOCABULARY_JSON(LaunchPromotionRejection)

// promote, or reject with one reason.
struct LaunchPromotionDecision {
    std::optional<LaunchPromotionRejection> rejection; // none: promote

    static LaunchPromotionDecision promote() { return {}; }
    static LaunchPromotionDecision reject(LaunchPromotionRejection rejection) { return {rejection}; }
    bool isPromote() const { return !rejection; }

    bool operator==(const LaunchPromotionDecision&) const = default;
};

struct LaunchReceipt {
    static constexpr double minimumObservationDuration = 30; // seconds
    static constexpr int minimumRenderedFrameSamples = 3;    // distinct sample times

    LaunchBackendIdentity requestedPlan;
    ObservedLaunchEvidence observed;

    // The first requirement the evidence does not meet, in the order of LaunchPromotionRejection,
    // or promote. Never fails; linear in the modules and samples.
    LaunchPromotionDecision promotionDecision() const;
    bool isEligibleForPromotion() const { return promotionDecision().isPromote(); }

    bool operator==(const LaunchReceipt&) const = default;
};

// The digest text trimmed of white space and line breaks and lower-cased, when it is then 64
// hexadecimal digits; none otherwise (a "sha256:" prefix is not accepted).
std::optional<std::string> normalizedLaunchDigest(const std::optional<std::string>& text);

// JSON: {"requestedPlan", "observed"}, both required. A decision is one key: {"promote": {}} or
// {"reject": {"_0": rejection id}}. Every failure throws DecodingError.
void to_json(nlohmann::json& json, const LaunchPromotionDecision& value);
void from_json(const nlohmann::json& json, LaunchPromotionDecision& value);
void to_json(nlohmann::json& json, const LaunchReceipt& value);
void from_json(const nlohmann::json& json, LaunchReceipt& value);

} // namespace kw

/*
 * Judges whether an observed launch is good enough evidence to promote the backend that was
 * requested, and converts receipts and decisions to and from JSON. One chain of checks compares
 * the plan with the evidence and stops at the first failure, so a launch with several faults
 * reports only the earliest. The chain goes from the backend and the provenance through the
 * observation window and the digests to how the game itself fared. The component checks rely on
 * the requested digests having been normalised just before them.
 */
#include "Probe/LaunchReceipt.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace kw {

using namespace jsoncoding;

KW_VOCABULARY_JSON_BODY(LaunchPromotionRejection)

std::optional<std::string> normalizedLaunchDigest(const std::optional<std::string>& text) {
    // Absent, empty and malformed text all give no digest, so a caller that must tell absent from
    // invalid has to test the optional first, as rejection does. Text that differs only in letter
    // case or surrounding whitespace gives the same digest.
    if (!text) return std::nullopt;
    // Only ASCII letters lower-case into hexadecimal digits, so ASCII folding decides the same.
    std::string digest = asciiLowercased(trimmingWhitespaceAndNewlines(*text));
    if (!sha256::isHexDigest(digest)) return std::nullopt;
    return digest;
}

namespace {

using R = LaunchPromotionRejection;
using Clock = LaunchEvidenceProvenance::Clock;

// Evidence has to carry exactly this identifier and version. Changing either one makes evidence
// recorded under the old pair fail with collectorProvenanceInvalid.
constexpr std::string_view collectorIdentifier = "com.halvorn.compatibility-probe-core";
constexpr std::int64_t collectorVersion = 1;

// The loaded modules of the requested component (exact identifier), one of their valid digests
// equal to the requested one.
std::optional<R> componentEvidenceRejection(const std::vector<LoadedComponentEvidence>& loaded,
                                            const std::string& identifier, const std::string& digest, R missing,
                                            R hashMissing, R hashMismatch) {
    // The two flags choose the reason once no module has matched fully: no module with the
    // identifier gives missing, only absent or malformed digests give hashMissing, and at least
    // one valid but different digest gives hashMismatch. One right digest is enough, even after
    // wrong ones.
    bool matched = false;
    bool anyValid = false;
    for (const auto& module : loaded) {
        if (!module.componentIdentifier || *module.componentIdentifier != identifier) continue;
        matched = true;
        const auto valid = normalizedLaunchDigest(module.sha256);
        if (!valid) continue;
        if (*valid == digest) return std::nullopt;
        anyValid = true;
    }
    if (!matched) return missing;
    return anyValid ? hashMismatch : hashMissing;
}

// At least `needed` distinct times, in one pass: only the first `needed` distinct values are kept.
bool hasDistinctTimes(const std::vector<Clock::time_point>& times, int needed) {
    std::vector<Clock::time_point> seen;
    for (const auto time : times) {
        // A repeated time adds nothing: with `needed` at 2, the times t1, t1, t2 give true only at
        // t2.
        if (std::find(seen.begin(), seen.end(), time) != seen.end()) continue;
        seen.push_back(time);
        if (static_cast<int>(seen.size()) >= needed) return true;
    }
    // Still true here only for an empty list with `needed` at zero or below.
    return static_cast<int>(seen.size()) >= needed;
}

std::optional<R> rejection(const LaunchReceipt& receipt) {
    const auto& observed = receipt.observed;
    if (!observed.backendIdentity) return R::backendUnobserved;
    // This comparison is exact and covers the digests as supplied, so a digest that differs only
    // in letter case already fails here, before any normalising.
    if (!(*observed.backendIdentity == receipt.requestedPlan)) return R::backendMismatch;
    if (!observed.provenance) return R::evidenceProvenanceMissing;
    const auto& provenance = *observed.provenance;
    if (provenance.collectorIdentifier != collectorIdentifier || provenance.collectorVersion != collectorVersion)
        return R::collectorProvenanceInvalid;
    // Also turns away the default of 0, which a record has when no process was filled in.
    if (provenance.processIdentifier < 1) return R::processProvenanceInvalid;
    if (!provenance.executablePath.starts_with('/') || !normalizedLaunchDigest(provenance.executableSHA256))
        return R::executableProvenanceInvalid;

    // The clock's two ends lie over 584 years apart, more than 64-bit nanoseconds hold: compare
    // the instants instead of subtracting them, and subtract only when the result fits.
    const auto start = provenance.observationStartedAt;
    const auto end = provenance.observationEndedAt;
    // Both ends are inclusive. A sample exactly at the start or the end is accepted, and an
    // interval of zero length passes on to the length check below.
    if (end < start) return R::timestampProvenanceInvalid;
    for (const auto sample : provenance.renderedFrameSampleTimestamps)
        if (sample < start || sample > end) return R::timestampProvenanceInvalid;
    // Brings the minimum from seconds into the clock's own ticks, the unit of the raw difference
    // below.
    const auto minimum = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(LaunchReceipt::minimumObservationDuration));
    Clock::rep window = 0;
    const bool overflows =
        __builtin_sub_overflow(end.time_since_epoch().count(), start.time_since_epoch().count(), &window);
    // The end is known not to lie before the start, so an overflow can only mean a window longer
    // than the type can hold, which is longer than the minimum too.
    if (!overflows && window < minimum.count()) return R::observationWindowTooShort;
    if (!hasDistinctTimes(provenance.renderedFrameSampleTimestamps, LaunchReceipt::minimumRenderedFrameSamples))
        return R::insufficientRenderedFrameSamples;

    const auto& stack = receipt.requestedPlan.stackComponent;
    // Absence is tested before normalising, which would merge it with a malformed digest and lose
    // the separate reason.
    if (!stack.sha256) return R::requestedStackHashMissing;
    const auto stackDigest = normalizedLaunchDigest(stack.sha256);
    if (!stackDigest) return R::requestedStackHashInvalid;
    const auto& runtime = receipt.requestedPlan.runtime.component;
    if (!runtime.sha256) return R::requestedRuntimeHashMissing;
    const auto runtimeDigest = normalizedLaunchDigest(runtime.sha256);
    if (!runtimeDigest) return R::requestedRuntimeHashInvalid;

    // The stack is judged before the runtime, so when both lack evidence the stack's reason is the
    // one reported.
    if (const auto stackRejection =
            componentEvidenceRejection(observed.loadedComponents, stack.identifier, *stackDigest,
                                       R::stackComponentEvidenceMissing, R::stackComponentHashMissing,
                                       R::stackComponentHashMismatch))
        return stackRejection;
    if (const auto runtimeRejection =
            componentEvidenceRejection(observed.loadedComponents, runtime.identifier, *runtimeDigest,
                                       R::runtimeComponentEvidenceMissing, R::runtimeComponentHashMissing,
                                       R::runtimeComponentHashMismatch))
        return runtimeRejection;

    // Only a definite yes passes here and on the next check; unknown is rejected just like no.
    if (observed.reachedGame != ProbeObservation::yes) return R::gameNotReached;
    if (observed.renderedFrame != ProbeObservation::yes) return R::frameNotRendered;
    switch (observed.termination.kind()) {
    case LaunchTermination::Case::unknown: return R::terminationUnobserved;
    case LaunchTermination::Case::crashed: return R::crashObserved;
    case LaunchTermination::Case::exited:
        // Exit code 0 is accepted just as a process that is still running is; any other code, such
        // as 3, is an unsuccessful exit.
        if (observed.termination.exitCode() != 0) return R::unsuccessfulExit;
        return std::nullopt;
    case LaunchTermination::Case::running: return std::nullopt;
    }
    // Reached only if the kind holds a value outside the enum, which then counts as an end nobody
    // observed.
    return R::terminationUnobserved;
}

// The JSON functions below use the positions 0 and 1 directly, so the order must stay.
constexpr std::array<std::string_view, 2> decisionCases{"promote", "reject"};

} // namespace

// An empty rejection is what stands for promotion, so the result of the chain becomes the decision
// as it is.
LaunchPromotionDecision LaunchReceipt::promotionDecision() const { return {rejection(*this)}; }

void to_json(nlohmann::json& json, const LaunchPromotionDecision& value) {
    if (value.rejection)
        json = oneKeyCase(decisionCases[1], nlohmann::json{{"_0", *value.rejection}});
    else
        json = oneKeyCase(decisionCases[0]);
}

void from_json(const nlohmann::json& json, LaunchPromotionDecision& value) {
    const auto one = asOneKeyCase(json, "", decisionCases);
    if (one.index == 0)
        value = LaunchPromotionDecision::promote();
    else
        value = LaunchPromotionDecision::reject(requiredId<LaunchPromotionRejection>(one.payload, "_0"));
}

// The decision is not written. It is worked out from these two parts on each call, so a receipt
// read back is judged by the current rules.
void to_json(nlohmann::json& json, const LaunchReceipt& value) {
    json = nlohmann::json{{"requestedPlan", value.requestedPlan}, {"observed", value.observed}};
}

void from_json(const nlohmann::json& json, LaunchReceipt& value) {
    value.requestedPlan = requiredRecord<LaunchBackendIdentity>(json, "requestedPlan");
    value.observed = requiredRecord<ObservedLaunchEvidence>(json, "observed");
}

} // namespace kw

/*
 * Picks the Wine runtime for a launch from a preference, an optional bound runtime and a list of
 * installed candidates. The work is done in select, which hands back either a runtime or a refusal
 * as a value; resolve calls it and turns a refusal into a throw. A bound runtime is returned as it
 * is or refused, and candidates are looked at only when nothing is bound. Lineage and eligibility
 * come from WineRuntimeProvenanceVerifier, and the order of the candidates decides between several
 * that fit.
 */
#include "Bottles/RuntimeSelector.hpp"

#include "Bottles/WineRuntimeProvenanceVerifier.hpp"
#include "Foundation/FilePaths.hpp"

#include <unistd.h>

#include <set>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

RuntimeSelectorError::RuntimeSelectorError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

RuntimeSelectorError RuntimeSelectorError::unavailable(RuntimePreference preference) {
    RuntimeSelectorError error(Kind::unavailable,
                               "No installed runtime satisfies " + toString(preference) + " with verified provenance.");
    error.preference_ = preference;
    return error;
}

RuntimeSelectorError RuntimeSelectorError::invalidBottleRuntime(const std::string& path) {
    RuntimeSelectorError error(Kind::invalidBottleRuntime,
                               "The bottle is bound to a Wine runtime that is no longer executable: " + path + ".");
    error.path_ = path;
    return error;
}

// Keeps both sides of the conflict, so a caller can read the wanted preference and the bound
// lineage without parsing the text.
RuntimeSelectorError RuntimeSelectorError::bottleRuntimeConflict(RuntimePreference preference,
                                                                 WineRuntimeLineage boundLineage) {
    RuntimeSelectorError error(Kind::bottleRuntimeConflict,
                               "The bottle is bound to " + toString(boundLineage) + ", not " + toString(preference) +
                                   ". Clone or migrate the bottle explicitly instead of switching Wine underneath it.");
    error.preference_ = preference;
    error.boundLineage_ = boundLineage;
    return error;
}

namespace RuntimeSelector {
namespace {

// Drops later candidates whose standardised wine path was already seen, so one binary is not
// classified twice in a pass. The first occurrence stays in place, which preserves the order of
// preference: paths A, B, A give A, B.
std::vector<WineRuntime> unique(const std::vector<WineRuntime>& candidates) {
    std::vector<WineRuntime> out;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        if (seen.insert(standardized(candidate.wineBinary)).second) out.push_back(candidate);
    }
    return out;
}

// Lineage alone is not enough here: a candidate must also be eligible for public selection. The
// loop stops at the first match, so later candidates are not classified. An empty list ends in
// unavailable.
Selection firstVerifiedUpstream(const std::vector<WineRuntime>& candidates, RuntimePreference preference) {
    for (const auto& candidate : unique(candidates)) {
        const auto classification = WineRuntimeProvenanceVerifier::classify(candidate);
        if (classification.lineage == WineRuntimeLineage::upstreamWineHQ &&
            classification.isEligibleForPublicSelection())
            return candidate;
    }
    return RuntimeSelectorError::unavailable(preference);
}

// Unlike the upstream path, this one compares lineage only and does not ask about eligibility.
// With a binding the candidates are ignored, even if one of them has the wanted lineage.
Selection selectLegacy(RuntimePreference preference, WineRuntimeLineage lineage,
                       const std::optional<WineRuntime>& bottleRuntime, const std::vector<WineRuntime>& candidates) {
    if (bottleRuntime) {
        const auto bound = WineRuntimeProvenanceVerifier::classify(*bottleRuntime).lineage;
        if (bound == lineage) return *bottleRuntime;
        return RuntimeSelectorError::bottleRuntimeConflict(preference, bound);
    }
    for (const auto& candidate : unique(candidates))
        if (WineRuntimeProvenanceVerifier::classify(candidate).lineage == lineage) return candidate;
    return RuntimeSelectorError::unavailable(preference);
}

} // namespace

Selection select(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                 const std::vector<WineRuntime>& candidates) {
    // Runs before the preference is considered, so a binding whose wine cannot be executed is
    // refused for each preference instead of falling through to the candidates.
    if (bottleRuntime && !isExecutableFile(bottleRuntime->wineBinary))
        return RuntimeSelectorError::invalidBottleRuntime(bottleRuntime->wineBinary.string());
    switch (preference) {
    case RuntimePreference::automatic:
    case RuntimePreference::managed:
        // These two preferences accept the bound runtime without classifying it, whatever its
        // lineage.
        if (bottleRuntime) return *bottleRuntime;
        return firstVerifiedUpstream(candidates, preference);
    case RuntimePreference::upstreamWineHQ: {
        if (!bottleRuntime) return firstVerifiedUpstream(candidates, preference);
        const auto classification = WineRuntimeProvenanceVerifier::classify(*bottleRuntime);
        if (classification.lineage == WineRuntimeLineage::upstreamWineHQ &&
            classification.isEligibleForPublicSelection())
            return *bottleRuntime;
        return RuntimeSelectorError::bottleRuntimeConflict(preference, classification.lineage);
    }
    case RuntimePreference::crossOverDerived:
        return selectLegacy(preference, WineRuntimeLineage::legacyCrossOverDerived, bottleRuntime, candidates);
    case RuntimePreference::userInstalledGPTK:
        return selectLegacy(preference, WineRuntimeLineage::appleGPTK, bottleRuntime, candidates);
    }
    // Each case above returns, so only a preference value without a case gets here.
    return RuntimeSelectorError::unavailable(preference);
}

WineRuntime resolve(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                    const std::vector<WineRuntime>& candidates) {
    Selection selection = select(preference, bottleRuntime, candidates);
    if (auto* refusal = std::get_if<RuntimeSelectorError>(&selection)) throw std::move(*refusal);
    return std::move(std::get<WineRuntime>(selection));
}

} // namespace RuntimeSelector
} // namespace kw

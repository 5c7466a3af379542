#pragma once

// The probe planner: from an executable's fingerprint, the host's inventory and the title's
// constraints, the launch backends worth trying, in order. A ranking is a plan, never evidence:
// only a judged launch receipt confirms a backend. Pure and stateless; any thread.

#include "Foundation/Error.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "Probe/HostCapabilityInventory.hpp"
#include "Probe/PEGraphicsFingerprint.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace kw {

struct CompatibilityCandidate {
    int rank = 0; // 1 for the first, consecutive
    LaunchBackendIdentity requestedPlan;
    PEGraphicsFingerprint::Hint sourceHint{}; // the hint whose API produced the candidate

    bool evidenceIsConclusive() const { return false; }

    bool operator==(const CompatibilityCandidate&) const = default;
};

struct CompatibilityCandidateRanking {
    PEGraphicsFingerprint fingerprint; // the input, unchanged
    std::vector<CompatibilityCandidate> candidates;

    static constexpr std::string_view disclaimer = PEGraphicsFingerprint::disclaimer;
    bool evidenceIsConclusive() const { return false; }

    bool operator==(const CompatibilityCandidateRanking&) const = default;
};

// The planner's refusals. They carry no sentence (what() is empty): a caller that shows one words
// it itself. Equal by case and payload.
class CompatibilityProbePlanningError : public Error {
public:
    enum class Case {
        kernelAntiCheatUnsupported,
        unsupportedArchitecture,
        requiredStackUnavailable,
        requiredStackIncompatible,
    };

    // kernelAntiCheatUnsupported; the value a decoder starts from.
    CompatibilityProbePlanningError();
    static CompatibilityProbePlanningError kernelAntiCheatUnsupported();
    static CompatibilityProbePlanningError unsupportedArchitecture(WindowsExecutableArchitecture architecture);
    static CompatibilityProbePlanningError requiredStackUnavailable(GraphicsStack stack);
    static CompatibilityProbePlanningError requiredStackIncompatible(GraphicsStack stack);

    Case kind() const { return kind_; }
    // The payload of unsupportedArchitecture, and of the two required-stack cases.
    std::optional<WindowsExecutableArchitecture> architecture() const { return architecture_; }
    std::optional<GraphicsStack> stack() const { return stack_; }

    bool operator==(const CompatibilityProbePlanningError& other) const {
        return kind_ == other.kind_ && architecture_ == other.architecture_ && stack_ == other.stack_;
    }

private:
    Case kind_ = Case::kernelAntiCheatUnsupported;
    std::optional<WindowsExecutableArchitecture> architecture_;
    std::optional<GraphicsStack> stack_;
};

namespace CompatibilityProbePlanner {

// Candidates by detected API ("d3d12", "vulkan", "d3d11", "d3d10", "d3d9"), then by the API's
// stack row, each on the first capability of that stack whose runtime may carry it. Throws
// CompatibilityProbePlanningError, tested in this order: kernel anti-cheat, architecture,
// required stack not usable, and (after ranking) required stack giving no candidate.
CompatibilityCandidateRanking rankCandidates(const PEGraphicsFingerprint& fingerprint,
                                             const HostCapabilityInventory& inventory,
                                             const CompatibilityProbeConstraints& constraints);

// The same for a scan: its fingerprint, and constraints of its architecture.
CompatibilityCandidateRanking rankCandidates(const PEImportScanResult& scan, const HostCapabilityInventory& inventory,
                                             AntiCheatDisposition antiCheat,
                                             std::optional<GraphicsStack> requiredStack);

} // namespace CompatibilityProbePlanner

// JSON: records keyed by field names, every key required. An error is one key, its case name,
// holding {} or {"_0": id}.
void to_json(nlohmann::json& json, const CompatibilityCandidate& value);
void from_json(const nlohmann::json& json, CompatibilityCandidate& value);
void to_json(nlohmann::json& json, const CompatibilityCandidateRanking& value);
void from_json(const nlohmann::json& json, CompatibilityCandidateRanking& value);
void to_json(nlohmann::json& json, const CompatibilityProbePlanningError& value);
void from_json(const nlohmann::json& json, CompatibilityProbePlanningError& value);

} // namespace kw

#include "Probe/CompatibilityProbePlanner.hpp"

#include "Foundation/JSONCoding.hpp"

#include <array>
#include <span>
#include <utility>

namespace kw {

using namespace jsoncoding;

CompatibilityProbePlanningError::CompatibilityProbePlanningError() : Error(std::string()) {}

CompatibilityProbePlanningError CompatibilityProbePlanningError::kernelAntiCheatUnsupported() { return {}; }

CompatibilityProbePlanningError
CompatibilityProbePlanningError::unsupportedArchitecture(WindowsExecutableArchitecture architecture) {
    CompatibilityProbePlanningError error;
    error.kind_ = Case::unsupportedArchitecture;
    error.architecture_ = architecture;
    return error;
}

CompatibilityProbePlanningError CompatibilityProbePlanningError::requiredStackUnavailable(GraphicsStack stack) {
    CompatibilityProbePlanningError error;
    error.kind_ = Case::requiredStackUnavailable;
    error.stack_ = stack;
    return error;
}

CompatibilityProbePlanningError CompatibilityProbePlanningError::requiredStackIncompatible(GraphicsStack stack) {
    CompatibilityProbePlanningError error;
    error.kind_ = Case::requiredStackIncompatible;
    error.stack_ = stack;
    return error;
}

namespace CompatibilityProbePlanner {

namespace {

using API = PEGraphicsFingerprint::API;
using S = GraphicsStack;
using R = RuntimePreference;

struct DetectedAPI {
    GraphicsAPI api;
    const PEGraphicsFingerprint::Hint* hint;
};

std::optional<GraphicsAPI> planningAPI(API api) {
    switch (api) {
    case API::direct3D8:
    case API::direct3D9: return GraphicsAPI::direct3D9;
    case API::direct3D10: return GraphicsAPI::direct3D10;
    case API::direct3D11: return GraphicsAPI::direct3D11;
    case API::direct3D12: return GraphicsAPI::direct3D12;
    case API::vulkan: return GraphicsAPI::vulkan;
    case API::dxgi:
    case API::openGL: return std::nullopt;
    }
    return std::nullopt;
}

constexpr std::array<GraphicsAPI, 5> detectionOrder{GraphicsAPI::direct3D12, GraphicsAPI::vulkan,
                                                    GraphicsAPI::direct3D11, GraphicsAPI::direct3D10,
                                                    GraphicsAPI::direct3D9};

// The planner's own table, apart from every other compatibility rule of the system.
std::span<const S> stackRow(GraphicsAPI api) {
    static constexpr S direct3D12[]{S::d3dMetalUser, S::vkd3d};
    static constexpr S vulkan[]{S::moltenVK};
    static constexpr S direct3D10and11[]{S::dxmt, S::dxvk, S::d3dMetalUser, S::wineD3D};
    static constexpr S direct3D9[]{S::dxvk, S::wineD3D};
    switch (api) {
    case GraphicsAPI::direct3D12: return direct3D12;
    case GraphicsAPI::vulkan: return vulkan;
    case GraphicsAPI::direct3D11:
    case GraphicsAPI::direct3D10: return direct3D10and11;
    case GraphicsAPI::direct3D9: return direct3D9;
    case GraphicsAPI::automatic:
    case GraphicsAPI::openGL: return {};
    }
    return {};
}

bool isAdmissible(S stack, R runtime) {
    switch (stack) {
    case S::dxmt:
    case S::dxvk:
    case S::vkd3d:
    case S::wineD3D:
    case S::moltenVK: return runtime == R::upstreamWineHQ || runtime == R::managed || runtime == R::crossOverDerived;
    case S::softwareCEF:
    case S::dxvkMacOS: return runtime == R::upstreamWineHQ;
    case S::d3dMetalUser: return runtime == R::upstreamWineHQ || runtime == R::userInstalledGPTK;
    }
    return false;
}

// At most one entry per planning API, in detection order, each citing its first hint.
std::vector<DetectedAPI> orderedDetectedAPIs(const PEGraphicsFingerprint& fingerprint) {
    std::array<const PEGraphicsFingerprint::Hint*, 7> firstHint{}; // indexed by GraphicsAPI
    for (const auto& hint : fingerprint.hints) {
        const auto api = planningAPI(hint.api);
        if (!api) continue;
        auto& slot = firstHint[static_cast<std::size_t>(*api)];
        if (!slot) slot = &hint;
    }
    std::vector<DetectedAPI> detected;
    for (const auto api : detectionOrder)
        if (const auto* hint = firstHint[static_cast<std::size_t>(api)]) detected.push_back({api, hint});
    return detected;
}

// The first capability of `stack` whose runtime (the first with its identifier) may carry it. A
// capability whose first-matching runtime is inadmissible is passed over even when a later
// runtime of that identifier would do.
std::optional<std::pair<const HostGraphicsStackCapability*, const HostRuntimeIdentity*>>
usableCapability(S stack, const HostCapabilityInventory& inventory) {
    for (const auto& capability : inventory.graphicsStacks) {
        if (capability.stack != stack) continue;
        const HostRuntimeIdentity* runtime = nullptr;
        for (const auto& candidate : inventory.runtimes)
            if (candidate.identifier() == capability.runtimeIdentifier) {
                runtime = &candidate;
                break;
            }
        if (runtime && isAdmissible(stack, runtime->preference)) return std::pair{&capability, runtime};
    }
    return std::nullopt;
}

} // namespace

CompatibilityCandidateRanking rankCandidates(const PEGraphicsFingerprint& fingerprint,
                                             const HostCapabilityInventory& inventory,
                                             const CompatibilityProbeConstraints& constraints) {
    if (constraints.antiCheat == AntiCheatDisposition::kernelUnsupported)
        throw CompatibilityProbePlanningError::kernelAntiCheatUnsupported();
    if (!inventory.supportedArchitectures.contains(constraints.architecture))
        throw CompatibilityProbePlanningError::unsupportedArchitecture(constraints.architecture);
    if (constraints.requiredStack && !usableCapability(*constraints.requiredStack, inventory))
        throw CompatibilityProbePlanningError::requiredStackUnavailable(*constraints.requiredStack);

    CompatibilityCandidateRanking ranking{fingerprint, {}};
    for (const auto& detected : orderedDetectedAPIs(fingerprint)) {
        for (const auto stack : stackRow(detected.api)) {
            if (constraints.requiredStack && *constraints.requiredStack != stack) continue;
            const auto usable = usableCapability(stack, inventory);
            if (!usable) continue;
            ranking.candidates.push_back(CompatibilityCandidate{
                static_cast<int>(ranking.candidates.size()) + 1,
                LaunchBackendIdentity{constraints.architecture, detected.api, stack, usable->first->component,
                                      *usable->second},
                *detected.hint,
            });
        }
    }
    if (constraints.requiredStack && ranking.candidates.empty())
        throw CompatibilityProbePlanningError::requiredStackIncompatible(*constraints.requiredStack);
    return ranking;
}

CompatibilityCandidateRanking rankCandidates(const PEImportScanResult& scan, const HostCapabilityInventory& inventory,
                                             AntiCheatDisposition antiCheat,
                                             std::optional<GraphicsStack> requiredStack) {
    return rankCandidates(peGraphicsFingerprint(scan), inventory,
                          CompatibilityProbeConstraints{scan.architecture, antiCheat, requiredStack});
}

} // namespace CompatibilityProbePlanner

void to_json(nlohmann::json& json, const CompatibilityCandidate& value) {
    json = nlohmann::json{
        {"rank", value.rank}, {"requestedPlan", value.requestedPlan}, {"sourceHint", value.sourceHint}};
}

void from_json(const nlohmann::json& json, CompatibilityCandidate& value) {
    value.rank = asInt32(requiredValue(json, "rank"), "rank");
    value.requestedPlan = requiredRecord<LaunchBackendIdentity>(json, "requestedPlan");
    value.sourceHint = requiredRecord<PEGraphicsFingerprint::Hint>(json, "sourceHint");
}

void to_json(nlohmann::json& json, const CompatibilityCandidateRanking& value) {
    json = nlohmann::json{{"fingerprint", value.fingerprint}, {"candidates", value.candidates}};
}

void from_json(const nlohmann::json& json, CompatibilityCandidateRanking& value) {
    value.fingerprint = requiredRecord<PEGraphicsFingerprint>(json, "fingerprint");
    value.candidates = asRecordList<CompatibilityCandidate>(requiredValue(json, "candidates"), "candidates");
}

namespace {
constexpr std::array<std::string_view, 4> planningErrorCases{
    "kernelAntiCheatUnsupported", "unsupportedArchitecture", "requiredStackUnavailable", "requiredStackIncompatible"};
} // namespace

void to_json(nlohmann::json& json, const CompatibilityProbePlanningError& value) {
    using Case = CompatibilityProbePlanningError::Case;
    nlohmann::json payload = nlohmann::json::object();
    if (value.kind() == Case::unsupportedArchitecture) payload["_0"] = toString(*value.architecture());
    if (value.stack()) payload["_0"] = *value.stack();
    json = oneKeyCase(planningErrorCases[static_cast<std::size_t>(value.kind())], std::move(payload));
}

void from_json(const nlohmann::json& json, CompatibilityProbePlanningError& value) {
    using Case = CompatibilityProbePlanningError::Case;
    const auto one = asOneKeyCase(json, "", planningErrorCases);
    switch (static_cast<Case>(one.index)) {
    case Case::kernelAntiCheatUnsupported:
        value = CompatibilityProbePlanningError::kernelAntiCheatUnsupported();
        return;
    case Case::unsupportedArchitecture:
        value = CompatibilityProbePlanningError::unsupportedArchitecture(
            requiredId<WindowsExecutableArchitecture>(one.payload, "_0"));
        return;
    case Case::requiredStackUnavailable:
        value = CompatibilityProbePlanningError::requiredStackUnavailable(
            requiredId<GraphicsStack>(one.payload, "_0"));
        return;
    case Case::requiredStackIncompatible:
        value = CompatibilityProbePlanningError::requiredStackIncompatible(
            requiredId<GraphicsStack>(one.payload, "_0"));
        return;
    }
}

} // namespace kw

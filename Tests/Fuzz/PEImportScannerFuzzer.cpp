// Feeds arbitrary bytes to the PE import scanner: it must either return a result or throw its
// own typed error, never read out of bounds or crash. Tight limits are tried too so that every
// limit path is reached with small inputs. Every accepted scan is also ranked by the probe
// planner against a fixed host: a ranking or a planning refusal, ranks consecutive.
#include "Foundation/PEImportScanner.hpp"
#include "Probe/CompatibilityProbePlanner.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace PEImportScannerFuzzer {

namespace {

using S = kw::GraphicsStack;

const kw::HostCapabilityInventory& host() {
    static const kw::HostCapabilityInventory inventory = [] {
        const kw::HostRuntimeIdentity managed{kw::RuntimePreference::managed, {"managed", "1", std::nullopt}};
        const kw::HostRuntimeIdentity toolkit{kw::RuntimePreference::userInstalledGPTK, {"gptk", "1", std::nullopt}};
        kw::HostCapabilityInventory out;
        out.supportedArchitectures = {kw::WindowsExecutableArchitecture::x86_64, kw::WindowsExecutableArchitecture::arm64};
        for (const auto stack : {S::dxmt, S::dxvk, S::vkd3d, S::wineD3D, S::moltenVK})
            out.graphicsStacks.push_back({stack, {kw::toString(stack), std::nullopt, std::nullopt}, "managed"});
        out.graphicsStacks.push_back({S::d3dMetalUser, {"d3dmetal", std::nullopt, std::nullopt}, "gptk"});
        out.runtimes = {managed, toolkit};
        return out;
    }();
    return inventory;
}

void rank(const kw::PEImportScanResult& result, std::optional<S> required) {
    try {
        const auto ranking =
            kw::CompatibilityProbePlanner::rankCandidates(result, host(), kw::AntiCheatDisposition::none, required);
        if (!(ranking.fingerprint == kw::peGraphicsFingerprint(result))) __builtin_trap();
        for (size_t i = 0; i < ranking.candidates.size(); ++i) {
            const auto& candidate = ranking.candidates[i];
            if (candidate.rank != static_cast<int>(i) + 1 || candidate.evidenceIsConclusive()) __builtin_trap();
            if (required && candidate.requestedPlan.graphicsStack != *required) __builtin_trap();
            if (candidate.requestedPlan.architecture != result.architecture) __builtin_trap();
        }
    } catch (const kw::CompatibilityProbePlanningError&) {
    }
}

void scanOnce(std::span<const uint8_t> bytes, const kw::PEImportScanner::Limits& limits) {
    try {
        const auto result = kw::PEImportScanner::scan(bytes, limits);
        const auto fingerprint = result.graphicsFingerprint();
        if (fingerprint.isConclusive()) __builtin_trap();
        if (static_cast<int64_t>(result.importedDLLs.size()) > limits.maximumImportedDLLs) __builtin_trap();
        for (const auto& name : result.importedDLLs)
            if (name.empty() || static_cast<int64_t>(name.size()) >= limits.maximumDLLNameLength) __builtin_trap();
        rank(result, std::nullopt);
        rank(result, S::dxvk);
    } catch (const kw::PEImportScannerError&) {
    }
}

} // namespace

KW_FUZZ_TARGET(PEImportScannerFuzzer) {
    const std::span<const uint8_t> bytes(data, size);
    scanOnce(bytes, kw::PEImportScanner::Limits::default_);
    scanOnce(bytes, kw::PEImportScanner::Limits{1 << 20, 4, 4, 16, 256});
    return 0;
}

} // namespace PEImportScannerFuzzer

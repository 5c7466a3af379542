// Values shared by the probe's tests: a receipt that meets every requirement, and one change per
// requirement that breaks it.
#pragma once

#include "Foundation/ISO8601.hpp"
#include "Foundation/SHA256.hpp"
#include "Probe/LaunchReceipt.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kw::test::probe {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Precondition: the text must parse, because the result is dereferenced without a check. Pass
// literals only.
inline Clock::time_point at(const char* text) { return *iso8601::parse(text); }

// The digest is worked out on first use and kept for the whole run, so the returned reference
// stays valid. The plan and the module evidence both take it from here, which is what makes them
// match.
inline const std::string& stackDigest() {
    static const std::string digest = sha256::hex("dxvk payload");
    return digest;
}
inline const std::string& runtimeDigest() {
    static const std::string digest = sha256::hex("runtime payload");
    return digest;
}
// A well-formed digest that equals neither of the two above, so a row using it fails on the
// comparison and not on the digest's form.
inline const std::string& otherDigest() {
    static const std::string digest = sha256::hex("something else");
    return digest;
}

// Returns a fresh value on each call. A receipt holds two of them, and changing one leaves the
// other as it was.
inline LaunchBackendIdentity requestedPlan() {
    return LaunchBackendIdentity{
        WindowsExecutableArchitecture::x86_64,
        GraphicsAPI::direct3D11,
        GraphicsStack::dxvk,
        CompatibilityComponentIdentity{"dxvk", "2.3", stackDigest()},
        HostRuntimeIdentity{RuntimePreference::managed,
                            CompatibilityComponentIdentity{"halvorn-runtime", "2.0", runtimeDigest()}},
    };
}

// A fixed start keeps every timestamp in these receipts the same from run to run.
inline const Clock::time_point& windowStart() {
    static const auto start = at("2026-03-01T12:00:00Z");
    return start;
}

// Meets every requirement: promoted while the game runs.
inline LaunchReceipt promotableReceipt() {
    LaunchReceipt receipt;
    receipt.requestedPlan = requestedPlan();
    auto& observed = receipt.observed;
    observed.backendIdentity = requestedPlan();
    // The first two modules carry the digests named in the plan. The third has neither identifier
    // nor digest; an empty optional never equals a string, so the helpers below that search by
    // identifier pass over it.
    observed.loadedComponents = {
        {"dxvk", "d3d11.dll", stackDigest()},
        {"halvorn-runtime", "ntdll.dll", runtimeDigest()},
        {std::nullopt, "kernel32.dll", std::nullopt},
    };
    observed.reachedGame = ProbeObservation::yes;
    observed.renderedFrame = ProbeObservation::yes;
    observed.termination = LaunchTermination::running();
    const auto start = windowStart();
    // The window lasts 45 s and holds three distinct samples, at 1, 2 and 3 s, so the window and
    // sample rows below each have something valid to break.
    observed.provenance = LaunchEvidenceProvenance{
        "com.halvorn.compatibility-probe-core",
        1,
        *UUID::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427"),
        4242,
        "/Users/player/Games/Example/game.exe",
        sha256::hex("game.exe"),
        start,
        start + 45s,
        {start + 1s, start + 2s, start + 3s},
    };
    return receipt;
}

// The plan and the observed backend changed alike, so that they stay equal.
inline void changePlan(LaunchReceipt& receipt, const std::function<void(LaunchBackendIdentity&)>& change) {
    change(receipt.requestedPlan);
    // Copies the whole plan, so it also overwrites an observed backend that was changed or reset
    // before. This is why the plan rows must be applied before the two backend rows, as descending
    // order does.
    receipt.observed.backendIdentity = receipt.requestedPlan;
}

// Gives the first match, as a reference into the vector: removing modules afterwards invalidates
// it. A missing module throws, so a test cannot go on with the wrong one.
inline LoadedComponentEvidence& moduleOf(LaunchReceipt& receipt, const std::string& identifier) {
    for (auto& module : receipt.observed.loadedComponents)
        if (module.componentIdentifier == identifier) return module;
    throw std::logic_error("no module of " + identifier);
}

inline void removeModulesOf(LaunchReceipt& receipt, const std::string& identifier) {
    // Having no match is fine here, unlike in moduleOf, so the call can be repeated or follow
    // other changes.
    std::erase_if(receipt.observed.loadedComponents,
                  [&](const LoadedComponentEvidence& module) { return module.componentIdentifier == identifier; });
}

// Changes the provenance when there is one (without one, an earlier requirement is broken already).
inline void withProvenance(LaunchReceipt& receipt, const std::function<void(LaunchEvidenceProvenance&)>& change) {
    if (receipt.observed.provenance) change(*receipt.observed.provenance);
}

// Every module of the component gets this digest.
inline void setDigests(LaunchReceipt& receipt, const std::string& identifier, const std::optional<std::string>& digest) {
    // Does nothing once the component's modules are removed. The digest is stored as given: the
    // table passes malformed text for the stack's missing hash and nullopt for the runtime's, so
    // both forms are covered.
    for (auto& module : receipt.observed.loadedComponents)
        if (module.componentIdentifier == identifier) module.sha256 = digest;
}

// One change per requirement, in the decision's order, each breaking that requirement alone.
// Applied in descending order, a later change never undoes an earlier one; each applies to any
// receipt built from promotableReceipt().
inline const std::vector<std::pair<LaunchPromotionRejection, std::function<void(LaunchReceipt&)>>>& breakers() {
    using R = LaunchPromotionRejection;
    // The rows capture nothing and work only on the receipt they are given, so one shared table
    // serves every test. The row order matters: put a new requirement where the decision checks
    // it.
    static const std::vector<std::pair<R, std::function<void(LaunchReceipt&)>>> rows{
        {R::backendUnobserved, [](LaunchReceipt& r) { r.observed.backendIdentity.reset(); }},
        {R::backendMismatch,
         [](LaunchReceipt& r) {
             // Only the observed side changes, so it no longer equals the requested direct3D11.
             // The guard covers a receipt whose backend has already been reset.
             if (r.observed.backendIdentity) r.observed.backendIdentity->graphicsAPI = GraphicsAPI::direct3D9;
         }},
        {R::evidenceProvenanceMissing, [](LaunchReceipt& r) { r.observed.provenance.reset(); }},
        {R::collectorProvenanceInvalid, [](LaunchReceipt& r) { withProvenance(r, [](auto& p) { p.collectorVersion = 2; }); }},
        {R::processProvenanceInvalid, [](LaunchReceipt& r) { withProvenance(r, [](auto& p) { p.processIdentifier = 0; }); }},
        {R::executableProvenanceInvalid,
         [](LaunchReceipt& r) { withProvenance(r, [](auto& p) { p.executablePath = "game.exe"; }); }},
        {R::timestampProvenanceInvalid,
         [](LaunchReceipt& r) {
             // Adds a sample one second before the window opens. The three good samples stay, so
             // their number is not what fails.
             withProvenance(r, [](auto& p) { p.renderedFrameSampleTimestamps.push_back(p.observationStartedAt - 1s); });
         }},
        {R::observationWindowTooShort,
         [](LaunchReceipt& r) {
             // The window shrinks from 45 s to 29.9 s. The samples are replaced by three distinct
             // ones, two of them exactly on the window's ends, so the row also relies on both ends
             // counting as inside.
             withProvenance(r, [](auto& p) {
                 p.observationEndedAt = p.observationStartedAt + 29900ms;
                 p.renderedFrameSampleTimestamps = {p.observationStartedAt, p.observationStartedAt + 1s,
                                                    p.observationEndedAt};
             });
         }},
        {R::insufficientRenderedFrameSamples,
         [](LaunchReceipt& r) {
             withProvenance(r, [](auto& p) {
                 // Three entries but only two different times, 1 s and 2 s: the row fails only if
                 // equal timestamps count once.
                 p.renderedFrameSampleTimestamps = {p.observationStartedAt + 1s, p.observationStartedAt + 1s,
                                                    p.observationStartedAt + 2s};
             });
         }},
        {R::requestedStackHashMissing,
         [](LaunchReceipt& r) { changePlan(r, [](LaunchBackendIdentity& plan) { plan.stackComponent.sha256.reset(); }); }},
        {R::requestedStackHashInvalid,
         [](LaunchReceipt& r) {
             // The right digest behind a prefix, 71 characters instead of 64. It goes through
             // changePlan because a change to one side alone would be a backend mismatch, which is
             // decided earlier.
             changePlan(r, [](LaunchBackendIdentity& plan) { plan.stackComponent.sha256 = "sha256:" + stackDigest(); });
         }},
        {R::requestedRuntimeHashMissing,
         [](LaunchReceipt& r) {
             changePlan(r, [](LaunchBackendIdentity& plan) { plan.runtime.component.sha256.reset(); });
         }},
        {R::requestedRuntimeHashInvalid,
         [](LaunchReceipt& r) {
             // Dropping the first character leaves 63 hex digits, one too few for a SHA-256
             // digest.
             changePlan(r, [](LaunchBackendIdentity& plan) { plan.runtime.component.sha256 = stackDigest().substr(1); });
         }},
        {R::stackComponentEvidenceMissing, [](LaunchReceipt& r) { removeModulesOf(r, "dxvk"); }},
        {R::stackComponentHashMissing, [](LaunchReceipt& r) { setDigests(r, "dxvk", "not a digest"); }},
        {R::stackComponentHashMismatch, [](LaunchReceipt& r) { setDigests(r, "dxvk", otherDigest()); }},
        {R::runtimeComponentEvidenceMissing, [](LaunchReceipt& r) { removeModulesOf(r, "halvorn-runtime"); }},
        {R::runtimeComponentHashMissing, [](LaunchReceipt& r) { setDigests(r, "halvorn-runtime", std::nullopt); }},
        {R::runtimeComponentHashMismatch, [](LaunchReceipt& r) { setDigests(r, "halvorn-runtime", otherDigest()); }},
        {R::gameNotReached, [](LaunchReceipt& r) { r.observed.reachedGame = ProbeObservation::unknown; }},
        {R::frameNotRendered, [](LaunchReceipt& r) { r.observed.renderedFrame = ProbeObservation::no; }},
        {R::terminationUnobserved, [](LaunchReceipt& r) { r.observed.termination = LaunchTermination::unknown(); }},
        {R::unsuccessfulExit, [](LaunchReceipt& r) { r.observed.termination = LaunchTermination::exited(1); }},
        {R::crashObserved,
         [](LaunchReceipt& r) { r.observed.termination = LaunchTermination::crashed({"0xC0000005", std::nullopt}); }},
    };
    return rows;
}

} // namespace kw::test::probe

/*
 * Checks how candidate plans for probing a Windows program are ranked from three inputs: the
 * graphics APIs its imports hint at, the stacks and runtimes the host offers, and the constraints
 * of the caller. Small helpers build these inputs, with runtimes named M, G and U, and compare a
 * ranking row by row or return the planning error. The tests fix which stacks serve which API and
 * in what order, which runtimes each may use, and which error wins when several apply. A host with
 * nothing suitable gives an empty ranking; an error needs an unsupported architecture, kernel
 * anti-cheat or a required stack that cannot be planned. The last test covers the JSON form of
 * errors and rankings.
 */
#include "Foundation/JSONCoding.hpp"
#include "Probe/CompatibilityProbePlanner.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using API = PEGraphicsFingerprint::API;
using Confidence = PEGraphicsFingerprint::Confidence;
using Hint = PEGraphicsFingerprint::Hint;
using Arch = WindowsExecutableArchitecture;
using S = GraphicsStack;
using Error = CompatibilityProbePlanningError;
using json = nlohmann::json;

// Mimics a hint found from an import: the library name is the API's own spelling plus ".dll", and
// dxgi gets low confidence where the others get medium.
Hint hint(API api) {
    const std::string id = toString(api);
    return Hint{api, id + ".dll", api == API::dxgi ? Confidence::low : Confidence::medium};
}

// Keeps the hints in the order given. That order counts when two hints fall into one group, since
// the candidate cites the first of them.
PEGraphicsFingerprint fingerprintOf(std::initializer_list<API> apis) {
    std::vector<Hint> hints;
    for (const auto api : apis) hints.push_back(hint(api));
    return PEGraphicsFingerprint(std::move(hints));
}

// One identity for each kind of runtime. Capabilities refer to a runtime only by its identifier,
// the "M", "G" or "U" here, so an inventory has to list the matching identity for a capability to
// be usable.
const HostRuntimeIdentity M{RuntimePreference::managed, {"M", "1", "m"}};
const HostRuntimeIdentity G{RuntimePreference::userInstalledGPTK, {"G", "2", "g"}};
const HostRuntimeIdentity U{RuntimePreference::upstreamWineHQ, {"U", "3", "u"}};

// Without an explicit component, the component takes the name of the stack. expectRanking relies
// on this, so capabilities with a component of their own need separate checks.
HostGraphicsStackCapability capability(S stack, const std::string& runtime, const std::string& component = {}) {
    return {stack, {component.empty() ? toString(stack) : component, std::nullopt, std::nullopt}, runtime};
}

// The worked example: d3d11, d3d12 and dxgi hints; dxvk, vkd3d on M, d3dmetal-user on G, dxmt on M.
const PEGraphicsFingerprint example = fingerprintOf({API::direct3D11, API::direct3D12, API::dxgi});
// The order of the stacks differs from the expected ranking, so a planner that simply followed the
// inventory would fail. A test below changes the third entry, d3dmetal-user, by its index; keep
// the positions when adding stacks.
HostCapabilityInventory exampleInventory() {
    return {{Arch::x86_64},
            {capability(S::dxvk, "M"), capability(S::vkd3d, "M"), capability(S::d3dMetalUser, "G"),
             capability(S::dxmt, "M")},
            {M, G}};
}
// The defaults are x86_64, no anti-cheat and no required stack, so a test names only what it
// varies.
CompatibilityProbeConstraints constraints(std::optional<S> required = std::nullopt,
                                          AntiCheatDisposition antiCheat = AntiCheatDisposition::none) {
    return {Arch::x86_64, antiCheat, required};
}

// One expected candidate: the API it plans for, the stack, the runtime's identifier and the API of
// the hint it cites. The planned API and the hint can differ, as when a d3d8 hint leads to a d3d9
// plan.
struct Row {
    GraphicsAPI api;
    S stack;
    std::string runtime;
    API hint;
};

// The position in the rows is the expected rank, counted from 1 without gaps. A wrong number of
// candidates ends this helper early, so the loop cannot run past the list, but the calling test
// goes on. It suits only x86_64 plans, since the architecture is fixed below.
void expectRanking(const CompatibilityCandidateRanking& ranking, const std::vector<Row>& rows) {
    ASSERT_EQ(ranking.candidates.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& candidate = ranking.candidates[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(candidate.rank, static_cast<int>(i) + 1);
        EXPECT_EQ(candidate.requestedPlan.graphicsAPI, rows[i].api);
        EXPECT_EQ(candidate.requestedPlan.graphicsStack, rows[i].stack);
        EXPECT_EQ(candidate.requestedPlan.runtime.identifier(), rows[i].runtime);
        EXPECT_EQ(candidate.requestedPlan.stackComponent.identifier, toString(rows[i].stack));
        EXPECT_EQ(candidate.requestedPlan.architecture, Arch::x86_64);
        EXPECT_EQ(candidate.sourceHint.api, rows[i].hint);
        EXPECT_FALSE(candidate.evidenceIsConclusive());
    }
}

// The error rankCandidates throws, or none.
std::optional<Error> planningError(const PEGraphicsFingerprint& fingerprint, const HostCapabilityInventory& inventory,
                                   const CompatibilityProbeConstraints& constraints) {
    // An empty result means planning succeeded, which includes a ranking without candidates.
    // Exceptions of other types are not caught here and fail the test.
    try {
        (void)CompatibilityProbePlanner::rankCandidates(fingerprint, inventory, constraints);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(CompatibilityProbePlanner, WorkedExampleAndItsVariants) {
    // Direct3D 12 plans come before Direct3D 11 ones, and within each API the stacks have their
    // own order: d3dmetal-user before vkd3d for 12, but after dxmt and dxvk for 11. d3dmetal-user
    // appears twice because one capability can serve both APIs. The dxgi hint adds no candidate.
    const auto ranking = CompatibilityProbePlanner::rankCandidates(example, exampleInventory(), constraints());
    EXPECT_EQ(ranking.fingerprint, example);
    expectRanking(ranking, {{GraphicsAPI::direct3D12, S::d3dMetalUser, "G", API::direct3D12},
                            {GraphicsAPI::direct3D12, S::vkd3d, "M", API::direct3D12},
                            {GraphicsAPI::direct3D11, S::dxmt, "M", API::direct3D11},
                            {GraphicsAPI::direct3D11, S::dxvk, "M", API::direct3D11},
                            {GraphicsAPI::direct3D11, S::d3dMetalUser, "G", API::direct3D11}});
    // The rows compare identifiers only; this confirms that the plan carries the whole runtime
    // identity, with preference and version.
    EXPECT_EQ(ranking.candidates[0].requestedPlan.runtime, G);
    EXPECT_EQ(CompatibilityCandidateRanking::disclaimer, PEGraphicsFingerprint::disclaimer);
    EXPECT_FALSE(ranking.evidenceIsConclusive());

    // Requiring a stack filters the list and numbers it anew: dxvk was fourth above and is now
    // first.
    expectRanking(CompatibilityProbePlanner::rankCandidates(example, exampleInventory(), constraints(S::dxvk)),
                  {{GraphicsAPI::direct3D11, S::dxvk, "M", API::direct3D11}});

    // The two errors differ in what is lacking. MoltenVK is installed on a usable runtime but none
    // of the hints leads to it, so it is incompatible; wined3d is not in the inventory at all, so
    // it is unavailable.
    auto withMoltenVK = exampleInventory();
    withMoltenVK.graphicsStacks.push_back(capability(S::moltenVK, "M"));
    EXPECT_EQ(planningError(example, withMoltenVK, constraints(S::moltenVK)), Error::requiredStackIncompatible(S::moltenVK));
    EXPECT_EQ(planningError(example, exampleInventory(), constraints(S::wineD3D)), Error::requiredStackUnavailable(S::wineD3D));

    // Moves d3dmetal-user to the managed runtime, where it may not run. Both of its rows
    // disappear, no error is raised because nothing was required, and the ranks of the remaining
    // three close up.
    auto metalOnManaged = exampleInventory();
    metalOnManaged.graphicsStacks[2].runtimeIdentifier = "M";
    expectRanking(CompatibilityProbePlanner::rankCandidates(example, metalOnManaged, constraints()),
                  {{GraphicsAPI::direct3D12, S::vkd3d, "M", API::direct3D12},
                   {GraphicsAPI::direct3D11, S::dxmt, "M", API::direct3D11},
                   {GraphicsAPI::direct3D11, S::dxvk, "M", API::direct3D11}});

    // The disposition userspace plans exactly like none.
    EXPECT_EQ(CompatibilityProbePlanner::rankCandidates(example, exampleInventory(),
                                                        constraints(std::nullopt, AntiCheatDisposition::userSpace)),
              ranking);
}

// Most failing cases break several rules at once, so the error that comes out shows which check
// runs first: anti-cheat, then architecture, then whether the required stack is available, then
// whether a hint leads to it.
TEST(CompatibilityProbePlanner, ErrorsComeInTheirOrder) {
    // Since the default constraints ask for x86_64, this inventory fails the architecture check
    // whatever stacks it lists.
    auto armOnly = exampleInventory();
    armOnly.supportedArchitectures = {Arch::arm64};
    struct Case {
        const char* what;
        HostCapabilityInventory inventory;
        CompatibilityProbeConstraints constraints;
        PEGraphicsFingerprint fingerprint;
        std::optional<Error> error;
    };
    // The first case would fail three checks, as wined3d is missing from the inventory too, and
    // the second drops only the anti-cheat. The third has no hints, so wined3d would also be
    // incompatible, yet unavailable is reported.
    const Case cases[] = {
        {"kernel anti-cheat before architecture", armOnly,
         constraints(S::wineD3D, AntiCheatDisposition::kernelUnsupported), example, Error::kernelAntiCheatUnsupported()},
        {"architecture before required stack", armOnly, constraints(S::wineD3D), example,
         Error::unsupportedArchitecture(Arch::x86_64)},
        {"unavailable before incompatible", exampleInventory(), constraints(S::wineD3D), PEGraphicsFingerprint(),
         Error::requiredStackUnavailable(S::wineD3D)},
        {"usable but no hint lists it", exampleInventory(), constraints(S::dxvk), PEGraphicsFingerprint(),
         Error::requiredStackIncompatible(S::dxvk)},
        {"no hints, nothing required", exampleInventory(), constraints(), PEGraphicsFingerprint(), std::nullopt},
        {"dxgi and opengl32 only", exampleInventory(), constraints(), fingerprintOf({API::dxgi, API::openGL}),
         std::nullopt},
        {"dxgi and opengl32 only, dxvk required", exampleInventory(), constraints(S::dxvk),
         fingerprintOf({API::dxgi, API::openGL}), Error::requiredStackIncompatible(S::dxvk)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(planningError(c.fingerprint, c.inventory, c.constraints), c.error) << c.what;
        // Without a required stack, finding nothing to plan is a normal result. The ranking is
        // empty but still carries the fingerprint it was made from.
        if (!c.error) {
            const auto ranking = CompatibilityProbePlanner::rankCandidates(c.fingerprint, c.inventory, c.constraints);
            EXPECT_EQ(ranking.fingerprint, c.fingerprint) << c.what;
            EXPECT_TRUE(ranking.candidates.empty()) << c.what;
        }
    }
}

// These two stacks never come up by themselves: even with hints for eight APIs, no API lists them.
// Requiring one therefore ends in an error, and which error it is depends on the runtime.
TEST(CompatibilityProbePlanner, StacksThatCanOnlyBeRequired) {
    for (const auto stack : {S::softwareCEF, S::dxvkMacOS}) {
        SCOPED_TRACE(toString(stack));
        const auto everything = fingerprintOf({API::direct3D8, API::direct3D9, API::direct3D10, API::direct3D11,
                                               API::direct3D12, API::dxgi, API::vulkan, API::openGL});
        // On the upstream runtime the stack counts as usable, so the refusal is "incompatible". On
        // the managed runtime below it is not admissible, which already makes it unavailable.
        HostCapabilityInventory onUpstream{{Arch::x86_64}, {capability(stack, "U")}, {U}};
        EXPECT_EQ(planningError(everything, onUpstream, constraints(stack)), Error::requiredStackIncompatible(stack));
        HostCapabilityInventory onManaged{{Arch::x86_64}, {capability(stack, "M")}, {M}};
        EXPECT_EQ(planningError(everything, onManaged, constraints(stack)), Error::requiredStackUnavailable(stack));
        // With the same inventory and no requirement the stack is passed over silently, without an
        // error.
        EXPECT_TRUE(CompatibilityProbePlanner::rankCandidates(everything, onUpstream, constraints()).candidates.empty());
    }
}

TEST(CompatibilityProbePlanner, HintsCapabilitiesAndRuntimes) {
    // d3d8 and d3d9 form one d3d9 group citing the first hint.
    const HostCapabilityInventory dxvkOnly{{Arch::x86_64}, {capability(S::dxvk, "M")}, {M}};
    // Both orders are tried: the plan is for d3d9 each time, and there is one candidate and not
    // two, but the cited hint is whichever came first.
    for (const auto& apis : {std::vector<API>{API::direct3D8, API::direct3D9}, std::vector<API>{API::direct3D9, API::direct3D8}}) {
        std::vector<Hint> hints;
        for (const auto api : apis) hints.push_back(hint(api));
        const auto ranking =
            CompatibilityProbePlanner::rankCandidates(PEGraphicsFingerprint(hints), dxvkOnly, constraints());
        expectRanking(ranking, {{GraphicsAPI::direct3D9, S::dxvk, "M", apis.front()}});
    }
    // Built from library names, the fingerprint puts its hints in an order of its own: d3d8 is
    // cited although "d3d9.dll" is listed first. Built from ready hints, as above, it keeps the
    // order given.
    EXPECT_EQ(CompatibilityProbePlanner::rankCandidates(PEGraphicsFingerprint(std::vector<std::string>{"d3d9.dll", "d3d8.dll"}),
                                                        dxvkOnly, constraints())
                  .candidates[0]
                  .sourceHint.api,
              API::direct3D8);

    // One capability serving two APIs.
    expectRanking(CompatibilityProbePlanner::rankCandidates(fingerprintOf({API::direct3D9, API::direct3D11}), dxvkOnly,
                                                            constraints()),
                  {{GraphicsAPI::direct3D11, S::dxvk, "M", API::direct3D11},
                   {GraphicsAPI::direct3D9, S::dxvk, "M", API::direct3D9}});

    // Two capabilities of one stack: the first whose runtime is admissible serves, always.
    const HostCapabilityInventory two{{Arch::x86_64},
                                      {capability(S::dxvk, "G", "dxvk-on-gptk"), capability(S::dxvk, "M", "dxvk-a"),
                                       capability(S::dxvk, "U", "dxvk-b")},
                                      {M, G, U}};
    // dxvk on G comes first in the list but may not run there, so "dxvk-a" on M is chosen and
    // "dxvk-b" is never reached. The choice must be the same for both APIs.
    const auto twoRanking =
        CompatibilityProbePlanner::rankCandidates(fingerprintOf({API::direct3D11, API::direct3D9}), two, constraints());
    // Two candidates and not more: a stack gives one plan for each API, however many capabilities
    // of it the host lists. The components are compared by hand because expectRanking expects the
    // stack's own name.
    ASSERT_EQ(twoRanking.candidates.size(), 2u);
    for (const auto& candidate : twoRanking.candidates)
        EXPECT_EQ(candidate.requestedPlan.stackComponent.identifier, "dxvk-a");

    // A runtime identifier first matching "auto" is passed over, although a later one would do.
    const HostRuntimeIdentity autoM{RuntimePreference::automatic, {"M", std::nullopt, std::nullopt}};
    const HostCapabilityInventory shadowed{{Arch::x86_64}, {capability(S::dxvk, "M")}, {autoM, M}};
    // The lookup stops at the first identity called "M", which has the automatic preference and is
    // not admissible. It does not go on to the managed one, so the order of the runtimes in an
    // inventory matters.
    EXPECT_EQ(planningError(fingerprintOf({API::direct3D11}), shadowed, constraints(S::dxvk)),
              Error::requiredStackUnavailable(S::dxvk));
    EXPECT_TRUE(CompatibilityProbePlanner::rankCandidates(fingerprintOf({API::direct3D11}), shadowed, constraints())
                    .candidates.empty());
    // A missing runtime, or one named in another letter case, is passed over without an error.
    const HostCapabilityInventory dangling{{Arch::x86_64}, {capability(S::dxvk, "m"), capability(S::wineD3D, "nowhere")}, {M}};
    EXPECT_TRUE(CompatibilityProbePlanner::rankCandidates(fingerprintOf({API::direct3D11}), dangling, constraints())
                    .candidates.empty());

    // d3dmetal-user: never on managed, on user-installed-gptk or winehq-upstream it is.
    for (const auto& [runtime, usable] : {std::pair{M, false}, std::pair{G, true}, std::pair{U, true}}) {
        const HostCapabilityInventory metal{
            {Arch::x86_64}, {capability(S::d3dMetalUser, runtime.identifier())}, {runtime}};
        // Compares only whether there is an error, not which one: with d3dmetal-user required, a
        // runtime that may not carry it must fail and the other two must succeed.
        EXPECT_EQ(planningError(fingerprintOf({API::direct3D12}), metal, constraints(S::d3dMetalUser)).has_value(), !usable)
            << runtime.identifier();
    }

    // Vulkan plans MoltenVK, on a managed runtime.
    const HostCapabilityInventory vulkan{{Arch::x86_64}, {capability(S::moltenVK, "M")}, {M}};
    expectRanking(CompatibilityProbePlanner::rankCandidates(fingerprintOf({API::vulkan}), vulkan, constraints()),
                  {{GraphicsAPI::vulkan, S::moltenVK, "M", API::vulkan}});
}

// Here the architecture comes from the scan and not from the caller, so a 32-bit program is
// planned as x86. kernel32.dll points to no graphics API; the single candidate comes from
// d3d9.dll.
TEST(CompatibilityProbePlanner, ScanFormUsesTheScansArchitecture) {
    const PEImportScanResult scan{Arch::x86, {"d3d9.dll", "kernel32.dll"}};
    const HostCapabilityInventory inventory{{Arch::x86}, {capability(S::wineD3D, "M")}, {M}};
    const auto ranking = CompatibilityProbePlanner::rankCandidates(scan, inventory, AntiCheatDisposition::none, std::nullopt);
    ASSERT_EQ(ranking.candidates.size(), 1u);
    EXPECT_EQ(ranking.candidates[0].requestedPlan.architecture, Arch::x86);
    // The scan form must equal the long way round: take the fingerprint from the scan and pass the
    // scan's architecture in the constraints.
    EXPECT_EQ(ranking, CompatibilityProbePlanner::rankCandidates(peGraphicsFingerprint(scan), inventory,
                                                                 {Arch::x86, AntiCheatDisposition::none, std::nullopt}));
    // The same x86 scan against an inventory that supports only x86_64 throws, so the scan form
    // applies the architecture check as well.
    EXPECT_THROW((void)CompatibilityProbePlanner::rankCandidates(scan, exampleInventory(), AntiCheatDisposition::none,
                                                                 std::nullopt),
                 Error);
}

TEST(CompatibilityProbePlanner, ErrorAndRankingJSON) {
    // An error is written as an object with one key naming the case. Its value is an empty object,
    // or holds the payload under "_0". These texts are compared exactly, so renaming a case or a
    // payload changes the stored form.
    const std::pair<Error, const char*> rows[] = {
        {Error::kernelAntiCheatUnsupported(), R"({"kernelAntiCheatUnsupported":{}})"},
        {Error::unsupportedArchitecture(Arch::arm64), R"({"unsupportedArchitecture":{"_0":"arm64"}})"},
        {Error::requiredStackUnavailable(S::softwareCEF), R"({"requiredStackUnavailable":{"_0":"software-cef"}})"},
        {Error::requiredStackIncompatible(S::dxvkMacOS), R"({"requiredStackIncompatible":{"_0":"dxvk-macos"}})"},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(json(error).dump(), text);
        EXPECT_EQ(jsoncoding::decodeDocument<Error>(text), error) << text;
        // The message is empty by design of the type as tested, so code that shows or logs such an
        // error has to work from its case and payload.
        EXPECT_STREQ(error.what(), "");
    }
    // Equality takes in both the case and the payload: the same stack under another case differs,
    // and so does the same case with another stack.
    EXPECT_NE(Error::requiredStackUnavailable(S::dxvk), Error::requiredStackIncompatible(S::dxvk));
    EXPECT_NE(Error::requiredStackUnavailable(S::dxvk), Error::requiredStackUnavailable(S::dxmt));

    struct Bad {
        const char* text;
        DecodingError::Case kind;
        bool oneKeySentence;
    };
    // The first three break the rule of exactly one known key: none, an unknown one, and two known
    // ones. They share one sentence, so an unknown key is reported as if no key were there. The
    // others have a proper key but no payload, a payload in the wrong letter case, or an
    // architecture where a stack is expected.
    const Bad bad[] = {
        {R"({})", DecodingError::Case::typeMismatch, true},
        {R"({"other":{}})", DecodingError::Case::typeMismatch, true},
        {R"({"kernelAntiCheatUnsupported":{},"unsupportedArchitecture":{"_0":"x86"}})", DecodingError::Case::typeMismatch, true},
        {R"({"unsupportedArchitecture":{}})", DecodingError::Case::keyNotFound, false},
        {R"({"unsupportedArchitecture":{"_0":"ARM64"}})", DecodingError::Case::dataCorrupted, false},
        {R"({"requiredStackUnavailable":{"_0":"x86"}})", DecodingError::Case::dataCorrupted, false},
    };
    for (const auto& row : bad) {
        try {
            (void)jsoncoding::decodeDocument<Error>(row.text);
            ADD_FAILURE() << row.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.text;
            // Only the rows about the number of keys fix the wording; for the rest the kind of
            // error is enough.
            if (row.oneKeySentence) {
                EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
            }
        }
    }

    const auto ranking = CompatibilityProbePlanner::rankCandidates(example, exampleInventory(), constraints());
    const json written = ranking;
    EXPECT_EQ(jsoncoding::decodeDocument<CompatibilityCandidateRanking>(written.dump()), ranking);
    // The counts fix the written form: a member added to the ranking or to a candidate would fail
    // here, even if it decoded without trouble.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["candidates"][0].size(), 3u);
    for (const char* key : {"rank", "requestedPlan", "sourceHint"}) {
        // Works on a fresh copy each time, so exactly one member is missing per round and each of
        // the three is shown to be required.
        auto missing = written;
        missing["candidates"][0].erase(key);
        EXPECT_THROW((void)jsoncoding::decodeDocument<CompatibilityCandidateRanking>(missing.dump()), DecodingError) << key;
    }
    // Taken as written: no consistency check on decoding.
    auto odd = written;
    // The first candidate keeps rank 7 instead of being renumbered to 1. Code that uses a decoded
    // ranking cannot assume that rank and position agree, as they do in one fresh from the
    // planner.
    odd["candidates"][0]["rank"] = 7;
    EXPECT_EQ(jsoncoding::decodeDocument<CompatibilityCandidateRanking>(odd.dump()).candidates[0].rank, 7);
}

} // namespace
} // namespace kw

// Properties of the planner, the promotion decision, the classifier and the ladder over many
// generated inputs (a fixed seed, so a failure repeats).
#include "ProbeTestValues.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Probe/CompatibilityProbePlanner.hpp"
#include "Probe/GraphicsStackLadder.hpp"
#include "Probe/LaunchOutcomeClassifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace kw {
namespace {

using namespace test::probe;
using API = PEGraphicsFingerprint::API;
using S = GraphicsStack;
using RP = RuntimePreference;

// Draws all random values from one seeded engine, so the same calls in the same order repeat the
// same run. Adding or moving a draw changes the values after it. The distributions belong to the
// standard library, so another library may give other values for the same seed.
class Generator {
public:
    explicit Generator(unsigned seed) : engine_(seed) {}

    // Both ends are included, so integer(0, 8) can index all nine entries of an array.
    int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    // Picks a case of an enum uniformly. allCases must not be empty, or the upper bound would
    // become -1.
    template <class E> E pick() {
        const auto& cases = allCases<E>();
        return cases[static_cast<std::size_t>(integer(0, static_cast<int>(cases.size()) - 1))];
    }
    // Returns a reference into the caller's vector, which must be non-empty and outlive the use of
    // the result.
    template <class T> const T& pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(integer(0, static_cast<int>(values.size()) - 1))];
    }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
};

// The admissibility table, written out again from the rule rather than from the planner.
bool admissible(S stack, RP runtime) {
    // The stacks with a rule of their own come first; the final return covers the rest. For
    // example, dxmt on managed is admissible, while dxmt on userInstalledGPTK is not, because that
    // runtime admits d3dMetalUser alone.
    if (stack == S::d3dMetalUser) return runtime == RP::upstreamWineHQ || runtime == RP::userInstalledGPTK;
    if (stack == S::softwareCEF || stack == S::dxvkMacOS) return runtime == RP::upstreamWineHQ;
    return runtime == RP::upstreamWineHQ || runtime == RP::managed || runtime == RP::crossOverDerived;
}

// Gives the position in detection order: direct3D12 is 0, vulkan 1 and direct3D9 4. An API outside
// the list gets 5, the distance to the end.
int detectionRank(GraphicsAPI api) {
    const GraphicsAPI order[] = {GraphicsAPI::direct3D12, GraphicsAPI::vulkan, GraphicsAPI::direct3D11,
                                 GraphicsAPI::direct3D10, GraphicsAPI::direct3D9};
    return static_cast<int>(std::find(std::begin(order), std::end(order), api) - std::begin(order));
}

// Lists the stacks for an API in the order they must be ranked. An API without a row gives an
// empty list and so adds nothing to the expected count.
std::vector<S> row(GraphicsAPI api) {
    switch (api) {
    case GraphicsAPI::direct3D12: return {S::d3dMetalUser, S::vkd3d};
    case GraphicsAPI::vulkan: return {S::moltenVK};
    case GraphicsAPI::direct3D11:
    case GraphicsAPI::direct3D10: return {S::dxmt, S::dxvk, S::d3dMetalUser, S::wineD3D};
    case GraphicsAPI::direct3D9: return {S::dxvk, S::wineD3D};
    default: return {};
    }
}

// Compares the planner with a second model built from admissible, detectionRank and row. A round
// ends either in a ranking, checked for order, uniqueness and completeness, or in a typed refusal,
// checked against the inputs that justify it.
TEST(ProbeProperties, RankingsAreOrderedCompleteAndAdmissible) {
    Generator generate(20261214);
    // A small pool makes collisions common: five runtimes cannot all have different names. Holding
    // both A and a lets a lookup that ignores case show up as a mismatch.
    const std::vector<std::string> identifiers{"A", "B", "C", "a"};
    int rankings = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<PEGraphicsFingerprint::Hint> hints;
        for (int i = generate.integer(0, 6); i > 0; --i) {
            const auto api = generate.pick<API>();
            hints.push_back({api, toString(api) + ".dll", generate.pick<PEGraphicsFingerprint::Confidence>()});
        }
        const PEGraphicsFingerprint fingerprint(hints);
        HostCapabilityInventory inventory;
        for (const auto architecture : allCases<WindowsExecutableArchitecture>())
            if (generate.chance(0.8)) inventory.supportedArchitectures.insert(architecture);
        // The counter goes into the version, so runtimes with the same name can still be told
        // apart when the chosen one is compared.
        for (int i = generate.integer(0, 5); i > 0; --i)
            inventory.runtimes.push_back({generate.pick<RP>(), {generate.pick(identifiers), std::to_string(i), std::nullopt}});
        for (int i = generate.integer(0, 8); i > 0; --i)
            inventory.graphicsStacks.push_back(
                {generate.pick<S>(), {"component-" + std::to_string(i), std::nullopt, std::nullopt}, generate.pick(identifiers)});
        CompatibilityProbeConstraints constraints{generate.pick<WindowsExecutableArchitecture>(),
                                                  generate.chance(0.1) ? AntiCheatDisposition::kernelUnsupported
                                                                       : AntiCheatDisposition::userSpace,
                                                  std::nullopt};
        if (generate.chance(0.3)) constraints.requiredStack = generate.pick<S>();

        // The runtime a capability resolves to: the first with its identifier.
        const auto runtimeOf = [&](const HostGraphicsStackCapability& capability) -> const HostRuntimeIdentity* {
            for (const auto& runtime : inventory.runtimes)
                if (runtime.identifier() == capability.runtimeIdentifier) return &runtime;
            return nullptr;
        };
        // The first runtime with the identifier settles whether a capability is usable. If a
        // managed A precedes an upstreamWineHQ A, a dxvkMacOS capability on A is unusable although
        // the second runtime would admit it, and the search goes on to the next capability.
        const auto firstUsable = [&](S stack) -> const HostGraphicsStackCapability* {
            for (const auto& capability : inventory.graphicsStacks) {
                const auto* runtime = runtimeOf(capability);
                if (capability.stack == stack && runtime && admissible(stack, runtime->preference)) return &capability;
            }
            return nullptr;
        };

        try {
            const auto ranking = CompatibilityProbePlanner::rankCandidates(fingerprint, inventory, constraints);
            ++rankings;
            EXPECT_NE(constraints.antiCheat, AntiCheatDisposition::kernelUnsupported);
            EXPECT_TRUE(inventory.supportedArchitectures.contains(constraints.architecture));
            EXPECT_EQ(ranking.fingerprint, fingerprint);
            std::set<std::pair<GraphicsAPI, S>> pairs;
            for (std::size_t i = 0; i < ranking.candidates.size(); ++i) {
                const auto& candidate = ranking.candidates[i];
                const auto& plan = candidate.requestedPlan;
                ASSERT_EQ(candidate.rank, static_cast<int>(i) + 1);
                EXPECT_TRUE(pairs.insert({plan.graphicsAPI, plan.graphicsStack}).second) << "pair twice";
                EXPECT_TRUE(admissible(plan.graphicsStack, plan.runtime.preference));
                EXPECT_EQ(plan.architecture, constraints.architecture);
                EXPECT_TRUE(!constraints.requiredStack || plan.graphicsStack == *constraints.requiredStack);
                const auto* chosen = firstUsable(plan.graphicsStack);
                // Asserted because chosen is dereferenced next. A null would mean that the planner
                // proposed a stack this host cannot run.
                ASSERT_NE(chosen, nullptr);
                EXPECT_EQ(plan.stackComponent, chosen->component);
                EXPECT_EQ(plan.runtime, *runtimeOf(*chosen));
                // The cited hint is the first of its planning API.
                const auto cited = std::find_if(hints.begin(), hints.end(), [&](const auto& hint) {
                    return hint.api == candidate.sourceHint.api;
                });
                EXPECT_NE(cited, hints.end());
                if (i == 0) continue;
                const auto& previous = ranking.candidates[i - 1].requestedPlan;
                const int rank = detectionRank(plan.graphicsAPI), previousRank = detectionRank(previous.graphicsAPI);
                EXPECT_LE(previousRank, rank) << "detection order";
                // Candidates sort by detection rank first, then by position in the API's row. For
                // direct3D11, dxmt at 0 must come before wineD3D at 3; the comparison is strict,
                // so equal positions fail.
                if (previousRank == rank) {
                    const auto stacks = row(plan.graphicsAPI);
                    EXPECT_LT(std::find(stacks.begin(), stacks.end(), previous.graphicsStack),
                              std::find(stacks.begin(), stacks.end(), plan.graphicsStack))
                        << "row order";
                }
            }
            // Complete: every usable (API, stack) pair of the detected APIs is there.
            std::set<GraphicsAPI> detected;
            // Hints for dxgi and openGL lead to no planning API, and Direct3D 8 and 9 merge into
            // one entry of the set. Vulkan is spelled out because its hint id is vulkan-1. The
            // remaining ids have to parse as GraphicsAPI too, since the optional is dereferenced
            // unchecked.
            for (const auto& hint : hints) {
                if (hint.api == API::dxgi || hint.api == API::openGL) continue;
                detected.insert(hint.api == API::direct3D8 ? GraphicsAPI::direct3D9
                                                           : *tryParse<GraphicsAPI>(hint.api == API::vulkan ? "vulkan" : toString(hint.api)));
            }
            // Counts pairs, not capabilities: three usable capabilities for one stack still add
            // one per API. A pair the planner dropped makes the ranking smaller than this number.
            std::size_t expected = 0;
            for (const auto api : detected)
                for (const auto stack : row(api))
                    if ((!constraints.requiredStack || stack == *constraints.requiredStack) && firstUsable(stack)) ++expected;
            EXPECT_EQ(ranking.candidates.size(), expected);
        } catch (const CompatibilityProbePlanningError& error) {
            using Case = CompatibilityProbePlanningError::Case;
            // Several reasons can hold at once, so each branch checks that the reported one is
            // true, not which takes precedence.
            switch (error.kind()) {
            case Case::kernelAntiCheatUnsupported:
                EXPECT_EQ(constraints.antiCheat, AntiCheatDisposition::kernelUnsupported);
                break;
            case Case::unsupportedArchitecture:
                EXPECT_FALSE(inventory.supportedArchitectures.contains(constraints.architecture));
                EXPECT_EQ(error.architecture(), constraints.architecture);
                break;
            case Case::requiredStackUnavailable:
                EXPECT_EQ(error.stack(), constraints.requiredStack);
                EXPECT_EQ(firstUsable(*constraints.requiredStack), nullptr);
                break;
            case Case::requiredStackIncompatible:
                EXPECT_EQ(error.stack(), constraints.requiredStack);
                // Sets this case apart from requiredStackUnavailable: the host could run the
                // stack, but it serves none of the detected APIs.
                EXPECT_NE(firstUsable(*constraints.requiredStack), nullptr);
                break;
            }
        }
    }
    EXPECT_GT(rankings, 1000); // the generator reaches rankings, not only refusals
}

// A receipt from the promotable one with some requirements broken and other details varied.
LaunchReceipt generatedReceipt(Generator& generate, std::vector<std::size_t>& broken) {
    // Details are varied first and requirements broken last, so the caller can predict the
    // decision from broken alone.
    auto receipt = promotableReceipt();
    auto& provenance = *receipt.observed.provenance;
    // Details that keep every requirement: more samples, repeats, other modules, digest spellings.
    const auto start = provenance.observationStartedAt;
    const auto length = std::chrono::nanoseconds(std::uniform_int_distribution<long long>(30'000'000'000LL, 90'000'000'000LL)(generate.engine()));
    provenance.observationEndedAt = start + length;
    // Samples at both ends and the middle are fixed, so the random extras, which stay inside the
    // window, cannot change the span covered. For a length of 40 s they lie at 0, 40 and 20 s. The
    // shuffle further down means the decision must not depend on their order.
    provenance.renderedFrameSampleTimestamps = {start, start + length, start + length / 2};
    for (int i = generate.integer(0, 20); i > 0; --i)
        provenance.renderedFrameSampleTimestamps.push_back(
            start + std::chrono::nanoseconds(std::uniform_int_distribution<long long>(0, length.count())(generate.engine())));
    std::shuffle(provenance.renderedFrameSampleTimestamps.begin(), provenance.renderedFrameSampleTimestamps.end(),
                 generate.engine());
    // A digest has to count as the same with a leading blank and a trailing newline.
    if (generate.chance(0.5)) provenance.executableSHA256 = " " + provenance.executableSHA256 + "\n";
    for (int i = generate.integer(0, 4); i > 0; --i)
        receipt.observed.loadedComponents.push_back(
            {generate.chance(0.5) ? std::optional<std::string>("DXVK") : std::nullopt, "extra.dll",
             generate.chance(0.5) ? std::optional(otherDigest()) : std::nullopt});
    // A second module of the stack without a digest changes nothing.
    if (generate.chance(0.3)) receipt.observed.loadedComponents.push_back({"dxvk", "dxgi.dll", std::nullopt});
    std::shuffle(receipt.observed.loadedComponents.begin(), receipt.observed.loadedComponents.end(), generate.engine());
    // Exit code 0 keeps the receipt promotable.
    if (generate.chance(0.3)) receipt.observed.termination = LaunchTermination::exited(0);

    // The caller reuses one vector for all rounds, so the indices of the last round have to go
    // first.
    broken.clear();
    for (std::size_t i = 0; i < breakers().size(); ++i)
        if (generate.chance(0.08)) broken.push_back(i);
    // Applied from last to first: if two breakers touch the same field, the earlier one writes
    // last and its damage survives. With broken = {2, 5}, breaker 5 runs first, then 2, and the
    // expected rejection is the code of 2.
    for (auto it = broken.rbegin(); it != broken.rend(); ++it) breakers()[*it].second(receipt);
    return receipt;
}

// Relies on breakers() being listed in the order in which promotionDecision checks the
// requirements, each paired with its code. Changing that order in one place without the other
// fails here.
TEST(ProbeProperties, PromotionOnlyFromASuccessfulMatchingLaunch) {
    Generator generate(7);
    std::vector<std::size_t> broken;
    int promoted = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto receipt = generatedReceipt(generate, broken);
        const auto decision = receipt.promotionDecision();
        // The first broken requirement decides.
        if (broken.empty())
            EXPECT_EQ(decision, LaunchPromotionDecision::promote());
        else
            EXPECT_EQ(decision, LaunchPromotionDecision::reject(breakers()[broken.front()].first));

        if (decision.isPromote()) {
            ++promoted;
            const auto& termination = receipt.observed.termination;
            // The exit code is read only once the kind is known to be exited.
            EXPECT_TRUE(termination.kind() == LaunchTermination::Case::running ||
                        (termination.kind() == LaunchTermination::Case::exited && termination.exitCode() == 0));
            EXPECT_EQ(receipt.observed.reachedGame, ProbeObservation::yes);
            EXPECT_EQ(receipt.observed.renderedFrame, ProbeObservation::yes);
            EXPECT_EQ(receipt.observed.backendIdentity, receipt.requestedPlan);
        } else {
            // Breaking one more requirement never turns a rejection into a promotion.
            for (const auto& [code, breakIt] : breakers()) {
                // Each breaker works on a fresh copy, so the damage does not add up from one pass
                // to the next.
                auto worse = receipt;
                breakIt(worse);
                EXPECT_FALSE(worse.isEligibleForPromotion()) << toString(code);
            }
        }
        // Stored and read back: the same receipt and the same decision.
        const auto back = jsoncoding::decodeDocument<LaunchReceipt>(jsoncoding::encodePrettySorted(nlohmann::json(receipt)));
        EXPECT_EQ(back, receipt);
        // The decision is worked out again from the decoded receipt, so a field that matters to it
        // and got lost in storage shows up here.
        EXPECT_EQ(back.promotionDecision(), decision);
    }
    // A floor on the count keeps the promotion branch from going untested if the generator broke
    // something in nearly every round.
    EXPECT_GT(promoted, 100);
}

// States what must follow from an outcome instead of predicting it. The first check runs one way:
// running implies the conditions, but the conditions are not claimed to imply running.
TEST(ProbeProperties, RunningMeansALiveHealthyWindowedProcess) {
    Generator generate(99);
    // A uniform draw would hardly hit these values exactly. 24.999 and 25, like 29.999 and 30, lie
    // just below and on a round limit, and NaN makes every ordered comparison false.
    const double special[] = {std::numeric_limits<double>::quiet_NaN(), -1, 0, 8, 24.999, 25, 29.999, 30, 1e9};
    for (int round = 0; round < 20000; ++round) {
        // Seconds and frame counts can be negative here, so the properties have to hold for
        // senseless input as well.
        const LaunchObservation observation{generate.chance(0.7), generate.chance(0.6),
                                            generate.chance(0.5) ? special[generate.integer(0, 8)]
                                                                 : std::uniform_real_distribution<double>(-5, 60)(generate.engine()),
                                            generate.chance(0.15), generate.chance(0.2), generate.chance(0.3),
                                            generate.integer(-1, 6)};
        // Half the rounds draw their own thresholds. The first and third values are independent,
        // so either can be the larger one.
        const LaunchOutcomeClassifier::Thresholds thresholds =
            generate.chance(0.5) ? LaunchOutcomeClassifier::Thresholds::default_
                                 : LaunchOutcomeClassifier::Thresholds{static_cast<double>(generate.integer(0, 40)),
                                                                       generate.integer(0, 5),
                                                                       static_cast<double>(generate.integer(0, 40)), 8};
        const auto outcome = LaunchOutcomeClassifier::classify(observation, thresholds);
        if (outcome == LaunchOutcome::running) {
            EXPECT_TRUE(observation.processAlive && observation.windowCreated && !observation.freshCrashDump);
            EXPECT_GE(observation.framesObserved, thresholds.minFrames);
            EXPECT_GE(observation.secondsSinceLaunch, thresholds.successAfterSeconds);
        }
        // An implication written as "not A, or B": a fresh crash dump outranks the other fields,
        // even a live process with a window and enough frames.
        EXPECT_TRUE(!observation.freshCrashDump || outcome == LaunchOutcome::crashed);
        // Without a meaningful time, a live process with no crash dump must stay in observing,
        // whatever its window and frames say.
        EXPECT_TRUE(!(std::isnan(observation.secondsSinceLaunch) && observation.processAlive && !observation.freshCrashDump) ||
                    outcome == LaunchOutcome::observing);
        // Compares two booleans, so it fails both when one of the three outcomes does not advance
        // the ladder and when another one does.
        EXPECT_EQ(LaunchOutcomeClassifier::shouldAdvanceLadder(outcome),
                  outcome == LaunchOutcome::crashed || outcome == LaunchOutcome::exitedNoWindow ||
                      outcome == LaunchOutcome::hung);
    }
}

// Checks the overload with a preferred stack against the plain one for every combination of key,
// gptkImported and stack. The nullopt key covers a launch with no known API.
TEST(ProbeProperties, PreferredLaddersOverEveryKey) {
    std::vector<std::optional<API>> keys{std::nullopt};
    for (const auto api : allCases<API>()) keys.push_back(api);
    for (const auto& api : keys)
        for (const bool gptkImported : {false, true})
            for (const auto preferred : allCases<S>()) {
                const auto ladder = GraphicsStackLadder::candidates(preferred, api, gptkImported);
                const auto plain = GraphicsStackLadder::candidates(api, gptkImported);
                EXPECT_FALSE(ladder.empty());
                // The ladder must already be in the form sanitized produces, with nothing left to
                // remove or reorder.
                EXPECT_EQ(GraphicsStackLadder::sanitized(ladder, gptkImported), ladder);
                // Asks sanitized about a ladder of one: if the stack is removed, it is not usable
                // with this gptkImported value.
                const bool usable = !GraphicsStackLadder::sanitized({preferred}, gptkImported).empty();
                // Holds in both directions: a usable preference leads the ladder, and an unusable
                // one must not.
                EXPECT_EQ(ladder.front() == preferred, usable);
                // Nothing but the preferred stack and the plain ladder, in the plain ladder's order.
                auto rest = ladder;
                if (usable) rest.erase(rest.begin());
                auto expected = plain;
                std::erase(expected, preferred);
                EXPECT_EQ(rest, expected);
            }
}

} // namespace
} // namespace kw

/*
 * Tests the decision whether a launch receipt, made of the requested plan and what was observed,
 * is good enough to promote, and that storing the receipt as JSON does not change that decision.
 * Receipts start from promotableReceipt, which passes, and are then altered; breakers pairs each
 * rejection code with a change that causes it. The requirements are judged in a fixed order and
 * the first one broken supplies the code, so expected results depend on rank as well as on the
 * fault. The window tests also put receipts through roundTripped and decide again.
 */
#include "ProbeTestValues.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Probe/LaunchReceipt.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using namespace test::probe;
using R = LaunchPromotionRejection;

LaunchPromotionDecision decide(const LaunchReceipt& receipt) { return receipt.promotionDecision(); }

// Goes through the text form rather than the json value, so that anything lost in printing or
// parsing shows up as well.
LaunchReceipt roundTripped(const LaunchReceipt& receipt) {
    return jsoncoding::decodeDocument<LaunchReceipt>(nlohmann::json(receipt).dump());
}

TEST(LaunchReceipt, APromotableReceiptPromotesWhileRunningOrAfterAZeroExit) {
    struct Row {
        LaunchTermination termination;
        LaunchPromotionDecision decision;
    };
    // Only a process still running or one that exited with 0 can be promoted. A nonzero code of
    // either sign is an unsuccessful exit, and a termination nobody saw is rejected rather than
    // taken as good.
    const Row rows[] = {
        {LaunchTermination::running(), LaunchPromotionDecision::promote()},
        {LaunchTermination::exited(0), LaunchPromotionDecision::promote()},
        {LaunchTermination::exited(1), LaunchPromotionDecision::reject(R::unsuccessfulExit)},
        {LaunchTermination::exited(-1), LaunchPromotionDecision::reject(R::unsuccessfulExit)},
        {LaunchTermination::unknown(), LaunchPromotionDecision::reject(R::terminationUnobserved)},
        {LaunchTermination::crashed({}), LaunchPromotionDecision::reject(R::crashObserved)},
    };
    for (const auto& row : rows) {
        auto receipt = promotableReceipt();
        receipt.observed.termination = row.termination;
        SCOPED_TRACE(nlohmann::json(row.termination).dump());
        EXPECT_EQ(decide(receipt), row.decision);
        EXPECT_EQ(receipt.isEligibleForPromotion(), row.decision.isPromote());
    }
}

TEST(LaunchReceipt, EachBrokenRequirementGivesItsCode) {
    ASSERT_EQ(breakers().size(), 24u);
    for (std::size_t i = 0; i < breakers().size(); ++i) {
        const auto& [code, breakIt] = breakers()[i];
        // The enum's declaration order is the order of judgement, which the next test relies on
        // when it expects the lower index to win.
        EXPECT_EQ(code, allCases<R>()[i]) << "breakers follow the decision's order";
        auto receipt = promotableReceipt();
        breakIt(receipt);
        EXPECT_EQ(decide(receipt), LaunchPromotionDecision::reject(code)) << toString(code);
        EXPECT_FALSE(receipt.isEligibleForPromotion());
    }
}

TEST(LaunchReceipt, OfTwoBrokenRequirementsTheEarlierCodeWins) {
    const auto& rows = breakers();
    for (std::size_t earlier = 0; earlier < rows.size(); ++earlier)
        for (std::size_t later = earlier + 1; later < rows.size(); ++later) {
            auto receipt = promotableReceipt();
            // The later fault goes in first. Where both touch the same part of the receipt, the
            // earlier requirement's change is then the one left standing. The inner loop starts at
            // earlier + 1, so 24 breakers give 24 * 23 / 2 = 276 pairs.
            rows[later].second(receipt);
            rows[earlier].second(receipt);
            EXPECT_EQ(decide(receipt), LaunchPromotionDecision::reject(rows[earlier].first))
                << toString(rows[earlier].first) << " with " << toString(rows[later].first);
        }
}

TEST(LaunchReceipt, DigestsAreTrimmedAndLowerCasedButNeverPrefixed) {
    const std::string upper = [] {
        std::string text = sha256::hex("game.exe");
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    struct Row {
        std::optional<std::string> text;
        std::optional<std::string> normalized;
    };
    // White space is stripped from both ends and case is folded, and then 64 hex digits must be
    // left. The prefix "sha256:" makes the text seven characters too long, and it is not peeled
    // off.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {upper + "\n", sha256::hex("game.exe")},
        {" \t" + sha256::hex("game.exe") + "\r\n", sha256::hex("game.exe")},
        {"\u00A0" + upper + "\u2028", sha256::hex("game.exe")}, // Unicode white space too
        {upper.substr(1), std::nullopt},                         // 63 digits
        {upper + "0", std::nullopt},                             // 65 digits
        {"sha256:" + sha256::hex("game.exe"), std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {std::string(63, 'a') + "\u212A", std::nullopt}, // lower-cases to "k", not a digit
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(normalizedLaunchDigest(row.text), row.normalized) << row.text.value_or("(absent)");
        auto receipt = promotableReceipt();
        // An absent digest cannot be put into provenance, whose field takes a plain string, so
        // that row ends here.
        if (!row.text) continue;
        receipt.observed.provenance->executableSHA256 = *row.text;
        EXPECT_EQ(decide(receipt).isPromote(), row.normalized.has_value()) << *row.text;
    }
}

TEST(LaunchReceipt, WindowBoundsAndSampleTimes) {
    struct Row {
        const char* what;
        Clock::duration window;
        std::vector<Clock::duration> samples; // from the start
        LaunchPromotionDecision decision;
    };
    // Time faults rank above a short window: a sample 1 s early in a 10 s window reports the
    // timestamp. Samples are counted by distinct moment, so 5 s three times counts as one, while
    // 1, 1, 1, 1, 2, 2, 1, 3 holds three moments and passes. They need no order either, as 0, 45,
    // 20 shows.
    const Row rows[] = {
        {"exactly 30 s", 30s, {0s, 15s, 30s}, LaunchPromotionDecision::promote()},
        {"29.9 s", 29900ms, {0s, 1s, 2s}, LaunchPromotionDecision::reject(R::observationWindowTooShort)},
        {"29.999999999 s", 30s - 1ns, {0s, 1s, 2s}, LaunchPromotionDecision::reject(R::observationWindowTooShort)},
        {"samples on both ends", 45s, {0s, 45s, 20s}, LaunchPromotionDecision::promote()},
        {"one nanosecond before the start", 45s, {-1ns, 1s, 2s}, LaunchPromotionDecision::reject(R::timestampProvenanceInvalid)},
        {"one nanosecond after the end", 45s, {1s, 2s, 45s + 1ns}, LaunchPromotionDecision::reject(R::timestampProvenanceInvalid)},
        {"a second early in a short window", 10s, {-1s, 1s, 2s}, LaunchPromotionDecision::reject(R::timestampProvenanceInvalid)},
        {"backwards", -1s, {}, LaunchPromotionDecision::reject(R::timestampProvenanceInvalid)},
        {"three samples at one moment", 45s, {5s, 5s, 5s}, LaunchPromotionDecision::reject(R::insufficientRenderedFrameSamples)},
        {"three samples within a second", 45s, {5s, 5s + 300ms, 5s + 600ms}, LaunchPromotionDecision::promote()},
        {"one sample per frame, many repeated", 45s, {1s, 1s, 1s, 1s, 2s, 2s, 1s, 3s}, LaunchPromotionDecision::promote()},
        {"no samples", 45s, {}, LaunchPromotionDecision::reject(R::insufficientRenderedFrameSamples)},
    };
    for (const auto& row : rows) {
        auto receipt = promotableReceipt();
        auto& provenance = *receipt.observed.provenance;
        provenance.observationEndedAt = provenance.observationStartedAt + row.window;
        // The receipt's own samples go first, or they would be counted along with the row's.
        provenance.renderedFrameSampleTimestamps.clear();
        for (const auto offset : row.samples)
            provenance.renderedFrameSampleTimestamps.push_back(provenance.observationStartedAt + offset);
        EXPECT_EQ(decide(receipt), row.decision) << row.what;
        // Stored and read back, the receipt is the same and so is its decision.
        const auto back = roundTripped(receipt);
        EXPECT_EQ(back, receipt) << row.what;
        EXPECT_EQ(decide(back), row.decision) << row.what;
    }
}

TEST(LaunchReceipt, AStoredReceiptKeepsItsDecisionToTheNanosecond) {
    // Dates written in whole seconds would turn each of these decisions round.
    struct Row {
        const char* what;
        Clock::duration start, end;
        std::vector<Clock::duration> samples;
        LaunchPromotionDecision decision;
    };
    // Cut to whole seconds, 0.4 s to 30 s would become 0 to 30 and be long enough; the start at
    // 0.4 s would fall back onto the sample at 0 s; and 5.1, 5.4 and 5.7 would merge into one
    // moment and be too few.
    const Row rows[] = {
        {"a 29.6-s window", 400ms, 30s, {1s, 2s, 3s}, LaunchPromotionDecision::reject(R::observationWindowTooShort)},
        {"a sample 0.4 s before the start", 400ms, 45s, {0s, 2s, 3s},
         LaunchPromotionDecision::reject(R::timestampProvenanceInvalid)},
        {"three samples within one second", 0s, 45s, {5100ms, 5400ms, 5700ms}, LaunchPromotionDecision::promote()},
        {"nanoseconds apart", 0s, 45s, {5s, 5s + 1ns, 5s + 2ns}, LaunchPromotionDecision::promote()},
    };
    for (const auto& row : rows) {
        auto receipt = promotableReceipt();
        auto& provenance = *receipt.observed.provenance;
        provenance.observationStartedAt = windowStart() + row.start;
        provenance.observationEndedAt = windowStart() + row.end;
        provenance.renderedFrameSampleTimestamps.clear();
        // Offsets count from windowStart(), not from the row's shifted start: the sample at 0 s
        // lies 0.4 s before an observation that starts at 400 ms.
        for (const auto offset : row.samples) provenance.renderedFrameSampleTimestamps.push_back(windowStart() + offset);
        EXPECT_EQ(decide(receipt), row.decision) << row.what;
        const auto back = roundTripped(receipt);
        EXPECT_EQ(back, receipt) << row.what;
        EXPECT_EQ(decide(back), row.decision) << row.what;
    }
}

// A stored time finer than the clock is not read as a nearby moment that the decision would judge
// otherwise: a sample 0.9 ns after the window's end is not inside the window.
TEST(LaunchReceipt, AStoredTimeFinerThanANanosecondIsNotRead) {
    nlohmann::json json = promotableReceipt();
    auto& provenance = json["observed"]["provenance"];
    const std::string end = provenance["observationEndedAt"].get<std::string>();
    // The edit below cuts off the last character as the zone mark, so it must be a Z.
    ASSERT_EQ(end.back(), 'Z');
    // Shows that the untouched receipt can be read, so the throw below is down to the added digit.
    ASSERT_EQ(roundTripped(promotableReceipt()), promotableReceipt());
    // This adds a tenth fraction digit. Dropping it while reading would put the sample exactly on
    // the window's end, which counts as inside.
    provenance["renderedFrameSampleTimestamps"][2] = end.substr(0, end.size() - 1) + "9Z"; // end + 0.9 ns
    EXPECT_THROW((void)jsoncoding::decodeDocument<LaunchReceipt>(json.dump()), DecodingError);
}

TEST(LaunchReceipt, AWindowAcrossTheWholeClockNeverOverflows) {
    // 2261 back to 1678 is more than 64-bit nanoseconds hold: subtracted, it wraps to +1.5 years.
    const auto late = at("2261-12-31T23:59:59Z");
    const auto early = at("1678-01-01T00:00:00Z");
    auto receipt = promotableReceipt();
    auto& provenance = *receipt.observed.provenance;
    provenance.renderedFrameSampleTimestamps.clear();
    provenance.observationStartedAt = late;
    provenance.observationEndedAt = early;
    EXPECT_EQ(decide(receipt), LaunchPromotionDecision::reject(R::timestampProvenanceInvalid));

    // The other way round it is a long window, not a short one.
    provenance.observationStartedAt = early;
    provenance.observationEndedAt = late;
    provenance.renderedFrameSampleTimestamps = {early, windowStart(), late};
    EXPECT_EQ(decide(receipt), LaunchPromotionDecision::promote());
    EXPECT_EQ(decide(roundTripped(receipt)), LaunchPromotionDecision::promote());
}

TEST(LaunchReceipt, BackendsCompareExactlyAndModulesMatchByExactIdentifier) {
    auto upperDigest = promotableReceipt();
    std::string upper = stackDigest();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same digest in capitals makes a different backend: plan and observation are compared as
    // they stand, without the normalising that digests of loaded modules get.
    upperDigest.observed.backendIdentity->stackComponent.sha256 = upper;
    EXPECT_EQ(decide(upperDigest), LaunchPromotionDecision::reject(R::backendMismatch));

    auto twoModules = promotableReceipt();
    // One module of a component may lack its digest as long as another with the same identifier
    // has the right one; here dxgi.dll matches, in capitals.
    moduleOf(twoModules, "dxvk").sha256.reset();
    twoModules.observed.loadedComponents.push_back({"dxvk", "dxgi.dll", upper});
    EXPECT_EQ(decide(twoModules), LaunchPromotionDecision::promote());

    auto twoWrong = promotableReceipt();
    moduleOf(twoWrong, "dxvk").sha256 = otherDigest();
    twoWrong.observed.loadedComponents.push_back({"dxvk", "dxgi.dll", runtimeDigest()});
    EXPECT_EQ(decide(twoWrong), LaunchPromotionDecision::reject(R::stackComponentHashMismatch));

    auto otherCase = promotableReceipt();
    moduleOf(otherCase, "dxvk").componentIdentifier = "DXVK";
    EXPECT_EQ(decide(otherCase), LaunchPromotionDecision::reject(R::stackComponentEvidenceMissing));

    auto requestedStackMissing = promotableReceipt();
    // A differing backend would be rejected earlier, so this code can only appear if plan and
    // observed backend still agree after the change. The missing runtime module and the unreached
    // game rank lower and stay hidden.
    changePlan(requestedStackMissing, [](LaunchBackendIdentity& plan) { plan.stackComponent.sha256.reset(); });
    removeModulesOf(requestedStackMissing, "halvorn-runtime");
    requestedStackMissing.observed.reachedGame = ProbeObservation::no;
    EXPECT_EQ(decide(requestedStackMissing), LaunchPromotionDecision::reject(R::requestedStackHashMissing));

    auto notReached = promotableReceipt();
    // Not having seen the game reached is enough to reject; a definite no is not required.
    notReached.observed.reachedGame = ProbeObservation::unknown;
    EXPECT_EQ(decide(notReached), LaunchPromotionDecision::reject(R::gameNotReached));

    auto collector = promotableReceipt();
    // The identifier is cut short, so a match on its beginning alone would wrongly pass it.
    collector.observed.provenance->collectorIdentifier = "com.halvorn.compatibility-probe-cor";
    EXPECT_EQ(decide(collector), LaunchPromotionDecision::reject(R::collectorProvenanceInvalid));
    auto pidOne = promotableReceipt();
    pidOne.observed.provenance->processIdentifier = 1;
    EXPECT_EQ(decide(pidOne), LaunchPromotionDecision::promote());
}

TEST(LaunchReceipt, EveryRejectionIdAndTheDecisionJSON) {
    // Listed in the enum's declaration order, because the loop pairs them by index. The ids are
    // part of the stored JSON, so renaming one makes documents written before unreadable.
    const char* ids[] = {"backend-unobserved", "backend-mismatch", "evidence-provenance-missing",
                         "collector-provenance-invalid", "process-provenance-invalid", "executable-provenance-invalid",
                         "timestamp-provenance-invalid", "observation-window-too-short",
                         "insufficient-rendered-frame-samples", "requested-stack-hash-missing",
                         "requested-stack-hash-invalid", "requested-runtime-hash-missing",
                         "requested-runtime-hash-invalid", "stack-component-evidence-missing",
                         "stack-component-hash-missing", "stack-component-hash-mismatch",
                         "runtime-component-evidence-missing", "runtime-component-hash-missing",
                         "runtime-component-hash-mismatch", "game-not-reached", "frame-not-rendered",
                         "termination-unobserved", "unsuccessful-exit", "crash-observed"};
    ASSERT_EQ(allCases<R>().size(), std::size(ids));
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        const auto rejection = allCases<R>()[i];
        EXPECT_EQ(toString(rejection), ids[i]);
        const auto decision = LaunchPromotionDecision::reject(rejection);
        const nlohmann::json json = decision;
        // The expected object is built as text from the id, for example
        // {"reject":{"_0":"crash-observed"}}, so it does not lean on the writer under test.
        EXPECT_EQ(json, nlohmann::json::parse(std::string(R"({"reject":{"_0":")") + ids[i] + "\"}}"));
        EXPECT_EQ(jsoncoding::asRecord<LaunchPromotionDecision>(json, ""), decision);
    }
    EXPECT_EQ(nlohmann::json(LaunchPromotionDecision::promote()).dump(), R"({"promote":{}})");
    EXPECT_EQ(jsoncoding::decodeDocument<LaunchPromotionDecision>(R"({"promote":{},"other":1})"),
              LaunchPromotionDecision::promote());
    EXPECT_EQ(LaunchReceipt::minimumObservationDuration, 30.0);
    EXPECT_EQ(LaunchReceipt::minimumRenderedFrameSamples, 3);

    struct Bad {
        const char* text;
        DecodingError::Case kind;
        const char* sentence; // nullptr: any
    };
    // Having no known key and having two both give the fixed sentence. With one key present, a
    // missing value, an unknown id, a null and a wrong type each have their own kind, so a caller
    // can tell them apart.
    const Bad bad[] = {
        {R"({})", DecodingError::Case::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"promote":{},"reject":{"_0":"crash-observed"}})", DecodingError::Case::typeMismatch,
         "Invalid number of keys found, expected one."},
        {R"({"reject":{}})", DecodingError::Case::keyNotFound, nullptr},
        {R"({"reject":{"_0":"Crash-Observed"}})", DecodingError::Case::dataCorrupted, nullptr},
        {R"({"reject":{"_0":null}})", DecodingError::Case::valueNotFound, nullptr},
        {R"({"promote":true})", DecodingError::Case::typeMismatch, nullptr},
        {R"("promote")", DecodingError::Case::typeMismatch, nullptr},
    };
    for (const auto& row : bad) {
        try {
            (void)jsoncoding::decodeDocument<LaunchPromotionDecision>(row.text);
            ADD_FAILURE() << row.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.text;
            if (row.sentence) {
                EXPECT_STREQ(error.what(), row.sentence);
            }
        }
    }
}

TEST(LaunchReceipt, ReceiptJSONRoundTripsAndRequiresBothKeys) {
    const auto receipt = promotableReceipt();
    const nlohmann::json json = receipt;
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(roundTripped(receipt), receipt);
    // Neither half has a default: a receipt without its plan or without its observation must not
    // load as if that half were empty.
    for (const char* key : {"requestedPlan", "observed"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW((void)jsoncoding::asRecord<LaunchReceipt>(missing, ""), DecodingError) << key;
    }
}

} // namespace
} // namespace kw

// Launch receipts come from a collector and from disk: decoding must succeed or throw
// DecodingError, the decision must never fail, and a decoded receipt must store and read back as
// the same receipt with the same decision. Promotion must never come from a failed launch.
#include "FuzzSupport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Probe/LaunchReceipt.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LaunchReceiptFuzzer {

namespace {

void checkReceipt(const kw::LaunchReceipt& receipt) {
    const auto decision = receipt.promotionDecision();
    KW_FUZZ_CHECK(receipt.isEligibleForPromotion() == decision.isPromote());
    if (decision.isPromote()) {
        const auto& observed = receipt.observed;
        const auto& termination = observed.termination;
        KW_FUZZ_CHECK(termination.kind() == kw::LaunchTermination::Case::running ||
                      (termination.kind() == kw::LaunchTermination::Case::exited && termination.exitCode() == 0));
        KW_FUZZ_CHECK(observed.reachedGame == kw::ProbeObservation::yes);
        KW_FUZZ_CHECK(observed.renderedFrame == kw::ProbeObservation::yes);
        KW_FUZZ_CHECK(observed.backendIdentity == receipt.requestedPlan);
        KW_FUZZ_CHECK(observed.provenance && observed.provenance->observationStartedAt <= observed.provenance->observationEndedAt);
    }
    const std::string stored = kw::jsoncoding::encodePrettySorted(nlohmann::json(receipt));
    kwfuzz::note("stored", stored);
    const auto back = kw::jsoncoding::decodeDocument<kw::LaunchReceipt>(stored);
    KW_FUZZ_CHECK(back == receipt);
    KW_FUZZ_CHECK(back.promotionDecision() == decision);
    const auto decisionBack =
        kw::jsoncoding::decodeDocument<kw::LaunchPromotionDecision>(nlohmann::json(decision).dump());
    KW_FUZZ_CHECK(decisionBack == decision);
}

} // namespace

KW_FUZZ_TARGET(LaunchReceiptFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("input", text);
    try {
        checkReceipt(kw::jsoncoding::decodeDocument<kw::LaunchReceipt>(text));
    } catch (const kw::DecodingError&) {
    }
    // The same text as a decision on its own.
    try {
        const auto decision = kw::jsoncoding::decodeDocument<kw::LaunchPromotionDecision>(text);
        KW_FUZZ_CHECK(kw::jsoncoding::decodeDocument<kw::LaunchPromotionDecision>(nlohmann::json(decision).dump()) ==
                      decision);
    } catch (const kw::DecodingError&) {
    }
    return 0;
}

} // namespace LaunchReceiptFuzzer

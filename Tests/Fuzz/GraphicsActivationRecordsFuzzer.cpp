// A bottle's activation records (activation.json, activation-journal.json, baseline.json and the
// migration proofs) are read back from disk, where a crash, a person or another program may have
// damaged them. Each either decodes or throws DecodingError; the activator's own checks answer
// with its own error; a decoded record survives being written and read back.
#include "Foundation/JSONCoding.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace GraphicsActivationRecordsFuzzer {

namespace {

namespace GSA = kw::GraphicsStackActivator;

template <typename Record>
std::optional<Record> roundTrip(const std::string& text) {
    Record record;
    try {
        record = kw::jsoncoding::decodeDocument<Record>(text);
    } catch (const kw::DecodingError&) {
        return std::nullopt;
    }
    KW_FUZZ_CHECK(kw::jsoncoding::decodeDocument<Record>(GSA::encodedJSONData(nlohmann::json(record))) == record);
    return record;
}

} // namespace

KW_FUZZ_TARGET(GraphicsActivationRecordsFuzzer) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = kwfuzz::quoted(input);

    if (const auto receipt = roundTrip<kw::GraphicsStackActivationReceipt>(input)) {
        (void)receipt->requiredWINEDLLOVERRIDES();
        try {
            GSA::validateActivationReceipt(*receipt);
            // A receipt that passes names an activatable stack, so its fingerprint is defined.
            KW_FUZZ_CHECK(GSA::fingerprint(receipt->stack, receipt->files, receipt->requiredDLLOverrides,
                                           receipt->implicitAbsentBaselineEvidence,
                                           receipt->schemaVersion) == receipt->fingerprint);
        } catch (const kw::GraphicsStackActivatorError&) {
        }
    }
    try {
        (void)GSA::decodeExistingReceipt(input);
    } catch (const kw::GraphicsStackActivatorError&) {
    }
    roundTrip<GSA::TransactionJournal>(input);
    roundTrip<GSA::BaselineIndex>(input);
    roundTrip<kw::WineD3DBaselineMigrationReceipt>(input);
    try {
        // A bottle that does not exist: every check before the backups' bytes runs.
        (void)GSA::decodeBaseline(input, kw::Bottle{"fuzz", "/nonexistent/fuzz/bottle"});
    } catch (const kw::GraphicsStackActivatorError&) {
    }
    return 0;
}

} // namespace GraphicsActivationRecordsFuzzer

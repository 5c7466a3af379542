// The routing transaction reads its receipt, a checkpoint's manifest and pending.json back from
// the bottle, where a crash or a person may have damaged them. Each either decodes or throws
// DecodingError, a decoded record survives being written and read back, and a receipt's routes
// are accepted or refused by the router's own error.
#include "Foundation/JSONCoding.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingReceipt.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace GraphicsRoutingRecordsFuzzer {

namespace {

namespace router = kw::GraphicsExecutableRouter;

template <typename Record>
std::optional<Record> roundTrip(const std::string& text) {
    Record record;
    try {
        record = kw::jsoncoding::decodeDocument<Record>(text);
    } catch (const kw::DecodingError&) {
        return std::nullopt;
    }
    KW_FUZZ_CHECK(kw::jsoncoding::decodeDocument<Record>(nlohmann::json(record).dump(2) + "\n") == record);
    return record;
}

} // namespace

KW_FUZZ_TARGET(GraphicsRoutingRecordsFuzzer) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = kwfuzz::quoted(input);

    if (const auto receipt = roundTrip<kw::GraphicsExecutableRoutingReceipt>(input)) {
        // The check a stored receipt goes through before it is trusted.
        kw::GraphicsExecutableRoutingPlan plan;
        plan.steamAppID = receipt->steamAppID;
        plan.title = "receipt-validation";
        plan.selectedGameStack = receipt->selectedGameStack;
        plan.clientExecutable = receipt->clientExecutable;
        plan.routes = receipt->routes;
        plan.fingerprint = receipt->planFingerprint;
        try {
            router::validate(plan);
        } catch (const kw::GraphicsExecutableRouterError&) {
        }
    }
    roundTrip<router::RoutingCheckpointManifest>(input);
    try {
        const auto pending = kw::jsoncoding::parseDocument(input);
        kw::jsoncoding::expectObject(pending, "");
        (void)kw::jsoncoding::requiredString(pending, "checkpointID");
    } catch (const kw::DecodingError&) {
    }
    return 0;
}

} // namespace GraphicsRoutingRecordsFuzzer

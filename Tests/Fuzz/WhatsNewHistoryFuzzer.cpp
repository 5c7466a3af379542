// The release-notes history sits in the user's preferences, which anyone may edit: reading it
// never throws and never gives a negative build, and what it reads is written back unchanged.
#include "Foundation/DecodingError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Updates/WhatsNewPresentationPolicy.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace WhatsNewHistoryFuzzer {

KW_FUZZ_TARGET(WhatsNewHistoryFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("stored", text);
    nlohmann::json stored;
    try {
        stored = kw::jsoncoding::parseDocument(text);
    } catch (const kw::DecodingError&) {
        return 0;
    }
    using History = kw::WhatsNewPresentationPolicy::History;
    const History history = History::fromStored(stored);
    KW_FUZZ_CHECK(history.highestObservedBuild >= 0);
    // Ids that are not UTF-8 cannot be written as JSON text.
    for (const auto& id : history.acknowledgedReleaseIDs) {
        if (!kwfuzz::isValidUTF8(id)) return 0;
    }
    const nlohmann::json written = history.stored();
    KW_FUZZ_CHECK(written.size() == 2);
    KW_FUZZ_CHECK(History::fromStored(written) == history);
    KW_FUZZ_CHECK(History::fromStored(nlohmann::json::parse(written.dump())) == history);
    return 0;
}

} // namespace WhatsNewHistoryFuzzer

// The update feed is parsed only after its signature verified, but the parser must still never
// crash on any bytes: it answers a feed or throws DecodingError / AppUpdateError, and a feed it
// answers keeps its rules and reads back the same after encoding.
#include "Foundation/DecodingError.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/AppUpdateFeed.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace AppUpdateFeedFuzzer {

KW_FUZZ_TARGET(AppUpdateFeedFuzzer) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("feed", bytes);
    kw::AppUpdateFeed feed;
    try {
        feed = kw::AppUpdateFeed::decode(bytes);
    } catch (const kw::DecodingError&) {
        return 0;
    } catch (const kw::AppUpdateError& error) {
        KW_FUZZ_CHECK(error.kind() == kw::AppUpdateError::Kind::invalidFeed);
        return 0;
    }
    KW_FUZZ_CHECK(feed.build >= 1);
    KW_FUZZ_CHECK(!feed.version.empty());
    KW_FUZZ_CHECK(feed.archiveSize >= 1 && feed.archiveSize <= kw::AppUpdateFeed::largestArchive);
    KW_FUZZ_CHECK(feed.archiveSignature.size() == 64);
    KW_FUZZ_CHECK(feed.archiveURL.size() > 8);
    // Text that cannot be encoded as JSON (not UTF-8) stops at the encoder; all else round-trips.
    if (!kwfuzz::isValidUTF8(feed.version) || !kwfuzz::isValidUTF8(feed.archiveURL)) return 0;
    const std::string encoded = feed.encode();
    KW_FUZZ_CHECK(kw::AppUpdateFeed::decode(encoded) == feed);
    return 0;
}

} // namespace AppUpdateFeedFuzzer

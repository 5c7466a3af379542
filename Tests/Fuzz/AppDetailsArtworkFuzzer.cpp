// The Steam store's app details answer comes from the network. Reading the image addresses out of
// it must never crash, and gives at most the keys it names, in order.
#include "GameLibraryGrid/AppDetailsArtwork.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace AppDetailsArtworkFuzzer {

KW_FUZZ_TARGET(AppDetailsArtworkFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("json", text);
    for (const int64_t appID : {int64_t{10}, int64_t{620}, int64_t{-1}}) {
        const auto covers = kw::app::AppDetailsArtwork::coverCandidates(appID, text);
        const auto landscapes = kw::app::AppDetailsArtwork::landscapeCandidates(appID, text);
        KW_FUZZ_CHECK(covers.size() <= 3);
        KW_FUZZ_CHECK(landscapes.size() <= 1);
        // With "success" true both read the same header first.
        if (!covers.empty() && !landscapes.empty() && covers.size() == 3) KW_FUZZ_CHECK(covers.front() == landscapes.front());
    }
    return 0;
}

} // namespace AppDetailsArtworkFuzzer

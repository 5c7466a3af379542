// The unified library's request history (LibraryTest/downloads.json) is read back at every start
// and may have been damaged or edited. Reading must never crash; what it accepts is whole, its ids
// are canonical UUIDs, and writing it out reads back the same.
#include "UnifiedLibraryModel/GameDownloadRequest.hpp"

#include "Foundation/UUID.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace LibraryRequestFileFuzzer {

KW_FUZZ_TARGET(LibraryRequestFileFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("json", text);
    const auto requests = kw::app::decodeGameDownloadRequests(text);
    if (!requests) return 0;
    for (const auto& request : *requests) {
        KW_FUZZ_CHECK(kw::canonicalUUIDString(request.id) == request.id);
    }
    const std::string written = kw::app::encodeGameDownloadRequests(*requests);
    const auto again = kw::app::decodeGameDownloadRequests(written);
    KW_FUZZ_CHECK(again.has_value());
    KW_FUZZ_CHECK(again->size() == requests->size());
    for (size_t index = 0; index < requests->size(); ++index) {
        KW_FUZZ_CHECK((*again)[index].id == (*requests)[index].id);
        KW_FUZZ_CHECK((*again)[index].completedAt.has_value() == (*requests)[index].completedAt.has_value());
        KW_FUZZ_CHECK((*again)[index].error.has_value() == (*requests)[index].error.has_value());
    }
    return 0;
}

} // namespace LibraryRequestFileFuzzer

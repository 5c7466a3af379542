// pending.json lies in a bottle, where a launcher or a damaged disk may have written anything:
// decoding it must succeed or throw DecodingError, and what decodes must survive a round trip.
#include "Foundation/DecodingError.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LauncherFileSecurityJournalFuzzer {

KW_FUZZ_TARGET(LauncherFileSecurityJournalFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto journal = kw::LauncherFileSecurity::decodeJournal(text);
        kwfuzz::context() = "journal " + kwfuzz::quoted(text) + "\n";
        KW_FUZZ_CHECK(kw::LauncherFileSecurity::decodeJournal(kw::LauncherFileSecurity::encode(journal)) == journal);
    } catch (const kw::DecodingError&) {
    }
    return 0;
}

} // namespace LauncherFileSecurityJournalFuzzer

// A launcher record under Launchers/ may be damaged or planted: decoding only ever answers a
// record or throws DecodingError, and a decoded record is written and read back unchanged.
#include "Foundation/DecodingError.hpp"
#include "Launchers/LauncherEntry.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace LauncherEntryFuzzer {

KW_FUZZ_TARGET(LauncherEntryFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kw::LauncherEntry> entry;
    try {
        entry = kw::decodeLauncherEntry(text);
    } catch (const kw::DecodingError&) {
        return 0;
    }
    const std::string encoded = kw::encodeLauncherEntry(*entry);
    kwfuzz::note("encoded", encoded);
    KW_FUZZ_CHECK(kw::decodeLauncherEntry(encoded) == *entry);
    KW_FUZZ_CHECK(kw::encodeLauncherEntry(kw::decodeLauncherEntry(encoded)) == encoded);
    return 0;
}

} // namespace LauncherEntryFuzzer

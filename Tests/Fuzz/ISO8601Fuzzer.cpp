// Time stamps are read back from records on disk: parsing answers a time or none, and the time
// it answers is written and read again to the same second (to the nanosecond in the form with
// nine fractional digits).
#include "Foundation/ISO8601.hpp"

#include "FuzzSupport.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ISO8601Fuzzer {

KW_FUZZ_TARGET(ISO8601Fuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto time = kw::iso8601::parse(text);
    if (!time) return 0;
    const auto exact = kw::iso8601::parse(kw::iso8601::formatWithNanoseconds(*time));
    KW_FUZZ_CHECK(exact && *exact == *time);
    const std::string written = kw::iso8601::format(*time);
    // A plain UTC stamp of whole seconds comes back exactly: never another year.
    if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z' && text.substr(17, 2) < "60")
        KW_FUZZ_CHECK(written == text);
    // Only a year of four digits has the written form; an offset may carry a time past either end.
    if (written.size() != 20) return 0;
    const auto reread = kw::iso8601::parse(written);
    KW_FUZZ_CHECK(reread.has_value());
    KW_FUZZ_CHECK(std::chrono::floor<std::chrono::seconds>(*reread) == std::chrono::floor<std::chrono::seconds>(*time));
    KW_FUZZ_CHECK(kw::iso8601::format(*reread) == written);
    return 0;
}

} // namespace ISO8601Fuzzer

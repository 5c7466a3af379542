// Support texts are whatever logs hold: sanitising never fails and always answers UTF-8.
#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace SupportLogSanitizerFuzzer {

KW_FUZZ_TARGET(SupportLogSanitizerFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string sanitized = kw::SupportLogSanitizer::sanitize(text);
    kwfuzz::note("sanitized", sanitized);
    KW_FUZZ_CHECK(kwfuzz::isValidUTF8(sanitized));
    // Where nothing was redacted, a UTF-8 text comes back as it was.
    if (kwfuzz::isValidUTF8(text) && text.find("<redacted>") == std::string_view::npos &&
        sanitized.find("<redacted>") == std::string::npos)
        KW_FUZZ_CHECK(sanitized == text);
    return 0;
}

} // namespace SupportLogSanitizerFuzzer

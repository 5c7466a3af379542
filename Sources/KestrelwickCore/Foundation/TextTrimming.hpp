#pragma once

#include <string>
#include <string_view>

namespace kw {

// `text` without the white space and newline characters at both ends, as the system's
// character set defines them (ASCII blanks and line breaks, U+0085, U+00A0, U+1680,
// U+2000…U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is kept as it is.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

} // namespace kw

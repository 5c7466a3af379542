#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kw {

// A signed decimal 64-bit integer: an optional "+" or "-" and one or more ASCII digits, nothing
// else (no blanks, no grouping). None for anything else, or for a value outside the 64-bit range.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

} // namespace kw

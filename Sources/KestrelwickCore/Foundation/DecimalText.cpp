/*
 * Reads an optionally signed run of ASCII digits into a 64-bit integer.
 */
#include "Foundation/DecimalText.hpp"

namespace kw {

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates towards zero: with value at -922337203685477580 the digit 8 passes
        // and gives INT64_MIN, while 9 is refused before the multiplication can overflow.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus is refused.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

} // namespace kw

#include "Foundation/TextTrimming.hpp"

#include <algorithm>

namespace kw {

namespace {

// Decodes one code point at `i` (advancing it); a byte that starts no valid sequence decodes as
// U+FFFD on its own, which is never white space and so is all trimming needs.
char32_t codePointAt(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    if (i + length > s.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) length = 1;
    if (length == 1 && b0 >= 0x80) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    // An overlong form (a blank spelled in more bytes than it needs) is not that blank.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length]) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

bool isWhitespaceOrNewline(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

} // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (!isWhitespaceOrNewline(codePointAt(text, i))) {
            begin = std::min(begin, start);
            end = i;
        }
    }
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::string endingSentenceOnce(std::string reason) {
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\n' || reason.back() == '.'))
        reason.pop_back();
    if (!reason.empty() && (reason.back() == '!' || reason.back() == '?')) return reason;
    return reason + ".";
}

} // namespace kw

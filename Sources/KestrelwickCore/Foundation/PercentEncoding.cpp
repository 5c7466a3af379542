/*
 * Decodes in one pass and never rereads its own output, so "%2520" becomes "%20", not a blank.
 */
#include "Foundation/PercentEncoding.hpp"

#include "Foundation/AsciiText.hpp"

namespace kw {

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text: a final "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && asciiHexValue(text[i + 1]) >= 0 && asciiHexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(asciiHexValue(text[i + 1]) * 16 + asciiHexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace kw

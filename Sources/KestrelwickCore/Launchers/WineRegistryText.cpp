/*
 * Decodes escaped registry text to UTF-8 and takes key lines, value lines and value data apart.
 * The line readers strip the opening delimiter, then readUntil finds the closing one in the still
 * escaped text and only then calls unescape, so an escaped delimiter cannot end a piece. unescape
 * passes raw bytes and escaped units through one Decoder, which carries a high surrogate between
 * calls and needs a last flush.
 */
#include "Launchers/WineRegistryText.hpp"

#include "Foundation/AsciiText.hpp"

#include <vector>

namespace kw::WineRegistryText {

namespace {

// The caller must not pass a surrogate, as nothing here rejects one. U+00E9 takes the two-byte
// branch and becomes C3 A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Escaped UTF-16 units arrive one at a time; a high surrogate waits for its partner.
class Decoder {
public:
    explicit Decoder(std::string& out) : out_(out) {}
    void unit(char16_t u) {
        if (u >= 0xDC00 && u <= 0xDFFF && high_ != 0) {
            // For D83D then DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 and 0x10000 gives
            // U+1F600.
            appendUTF8(out_, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
        }
        // A high surrogate still waiting here has lost its partner, so its U+FFFD must go out
        // before this unit.
        flush();
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUTF8(out_, 0xFFFD);
        } else {
            appendUTF8(out_, u);
        }
    }
    // Flushing first keeps the output in order and stops two surrogates from pairing across
    // literal text.
    void byte(char c) {
        flush();
        out_ += c;
    }
    void flush() {
        if (high_ != 0) appendUTF8(out_, 0xFFFD);
        high_ = 0;
    }

private:
    std::string& out_;
    char16_t high_ = 0; // a high surrogate waiting for its partner; 0 for none
};

// Decodes one escape starting after its backslash at `text[i]`; returns the index after it.
std::size_t decodeEscape(std::string_view text, std::size_t i, Decoder& decoder) {
    const char c = text[i];
    if (c == 'x') {
        unsigned value = 0;
        std::size_t digits = 0;
        // Four digits at most keep the value within 16 bits: "\x00e99" gives U+00E9 and leaves the
        // last 9 as literal text.
        while (digits < 4 && i + 1 + digits < text.size() && asciiHexValue(text[i + 1 + digits]) >= 0) {
            value = value * 16 + static_cast<unsigned>(asciiHexValue(text[i + 1 + digits]));
            ++digits;
        }
        if (digits == 0) {
            decoder.byte('x'); // Wine reads a bare "\x" as the letter
            return i + 1;
        }
        decoder.unit(static_cast<char16_t>(value));
        return i + 1 + digits;
    }
    // Three octal digits reach at most 511, so the cast loses nothing; "\101" gives 65, the letter
    // A.
    if (c >= '0' && c <= '7') {
        unsigned value = 0;
        std::size_t digits = 0;
        while (digits < 3 && i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '7') {
            value = value * 8 + static_cast<unsigned>(text[i + digits] - '0');
            ++digits;
        }
        decoder.unit(static_cast<char16_t>(value));
        return i + digits;
    }
    switch (c) {
    case 'a': decoder.unit(0x07); break;
    case 'b': decoder.unit(0x08); break;
    case 'e': decoder.unit(0x1B); break;
    case 'f': decoder.unit(0x0C); break;
    case 'n': decoder.unit(0x0A); break;
    case 'r': decoder.unit(0x0D); break;
    case 't': decoder.unit(0x09); break;
    case 'v': decoder.unit(0x0B); break;
    // Escaped backslashes, quotes and brackets end up here: the backslash is dropped and the
    // character kept.
    default: decoder.byte(c); break;
    }
    return i + 1;
}

} // namespace

std::string unescape(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    Decoder decoder(out);
    for (std::size_t i = 0; i < escaped.size();) {
        if (escaped[i] != '\\') {
            decoder.byte(escaped[i++]);
        } else if (i + 1 == escaped.size()) {
            decoder.byte('\\'); // a backslash at the very end stays
            ++i;
        } else {
            i = decodeEscape(escaped, i + 1, decoder);
        }
    }
    decoder.flush();
    return out;
}

std::optional<Piece> readUntil(std::string_view text, char closing) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i; // whatever follows is part of an escape, never the delimiter
            continue;
        }
        // For a\"b"=1 the delimiter is at index 4, so the text is a"b and the length 5.
        if (text[i] == closing) return Piece{unescape(text.substr(0, i)), i + 1};
    }
    return std::nullopt;
}

std::optional<std::string> keyOfLine(std::string_view line) {
    if (!line.starts_with('[')) return std::nullopt;
    auto key = readUntil(line.substr(1), ']');
    if (!key) return std::nullopt;
    return std::move(key->text);
}

std::optional<ValueLine> valueOfLine(std::string_view line) {
    if (!line.starts_with('"')) return std::nullopt;
    auto name = readUntil(line.substr(1), '"');
    if (!name) return std::nullopt;
    // The length counts from after the opening quote, hence the 1: in "ab"=1 it is 3, and the
    // equals sign sits at 4.
    const std::size_t equals = 1 + name->length;
    if (equals >= line.size() || line[equals] != '=') return std::nullopt;
    // The data is a view into the caller's line and must not outlive that text.
    return ValueLine{std::move(name->text), line.substr(equals + 1)};
}

std::optional<ValueData> readData(std::string_view data) {
    constexpr std::string_view expandable = "str(2):\"";
    // Keeps the prefix's final quote, so both string forms go through the same check below.
    if (data.starts_with(expandable)) data.remove_prefix(expandable.size() - 1);
    if (!data.starts_with('"')) return ValueData{std::string(data), false};
    auto text = readUntil(data.substr(1), '"');
    if (!text) return std::nullopt;
    return ValueData{std::move(text->text), true};
}

} // namespace kw::WineRegistryText

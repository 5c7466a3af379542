/*
 * Converts bytes to padded Base64 text and back. Encoding packs three bytes into a 24-bit group
 * and cuts it into four digits, while decoding checks length and padding first, then pushes each
 * digit through a small bit buffer that releases a byte whenever eight bits are present.
 */
#include "Foundation/Base64.hpp"

namespace kw::base64 {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet's order. '=' also gives -1, which is how decode refuses padding in
// the middle of a text.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise extend its
        // sign over the group's higher bits.
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += base64Alphabet[(group >> 18) & 63];
        out += base64Alphabet[(group >> 12) & 63];
        out += base64Alphabet[(group >> 6) & 63];
        out += base64Alphabet[group & 63];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        // The missing bytes count as zero bits: the single byte 'M' (0x4D) gives digits 19 and 16,
        // so "TQ==".
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += base64Alphabet[(group >> 18) & 63];
        out += base64Alphabet[(group >> 12) & 63];
        out += left == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // A whole group of padding ("====") carries no bits at all: it is not Base64.
    if (padding > 2) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const int digit = base64Digit(text[i]);
        if (digit < 0) return std::nullopt;
        // At most 6 bits wait here before a digit adds 6 more, so 16 bits lose nothing still
        // needed.
        buffer = ((buffer << 6) | static_cast<unsigned>(digit)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The bits left over under the padding must be zero in canonical Base64.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

} // namespace kw::base64

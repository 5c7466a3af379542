#pragma once

#include <string>
#include <string_view>

namespace kw {

// ASCII-only character classes and case: for ids, host names, drive letters and file names
// compared the way the file system and the process table spell them, whatever the locale.

constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
constexpr bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int asciiHexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char asciiLowercased(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUppercased(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with A–Z turned into a–z and every other byte kept.
inline std::string asciiLowercased(std::string text) {
    for (char& c : text) c = asciiLowercased(c);
    return text;
}

// `text` with a–z turned into A–Z and every other byte kept.
inline std::string asciiUppercased(std::string text) {
    for (char& c : text) c = asciiUppercased(c);
    return text;
}

// Equal when A–Z and a–z are taken as one; other bytes compare exactly.
constexpr bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLowercased(a[i]) != asciiLowercased(b[i])) return false;
    return true;
}

// True when `text` begins with `prefix`, A–Z and a–z taken as one.
constexpr bool asciiHasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiEqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// True when `text` ends with `suffix`, A–Z and a–z taken as one.
constexpr bool asciiHasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && asciiEqualIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace kw

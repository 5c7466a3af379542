#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw::WineRegistryText {

// Pieces of the registry files Wine saves in a prefix (system.reg, user.reg), decoded as Wine
// writes them. This is not regedit's export format: Wine escapes every character above U+007F
// as "\x" and up to four hexadecimal digits of a UTF-16 code unit, control characters as C
// escapes (\a \b \t \n \v \f \r \e) or up to three octal digits, and puts a backslash before
// "\" and before the piece's own delimiters. Pure functions; outside input is never trusted.

// The text of an escaped piece; invalid or unpaired UTF-16 units become U+FFFD, and bytes
// that are not escaped are kept as they are.
std::string unescape(std::string_view escaped);

// A quoted piece at the start of `text` (which begins just after the opening delimiter) read
// up to its first unescaped `closing` character: its decoded text and the length consumed,
// closing character included; none when the piece never closes.
struct Piece {
    std::string text;
    std::size_t length = 0;
};
std::optional<Piece> readUntil(std::string_view text, char closing);

// The lines of a registry file, one at a time, as every reader of them takes them apart. Each
// takes one line without its line break.

// Calls `onLine` for every non-empty line of a registry file, split at LF, VT, FF, CR (and CR LF),
// U+0085, U+2028 and U+2029: whatever a program inside the bottle wrote, no line holds a break.
template <class OnLine> void forEachLine(std::string_view text, OnLine onLine) {
    std::size_t start = 0;
    auto emit = [&](std::size_t end, std::size_t next) {
        if (end > start) onLine(text.substr(start, end - start));
        start = next;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            emit(i, i + 1);
            ++i;
        } else if (c == '\r') {
            const std::size_t next = i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
            emit(i, next);
            i = next;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            emit(i, i + 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            emit(i, i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    emit(text.size(), text.size());
}

// A key line "[key] stamp": the key decoded; none when the line is no key line or its key never
// closes.
std::optional<std::string> keyOfLine(std::string_view line);

// A value line `"name"=data`: the name decoded and the data as written. None for any other line
// (the default value "@=…", options, comments) and for a name that never closes or is not
// followed by "=".
struct ValueLine {
    std::string name;
    std::string_view data;
};
std::optional<ValueLine> valueOfLine(std::string_view line);

// A value's data read: a string ("…", or Wine's expandable str(2):"…") decoded, any other data
// (dword:…, hex:…) as written. None for a string that never closes.
struct ValueData {
    std::string text;
    bool isString = false;
};
std::optional<ValueData> readData(std::string_view data);

} // namespace kw::WineRegistryText

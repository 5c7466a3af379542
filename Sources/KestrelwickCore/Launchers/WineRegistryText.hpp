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

} // namespace kw::WineRegistryText

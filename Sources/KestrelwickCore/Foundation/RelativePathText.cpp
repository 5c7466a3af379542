/*
 * Checks a relative path against a Rule and cuts it at "/" in the same call, so a caller gets
 * either every non-empty piece or nothing. Checks on the whole text come first, then the loop
 * judges one piece at a time. isSafe runs the same code and drops the pieces, so the two cannot
 * disagree.
 */
#include "Foundation/RelativePathText.hpp"

#include "Foundation/AsciiText.hpp"

#include <algorithm>

namespace kw::relativepath {

namespace {

bool hasRefusedControl(std::string_view text, Rule::Controls controls) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (controls) {
        case Rule::Controls::allowed:
            return false;
        case Rule::Controls::nulRefused:
            if (byte == 0) return true;
            break;
        case Rule::Controls::asciiAndC1Refused:
            // C2 85 (U+0085) is refused here, while C2 A9 (U+00A9) goes on to the ASCII test and
            // passes.
            if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(text[i + 1]) <= 0x9F)
                return true;
            [[fallthrough]];
        case Rule::Controls::asciiRefused:
            if (byte < 0x20 || byte == 0x7F) return true;
            break;
        }
    }
    return false;
}

} // namespace

std::optional<std::vector<std::string>> pieces(std::string_view path, const Rule& rule) {
    std::string text(path);
    // Must precede the checks: "\a" is then refused for its leading "/", and "a\..\b" for its ".."
    // piece.
    if (rule.backslash == Rule::Backslash::separator) std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() == '/') return std::nullopt;
    if (rule.backslash == Rule::Backslash::refused && text.find('\\') != std::string::npos) return std::nullopt;
    if (rule.colon == Rule::Colon::refused && text.find(':') != std::string::npos) return std::nullopt;
    if (rule.colon == Rule::Colon::drivePrefixRefused && text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':')
        return std::nullopt;
    if (hasRefusedControl(text, rule.controls)) return std::nullopt;

    std::vector<std::string> out;
    std::size_t start = 0;
    // "<=" gives "a/" one more turn at start 2, its size, where the empty last piece is seen.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        if (piece == ".." || (piece.empty() && rule.emptyPiecesRefused) || (piece == "." && rule.dotPiecesRefused))
            return std::nullopt;
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

bool isSafe(std::string_view path, const Rule& rule) { return pieces(path, rule).has_value(); }

} // namespace kw::relativepath

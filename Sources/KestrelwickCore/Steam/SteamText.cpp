/*
 * Looks for a quoted key and, through one shared helper, for the quoted value behind it, without
 * building a tree of blocks. Both lookups step on from a match that no quoted value follows, so a
 * word that merely stands in quotes somewhere does not end the search. The strings they return are
 * copies and outlive the text. The other functions split lines, build a path or hand on to shared
 * parsers.
 */
#include "Steam/SteamText.hpp"

#include "Foundation/DecimalText.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sstream>

namespace kw::SteamText {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// After a quoted key ending at `at`: white space, then a quoted value. The value's bounds, or
// none when the text does not continue that way.
std::optional<std::pair<std::size_t, std::size_t>> quotedValueAfter(std::string_view text, std::size_t at) {
    while (at < text.size() && isAsciiSpace(text[at])) ++at;
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t begin = at + 1;
    const std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return std::make_pair(begin, end);
}

} // namespace

std::optional<std::string> value(std::string_view text, std::string_view key) {
    // Lower-casing ASCII keeps every byte where it was, so positions in the copy are positions
    // in the text.
    const std::string lowered = asciiLowercased(std::string(text));
    // The quotes belong to the needle, so "appid" is not found inside "lastappid".
    const std::string needle = "\"" + asciiLowercased(std::string(key)) + "\"";
    for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1))
        if (const auto bounds = quotedValueAfter(text, at + needle.size()))
            return std::string(text.substr(bounds->first, bounds->second - bounds->first));
    return std::nullopt;
}

std::vector<std::string> nonEmptyValues(std::string_view text, std::string_view key) {
    std::vector<std::string> values;
    const std::string needle = "\"" + std::string(key) + "\"";
    std::size_t at = text.find(needle);
    while (at != std::string_view::npos) {
        const auto bounds = quotedValueAfter(text, at + needle.size());
        if (bounds && bounds->second > bounds->first) {
            values.emplace_back(text.substr(bounds->first, bounds->second - bounds->first));
            // Going on behind the value's closing quote keeps a value from being taken for a key:
            // in "name" "name" "x", the second word is the first one's value and "x" is not
            // collected.
            at = text.find(needle, bounds->second + 1);
        } else {
            // With no value or an empty one, the search moves just one byte past the start of this
            // match.
            at = text.find(needle, at + 1);
        }
    }
    return values;
}

std::optional<int64_t> integer(std::string_view text) { return parseDecimalInteger(text); }

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

bool isValidUTF8(std::string_view text) { return unicode::isValidUTF8(text); }

std::filesystem::path clientFolder(const Bottle& bottle) { return bottle.driveC() / "Program Files (x86)" / "Steam"; }

} // namespace kw::SteamText

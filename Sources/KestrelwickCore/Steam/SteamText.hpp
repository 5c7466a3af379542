#pragma once

#include "Values/Bottle.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The small readers shared by the parsers of the Steam client's text files. The files come from
// a program inside the bottle and are read as untrusted text: nothing here fails, allocates more
// than the input or reads past it.
namespace SteamText {

// The value of `key` as Steam writes it: the first "<key>" (letter case ignored) followed by
// optional white space and a quoted value; the raw text between the value's quotes (no
// unescaping, possibly empty). Nesting is not interpreted: a key in any block counts.
std::optional<std::string> value(std::string_view text, std::string_view key);

// Every value of `key` (case as written) that is non-empty, in text order: `"key" "value"`.
std::vector<std::string> nonEmptyValues(std::string_view text, std::string_view key);

// A signed decimal 64-bit integer: an optional sign and one or more ASCII digits, nothing else.
std::optional<int64_t> integer(std::string_view text);

// The non-empty lines of a tool's output, in order.
std::vector<std::string> nonEmptyLines(const std::string& text);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// The folder holding the bottle's steam.exe, from which every Steam file of the bottle is found.
std::filesystem::path clientFolder(const Bottle& bottle);

} // namespace SteamText
} // namespace kw

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::relativepath {

// What a relative path taken from a record, a profile, a download or an archive may hold. Every
// rule refuses an empty path, a leading "/" and a ".." piece. The rest depends on where the path
// comes from and what it is used for, so each caller names what it allows; the defaults are the
// strictest choice.
struct Rule {
    enum class Backslash {
        refused,   // a "\" anywhere refuses the path
        separator, // "\" is read as "/" (paths written on Windows)
        ordinary,  // "\" is a character of a name, as on this system
    };
    enum class Colon {
        refused,            // a ":" anywhere (drive letters, alternate streams)
        drivePrefixRefused, // only "X:" at the start, X an ASCII letter
        allowed,
    };
    enum class Controls {
        asciiAndC1Refused, // bytes below 0x20, 0x7F, and U+0080…U+009F as UTF-8 writes them
        asciiRefused,      // bytes below 0x20 and 0x7F
        nulRefused,        // only the NUL byte
        allowed,
    };

    Backslash backslash = Backslash::refused;
    Colon colon = Colon::refused;
    Controls controls = Controls::asciiAndC1Refused;
    bool emptyPiecesRefused = true; // "a//b", "a/"
    bool dotPiecesRefused = true;   // "./a", "a/./b"
};

// The pieces of `path` between its "/" separators, in order, empty ones left out ("." ones kept
// when the rule allows them), or none when the rule refuses the path. Never throws but for memory.
std::optional<std::vector<std::string>> pieces(std::string_view path, const Rule& rule);

// True when the rule accepts `path`.
bool isSafe(std::string_view path, const Rule& rule);

} // namespace kw::relativepath

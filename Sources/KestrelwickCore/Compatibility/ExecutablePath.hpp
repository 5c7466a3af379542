#pragma once

// Executable paths as profiles, rules and plans write them: Windows paths relative to the game's
// install folder, with either separator.

#include <string>
#include <string_view>

namespace kw::executablepath {

// Every backslash turned into a slash.
std::string withForwardSlashes(std::string_view path);

// The form in which two paths name the same executable: backslashes to slashes, slashes removed
// at both ends, lower-cased. White space is kept.
std::string lookupKey(std::string_view path);

// After trimming white space and newlines and turning backslashes into slashes: non-empty, not
// absolute, free of ":" and free of empty, "." and ".." parts. No file ending is required.
bool isSafeRelative(std::string_view path);

} // namespace kw::executablepath

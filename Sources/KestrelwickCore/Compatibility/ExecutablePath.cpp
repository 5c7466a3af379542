/*
 * Brings executable paths into one spelling, so that LaunchPlan can compare them and judge whether
 * they stay relative.
 */
#include "Compatibility/ExecutablePath.hpp"

#include "Foundation/RelativePathText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>

namespace kw::executablepath {

std::string withForwardSlashes(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// "\Bin\Game.EXE" and "bin/game.exe" both give "bin/game.exe". A path of nothing but separators
// gives an empty key.
std::string lookupKey(std::string_view path) {
    const std::string text = withForwardSlashes(path);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == '/') ++begin;
    while (end > begin && text[end - 1] == '/') --end;
    return unicode::lowercased(std::string_view(text).substr(begin, end - begin));
}

// Trims only its own copy, so a caller that goes on using the path must trim it again.
bool isSafeRelative(std::string_view path) {
    using Rule = relativepath::Rule;
    return relativepath::isSafe(trimmingWhitespaceAndNewlines(path),
                                {.backslash = Rule::Backslash::separator, .controls = Rule::Controls::allowed});
}

} // namespace kw::executablepath

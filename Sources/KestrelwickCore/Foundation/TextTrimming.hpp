#pragma once

#include <string>
#include <string_view>

namespace kw {

// `text` without the white space and newline characters at both ends, as the system's
// character set defines them (ASCII blanks and line breaks, U+0085, U+00A0, U+1680,
// U+2000…U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is kept as it is.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// `text` without the bytes of `characters` at both ends: a view into `text`.
constexpr std::string_view trimmingCharacters(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// `text` without ASCII blanks and line breaks (space, tab, LF, VT, FF, CR) at both ends: for the
// output of programs and for paths, where a non-ASCII space is part of the name.
constexpr std::string_view trimmingAsciiBlanks(std::string_view text) { return trimmingCharacters(text, " \t\n\v\f\r"); }

// `reason` as the end of a sentence, ended exactly once: reasons come both from the system ("No
// space left on device") and from whole sentences ("Could not write …: No space left on
// device."), and a sentence that appends one must not end in "..". Trailing blanks, line breaks
// and full stops go, then a full stop follows unless it ends in "!" or "?".
std::string endingSentenceOnce(std::string reason);

} // namespace kw

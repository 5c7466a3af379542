#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Replaces the values of credential-like keys in a support text (a log or a report) with
// "<redacted>", keeping the key and its separator: query parameters (?code=…, also URL-encoded),
// JSON members and key=value or key: value words whatever the value (a string with escaped quote
// marks, JSON inside a JSON string, a single-quoted text, a number, an array), whole Authorization
// and Cookie header values, digest responses and passwords in URLs. The separators are "=" and
// ":", also fullwidth; a value that is not quoted (nor a query parameter's, nor a JSON member's
// number) runs to the end of its line. Case-insensitive; a key inside a longer word is left alone.
// A log line carried in a JSON string writes its white space as escapes ("\n", "\t", "\f",
// "\u000a", "\u0009"): one before a key, between a key and its separator or after the separator
// is taken for what it stands for, and a value that runs to the end of its line ends at an escaped
// line break, so the rest of the JSON stays. JSON inside a JSON string is read at any depth.
// A line the regex engine gives up on is replaced whole. Pure, any thread.
namespace SupportLogSanitizer {

// The keys, in the order they are applied.
const std::vector<std::string>& sensitiveKeys();

// The text with every match replaced; never fails. Byte sequences that are not UTF-8 come out as
// U+FFFD.
std::string sanitize(std::string_view text);

} // namespace SupportLogSanitizer

} // namespace kw

#pragma once

// The few Unicode operations profiles, executable keys and file names need. UTF-8 in, UTF-8 out; ASCII
// text takes a fast path. Invalid UTF-8 is handled without failing (bytes are replaced).

#include <optional>
#include <string>
#include <string_view>

namespace kw::unicode {

// The default (locale-independent) lower-case mapping.
std::string lowercased(std::string_view text);

// The default (locale-independent) upper-case mapping.
std::string uppercased(std::string_view text);

// Equal as written or under the default lower-case mapping.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// The profile file-name slug: lower-cased, U+0020 to "-", then only letters, numbers and "-" kept.
std::string slug(std::string_view title);

// The text without horizontal space at both ends: U+0009 and the Unicode space separators.
std::string trimmingSpaces(std::string_view text);

// The text in canonical composed form (NFC): a name written decomposed then compares, byte for
// byte, like its composed spelling, and comparing the UTF-8 bytes compares code points.
std::string composed(std::string_view text);

// <0, 0 or >0: a case-insensitive comparison under the user's current locale.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// <0, 0 or >0 in the Finder's order: the user's locale, case ignored, digit runs compared by
// value ("file2" before "file10"); 0 only for the same bytes.
int localizedStandardCompare(std::string_view a, std::string_view b);

// For text of printable ASCII alone (U+0020 to U+007E), a key whose bytes order as the root collation
// orders the text at secondary strength (letter case ignored, accents counted), digit runs by their
// value when `numericDigits`: two keys compare as ICU's root collator with those settings compares
// their texts, equal keys included. Worked out without ICU's collator, which loads its locale
// machinery and collation data on first use. None for any other text, and for a digit run too long
// to be taken as one number. Keys of one setting compare only with each other, never with ICU's.
std::optional<std::string> rootCollationKeyOfASCII(std::string_view text, bool numericDigits);

// Whether a locale of this POSIX name ("en_GB.UTF-8", "C"; none for no name) is known to order
// printable ASCII as the root collation does, so that the locale-aware comparisons above may
// compare such text by rootCollationKeyOfASCII. False for any name not known to.
bool localeNameOrdersASCIIAsRoot(const char* name);

// True for strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUTF8(std::string_view text);

// True when the text holds a control (Cc) or format (Cf) character, or is not valid UTF-8:
// such text can make a name or path read as another one.
bool containsControlOrFormat(std::string_view text);

// True when the text is valid UTF-8 and each of its characters is a letter, mark or number (the
// Unicode categories L, M and N) or one of the ASCII characters of `alsoAllowed`.
bool consistsOfAlphanumerics(std::string_view text, std::string_view alsoAllowed = {});

// Valid UTF-8 text with every character escaped as "%XX" per UTF-8 byte (upper-case hex) except
// letters, marks and numbers (L, M, N) and the ASCII characters of `unescaped`; none for text that
// is not valid UTF-8.
std::optional<std::string> percentEncodedKeepingAlphanumerics(std::string_view text, std::string_view unescaped);

// The number of user-perceived characters (grapheme clusters), counting stops past `limit`
// (the answer is then limit + 1). Invalid UTF-8 counts its replacement characters.
std::size_t characterCount(std::string_view text, std::size_t limit);

} // namespace kw::unicode

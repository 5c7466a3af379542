#pragma once

#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::RegistryExportText {

// Reading and writing the text files Wine's regedit exports and imports. Pure functions of
// their input: files written by regedit are outside input, so nothing here trusts their shape.

// Text of an export as UTF-8: UTF-16LE after a byte-order mark is converted (unpaired
// surrogates become U+FFFD), anything else is taken as it is, without a UTF-8 byte-order mark.
std::string decode(std::string_view bytes);
// UTF-16LE with a byte-order mark, the form regedit itself writes; invalid UTF-8 becomes U+FFFD.
std::string encodeUTF16LE(std::string_view utf8);

// One "[key]" section: the key, its lines as written (value lines, continuation lines joined
// back unchanged) and the REG_SZ values they hold.
struct Section {
    std::string key;
    std::vector<std::string> lines;
    RegistryStringValues values;
};

// The sections of an export, in file order; text before the first section is ignored.
std::vector<Section> sections(std::string_view text);

// Whether two key paths name one key (Windows compares them without regard to ASCII case).
bool sameKey(std::string_view a, std::string_view b);

// The export of one key and its subkeys in the "Windows Registry Editor Version 5.00" form, as
// UTF-8 text; none when the key has no section.
std::optional<std::string> keyExport(const std::vector<Section>& sections, const std::string& key);

// The header line a Unicode registry file begins with.
inline constexpr std::string_view unicodeHeader = "Windows Registry Editor Version 5.00";

} // namespace kw::RegistryExportText

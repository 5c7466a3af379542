/*
 * Turns the bytes of a registry export into sections that can be looked up by key, and turns such
 * sections back into importable text. Reading goes through decode, which yields UTF-8, and then
 * sections, which splits it into lines and picks out the quoted strings; writing goes through
 * keyExport and then encodeUTF16LE. No state is kept between calls, and malformed input is
 * replaced or passed over rather than reported.
 */
#include "GraphicsRouting/RegistryExportText.hpp"

#include "Foundation/AsciiText.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace kw::RegistryExportText {

namespace {

void appendUTF8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
    if (error) {
        length = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, 0xFFFD);
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

void appendUTF16LE(std::string& out, UChar32 c) {
    const auto unit = [&](uint16_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    // Beyond U+FFFF a character takes two units, lead first: U+1F600 becomes D83D DE00, stored as
    // the bytes 3D D8 00 DE.
    if (c > 0xFFFF) {
        unit(static_cast<uint16_t>(U16_LEAD(c)));
        unit(static_cast<uint16_t>(U16_TRAIL(c)));
    } else {
        unit(static_cast<uint16_t>(c));
    }
}

// Takes LF, CR and CRLF each as one break. Empty lines inside the text are kept, but a final break
// adds no empty line after it.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            out.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A quoted text starting at `pos` (which holds the opening quote); on success `pos` ends after
// the closing quote. Backslash escapes \\ \" \n \r \0 are undone.
std::optional<std::string> quoted(const std::string& line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == '0' ? '\0' : next);
            continue;
        }
        out.push_back(c);
    }
    return std::nullopt;
}

} // namespace

std::string decode(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string out;
        out.reserve(bytes.size() / 2);
        const auto unitAt = [&](std::size_t i) {
            return static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        };
        // Starts behind the two mark bytes; an odd byte at the end forms no unit and is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            UChar32 c = unitAt(i);
            if (U16_IS_LEAD(c) && i + 3 < bytes.size() && U16_IS_TRAIL(unitAt(i + 2))) {
                c = U16_GET_SUPPLEMENTARY(c, unitAt(i + 2));
                i += 2;
            } else if (U16_IS_SURROGATE(c)) {
                c = 0xFFFD;
            }
            appendUTF8(out, c);
        }
        return out;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
}

std::string encodeUTF16LE(std::string_view utf8) {
    std::string out = "\xFF\xFE";
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves i past the bytes it read, so the loop has no step of its own; an ill-formed
        // sequence gives a negative c.
        U8_NEXT(data, i, length, c);
        appendUTF16LE(out, c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::vector<Section> sections(std::string_view text) {
    std::vector<Section> out;
    std::string pending; // a value line continued with a trailing backslash
    for (const std::string& line : lines(text)) {
        // While a value is being continued, a bracketed line belongs to that value and must not
        // open a section.
        if (pending.empty() && line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            out.push_back(Section{line.substr(1, line.size() - 2), {}, {}});
            continue;
        }
        if (out.empty()) continue; // the header and anything before the first key
        Section& section = out.back();
        std::string full = pending.empty() ? line : pending + "\r\n" + line;
        // One trailing backslash continues the value on the next line; two are an escaped
        // backslash and end it here.
        if (!line.empty() && line.back() == '\\' && (line.size() < 2 || line[line.size() - 2] != '\\')) {
            pending = full;
            continue;
        }
        pending.clear();
        if (full.empty()) continue;
        section.lines.push_back(full);
        std::size_t pos = 0;
        auto name = quoted(full, pos);
        // Default values (@=) and malformed lines stop here, and dword or hex data fails the next
        // quoted call. Their text is already in section.lines, so an export still carries them.
        if (!name || pos >= full.size() || full[pos] != '=') continue;
        ++pos;
        if (auto data = quoted(full, pos); data && pos == full.size()) section.values[*name] = *data;
    }
    // Text that ends in the middle of a continuation keeps its unfinished value as a line, but it
    // yields no entry in values.
    if (!pending.empty() && !out.empty()) out.back().lines.push_back(pending);
    return out;
}

bool sameKey(std::string_view a, std::string_view b) {
    return asciiLowercased(std::string(a)) == asciiLowercased(std::string(b));
}

std::optional<std::string> keyExport(const std::vector<Section>& all, const std::string& key) {
    const std::string lowerKey = asciiLowercased(key);
    bool found = false;
    std::string text = std::string(unicodeHeader) + "\r\n\r\n";
    for (const auto& section : all) {
        const std::string lower = asciiLowercased(section.key);
        const bool self = lower == lowerKey;
        // The added backslash keeps siblings out: for a\foo, a\foo\bar matches and a\foobar does
        // not.
        if (!self && !lower.starts_with(lowerKey + "\\")) continue;
        found = found || self;
        text += "[" + section.key + "]\r\n";
        for (const auto& line : section.lines) text += line + "\r\n";
        text += "\r\n";
    }
    // Subkeys alone are not enough; the key itself must have had a section.
    if (!found) return std::nullopt;
    return text;
}

} // namespace kw::RegistryExportText

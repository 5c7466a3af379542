/*
 * Writes json values as indented text and reads typed fields back out of parsed documents.
 * Encoding is one recursive walk that appends to a single string and throws on a text or number
 * JSON cannot hold. Decoding comes in layers: requiredValue and optionalValue find a member, the
 * "as" functions check its type and convert it, and the "required" and "optional" functions join
 * the two steps. The "as" functions take the key just to name it in the DecodingError. Nothing is
 * kept between calls.
 */
#include "Foundation/JSONCoding.hpp"

#include "Foundation/UnicodeText.hpp"

#include "Foundation/Error.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kw::jsoncoding {

namespace {

// The whole text is checked before a byte is appended, which is what lets the loop copy the bytes
// of multi-byte characters one at a time without looking at them again.
void appendQuoted(std::string& out, const std::string& text) {
    if (!unicode::isValidUTF8(text)) throw Error("A record could not be saved because one of its texts is not valid UTF-8.");
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char character : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for
        // control characters below and index `hex` out of range.
        const auto c = static_cast<unsigned char>(character);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += character;
            }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw Error("A record could not be saved because one of its numbers is not finite.");
    // Without a precision, to_chars picks the shortest text that reads back as the same double,
    // whatever the locale. That is far less than 64 characters, so the result needs no overflow
    // check. A value of 1.0 comes out as "1", which a parser then reads as an integer.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The caller has already written the indentation and key in front of the value, so this writes
// from the opening bracket on and indents just its members and its closing bracket. For {"a":[1]}
// the key sits at two spaces, the 1 at four, the "]" at two and the "}" at none.
void appendPretty(std::string& out, const json& value, int depth) {
    const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    switch (value.type()) {
    case json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        // The default json object keeps its keys in a std::map, so they come sorted.
        for (const auto& [key, member] : value.items()) {
            // The separator goes before each member except the first, so no comma follows the last
            // one.
            if (!first) out += ",\n";
            first = false;
            indent(depth + 1);
            appendQuoted(out, key);
            out += ": ";
            appendPretty(out, member, depth + 1);
        }
        out += "\n";
        indent(depth);
        out += '}';
        return;
    }
    case json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            indent(depth + 1);
            appendPretty(out, element, depth + 1);
        }
        out += "\n";
        indent(depth);
        out += ']';
        return;
    }
    case json::value_t::string: appendQuoted(out, value.get_ref<const std::string&>()); return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case json::value_t::number_float: appendNumber(out, value.get<double>()); return;
    // Besides null itself, the kinds that have no JSON text (binary and discarded values) end
    // here.
    default: out += "null"; return;
    }
}

} // namespace

std::string encodePrettySorted(const json& value) {
    std::string out;
    appendPretty(out, value, 0);
    return out;
}

json parseDocument(std::string_view text) {
    // The last argument turns the library's exceptions off: bad text comes back as a discarded
    // value, so callers meet DecodingError and not the library's own type.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) throw DecodingError(DecodingError::Case::dataCorrupted, "", "the text is not JSON.");
    return document;
}

void expectObject(const json& value, const std::string& key) {
    if (!value.is_object()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an object");
}

const json* optionalValue(const json& object, const std::string& key) {
    // find() gives end() on a value that is not an object, so such a value reads as one without
    // the key. Call expectObject first where that difference matters.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    // Points into `object`, so it holds just as long as that object lives and the member is not
    // replaced.
    return &*found;
}

const json& requiredValue(const json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) throw DecodingError(DecodingError::Case::keyNotFound, key);
    if (found->is_null()) throw DecodingError(DecodingError::Case::valueNotFound, key);
    return *found;
}

std::string asString(const json& value, const std::string& key) {
    if (!value.is_string()) throw DecodingError(DecodingError::Case::typeMismatch, key, "a string");
    return value.get<std::string>();
}

bool asBool(const json& value, const std::string& key) {
    if (!value.is_boolean()) throw DecodingError(DecodingError::Case::typeMismatch, key, "a Boolean");
    return value.get<bool>();
}

std::int64_t asInt64(const json& value, const std::string& key) {
    // is_number_integer() is true for both signed and unsigned storage. The parser stores -5 as
    // signed and 5 as unsigned, so a plain positive number takes the second branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 passes, and
        // 9223372036854775808 throws instead of wrapping to a negative number.
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
        throw DecodingError(DecodingError::Case::dataCorrupted, key, "the number does not fit a 64-bit integer.");
    }
    throw DecodingError(DecodingError::Case::typeMismatch, key, "a 64-bit integer");
}

std::int32_t asInt32(const json& value, const std::string& key) {
    // Checked here as well as in asInt64 so that the error asks for a 32-bit integer. A float such
    // as 1.5 is refused at this point.
    if (!value.is_number_integer()) throw DecodingError(DecodingError::Case::typeMismatch, key, "a 32-bit integer");
    // 3000000000 gets through this call and fails the range test below; a number past 64 bits
    // already fails inside it, with the 64-bit wording.
    const std::int64_t wide = asInt64(value, key);
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        throw DecodingError(DecodingError::Case::dataCorrupted, key, "the number does not fit a 32-bit integer.");
    return static_cast<std::int32_t>(wide);
}

std::vector<std::string> asStringList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    // One element of the wrong type fails the whole list, and the error names the list's key, not
    // the element's position.
    for (const auto& element : value) out.push_back(asString(element, key));
    return out;
}

std::map<std::string, std::string> asStringMap(const json& value, const std::string& key) {
    if (!value.is_object()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an object of strings");
    std::map<std::string, std::string> out;
    for (const auto& [name, element] : value.items()) out.emplace(name, asString(element, key));
    return out;
}

std::string requiredString(const json& object, const std::string& key) {
    return asString(requiredValue(object, key), key);
}

std::optional<std::string> optionalString(const json& object, const std::string& key) {
    if (const auto* value = optionalValue(object, key)) return asString(*value, key);
    return std::nullopt;
}

std::int64_t requiredInt64(const json& object, const std::string& key) {
    return asInt64(requiredValue(object, key), key);
}

bool requiredBool(const json& object, const std::string& key) { return asBool(requiredValue(object, key), key); }

OneKeyCase asOneKeyCase(const json& value, const std::string& key, std::span<const std::string_view> caseNames) {
    expectObject(value, key);
    const json* payload = nullptr;
    std::size_t index = 0;
    std::size_t found = 0;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        const auto member = value.find(caseNames[i]);
        if (member == value.end()) continue;
        ++found;
        index = i;
        payload = &*member;
    }
    // Must come before `payload` is used: with no match it is still null, and with two it is
    // merely the later one in the order of `caseNames`.
    if (found != 1)
        throw DecodingError::withSentence(DecodingError::Case::typeMismatch, key,
                                          "Invalid number of keys found, expected one.");
    const std::string caseKey(caseNames[index]);
    // From here on the case name, not the outer key, is what the error reports.
    expectObject(*payload, caseKey);
    return {index, *payload};
}

json oneKeyCase(std::string_view name, json payload) {
    json out = json::object();
    out[std::string(name)] = std::move(payload);
    return out;
}

} // namespace kw::jsoncoding

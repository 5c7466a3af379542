#include "Foundation/JSONCoding.hpp"

#include <limits>

namespace kw::jsoncoding {

json parseDocument(std::string_view text) {
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) throw DecodingError(DecodingError::Case::dataCorrupted, "", "the text is not JSON.");
    return document;
}

void expectObject(const json& value, const std::string& key) {
    if (!value.is_object()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an object");
}

const json* optionalValue(const json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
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
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
        throw DecodingError(DecodingError::Case::dataCorrupted, key, "the number does not fit a 64-bit integer.");
    }
    throw DecodingError(DecodingError::Case::typeMismatch, key, "a 64-bit integer");
}

std::int32_t asInt32(const json& value, const std::string& key) {
    if (!value.is_number_integer()) throw DecodingError(DecodingError::Case::typeMismatch, key, "a 32-bit integer");
    const std::int64_t wide = asInt64(value, key);
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        throw DecodingError(DecodingError::Case::dataCorrupted, key, "the number does not fit a 32-bit integer.");
    return static_cast<std::int32_t>(wide);
}

std::vector<std::string> asStringList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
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

} // namespace kw::jsoncoding

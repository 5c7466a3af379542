#pragma once

// Small readers shared by the compatibility records' JSON coding. Include from sources only.
// Conventions: an absent key and a null read the same; unknown keys are ignored; every
// failure is a DecodingError naming the key.

#include "Compatibility/DecodingError.hpp"
#include "Compatibility/LaunchVocabulary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::jsoncoding {

using nlohmann::json;

// Throws typeMismatch unless `value` is an object.
void expectObject(const json& value, const std::string& key);

// The value under `key`, or nullptr when the key is absent or null.
const json* optionalValue(const json& object, const std::string& key);
// The value under `key`; throws keyNotFound when absent, valueNotFound when null.
const json& requiredValue(const json& object, const std::string& key);

std::string asString(const json& value, const std::string& key);
bool asBool(const json& value, const std::string& key);
std::int64_t asInt64(const json& value, const std::string& key);
std::vector<std::string> asStringList(const json& value, const std::string& key);
std::map<std::string, std::string> asStringMap(const json& value, const std::string& key);

template <Vocabulary E> E asId(const json& value, const std::string& key) {
    const std::string text = asString(value, key);
    if (auto parsed = tryParse<E>(text)) return *parsed;
    throw DecodingError(DecodingError::Case::dataCorrupted, key,
                        "cannot read " + std::string(VocabularyTraits<E>::typeName) + " from the text \"" + text +
                            "\".");
}

// Decodes a nested record through its from_json, after checking that it is an object.
template <class T> T asRecord(const json& value, const std::string& key) {
    expectObject(value, key);
    T out{};
    from_json(value, out);
    return out;
}

template <class T> std::vector<T> asRecordList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(asRecord<T>(element, key));
    return out;
}

template <Vocabulary E> std::vector<E> asIdList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array");
    std::vector<E> out;
    for (const auto& element : value) out.push_back(asId<E>(element, key));
    return out;
}

} // namespace kw::jsoncoding

#pragma once

// The one way records read JSON. Include from sources only (it pulls in the full nlohmann
// header). Conventions: an absent key and a null read the same; unknown keys are ignored; every
// failure, a text that is not JSON included, is a DecodingError naming the key being read, so a
// caller catches one type and a damaged file is never half-read.

#include "Foundation/DecodingError.hpp"
#include "Foundation/Vocabulary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw::jsoncoding {

using nlohmann::json;

// The document in `text`; text that is not JSON throws dataCorrupted (key "").
json parseDocument(std::string_view text);

// The stored form of records laid out as the platform's encoder lays them out: two-space
// indentation with one member per line, keys sorted, "/" escaped as "\/", other text as UTF-8
// (controls escaped), and floating-point numbers in the shortest form that reads back as the same
// value. Throws kw::Error for a text that is not valid UTF-8 or a number that is not finite, which
// have no JSON form.
std::string encodePrettySorted(const json& value);

// Throws typeMismatch unless `value` is an object.
void expectObject(const json& value, const std::string& key);

// The value under `key`, or nullptr when the key is absent or null.
const json* optionalValue(const json& object, const std::string& key);
// The value under `key`; throws keyNotFound when absent, valueNotFound when null.
const json& requiredValue(const json& object, const std::string& key);

std::string asString(const json& value, const std::string& key);
bool asBool(const json& value, const std::string& key);
// Whole numbers only: a fraction, a text or a number past the type's range throws.
std::int64_t asInt64(const json& value, const std::string& key);
std::int32_t asInt32(const json& value, const std::string& key);
std::vector<std::string> asStringList(const json& value, const std::string& key);
std::map<std::string, std::string> asStringMap(const json& value, const std::string& key);

// The common shapes of a record's fields, read from `object` under `key`.
std::string requiredString(const json& object, const std::string& key);
std::optional<std::string> optionalString(const json& object, const std::string& key);
std::int64_t requiredInt64(const json& object, const std::string& key);
bool requiredBool(const json& object, const std::string& key);

template <Vocabulary E> E asId(const json& value, const std::string& key) {
    const std::string text = asString(value, key);
    if (auto parsed = tryParse<E>(text)) return *parsed;
    vocabulary_detail::throwUnknownId(VocabularyTraits<E>::typeName, text, key);
}

template <Vocabulary E> E requiredId(const json& object, const std::string& key) {
    return asId<E>(requiredValue(object, key), key);
}

// The id under `key`, or none when the key is absent or null.
template <Vocabulary E> std::optional<E> optionalId(const json& object, const std::string& key) {
    if (const auto* value = optionalValue(object, key)) return asId<E>(*value, key);
    return std::nullopt;
}

template <Vocabulary E> std::vector<E> asIdList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array");
    std::vector<E> out;
    for (const auto& element : value) out.push_back(asId<E>(element, key));
    return out;
}

// Decodes a nested record through its from_json, after checking that it is an object.
template <class T> T asRecord(const json& value, const std::string& key) {
    expectObject(value, key);
    T out{};
    from_json(value, out);
    return out;
}

template <class T> T requiredRecord(const json& object, const std::string& key) {
    return asRecord<T>(requiredValue(object, key), key);
}

template <class T> std::optional<T> optionalRecord(const json& object, const std::string& key) {
    if (const auto* value = optionalValue(object, key)) return asRecord<T>(*value, key);
    return std::nullopt;
}

template <class T> std::vector<T> asRecordList(const json& value, const std::string& key) {
    if (!value.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, key, "an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(asRecord<T>(element, key));
    return out;
}

// An enumeration whose cases may carry values, written as an object with exactly one key, the
// case name, holding an object of the case's values ({} for none; "_0" for an unnamed one), such
// as {"exited": {"code": 1}}. Keys that are not case names are ignored; unless exactly one case
// name remains this throws typeMismatch with the sentence "Invalid number of keys found, expected
// one."; a case value that is not an object throws typeMismatch. Returns the case's index in
// `caseNames` and its object.
struct OneKeyCase {
    std::size_t index;
    const json& payload;
};
OneKeyCase asOneKeyCase(const json& value, const std::string& key, std::span<const std::string_view> caseNames);
// The payload refers into `value`, which must outlive it.
OneKeyCase asOneKeyCase(json&& value, const std::string& key, std::span<const std::string_view> caseNames) = delete;
// The object written for case `name` with payload `payload`.
json oneKeyCase(std::string_view name, json payload = json::object());

// A whole stored or downloaded document that must be one record T.
template <class T> T decodeDocument(std::string_view text) { return asRecord<T>(parseDocument(text), ""); }

} // namespace kw::jsoncoding

// Defines the JSON coding that KW_VOCABULARY_JSON (Foundation/Vocabulary.hpp) declares; use in
// a source, inside namespace kw.
#define KW_VOCABULARY_JSON_BODY(Type)                                                         \
    void to_json(nlohmann::json& json, const Type& value) { json = toString(value); }          \
    void from_json(const nlohmann::json& json, Type& value) { value = jsoncoding::asId<Type>(json, ""); }

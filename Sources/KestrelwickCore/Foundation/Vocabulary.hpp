#pragma once

// Closed vocabularies: enumerations whose cases each carry one fixed string id. The ids are the
// persisted form, so an unknown id is refused (DecodingError), never mapped to a default.
//
// Declare a vocabulary beside its enumeration, at namespace kw scope, listing the ids in
// declaration order (the enumerator values must be 0..N-1):
//     KW_VOCABULARY_TRAITS(SetupStep, "SetupStep", "rosetta", "engine", ...)
// and every function below works for it. Its JSON form is the bare id string: declare the coding
// with KW_VOCABULARY_JSON(Type) beside the traits and define it in a source with
// KW_VOCABULARY_JSON_BODY(Type) from Foundation/JSONCoding.hpp.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

template <class E> struct VocabularyTraits;

#define KW_VOCABULARY_TRAITS(Type, Name, ...)                                                 \
    template <> struct VocabularyTraits<Type> {                                               \
        static constexpr std::string_view typeName = Name;                                    \
        static constexpr std::string_view ids[] = {__VA_ARGS__};                              \
    };

// A non-string is a type mismatch and an unknown id is data corrupted (both DecodingError).
#define KW_VOCABULARY_JSON(Type)                                                              \
    void to_json(nlohmann::json& json, const Type& value);                                    \
    void from_json(const nlohmann::json& json, Type& value);

template <class E>
concept Vocabulary = requires { VocabularyTraits<E>::ids; };

namespace vocabulary_detail {
// Throws DecodingError (data corrupted) naming the type and the rejected text; `key` is the
// JSON key being read ("" outside an object).
[[noreturn]] void throwUnknownId(std::string_view typeName, std::string_view id, const std::string& key = {});

template <Vocabulary E> const std::array<std::string, std::size(VocabularyTraits<E>::ids)>& strings() {
    static const auto table = [] {
        std::array<std::string, std::size(VocabularyTraits<E>::ids)> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::string(VocabularyTraits<E>::ids[i]);
        return out;
    }();
    return table;
}
} // namespace vocabulary_detail

// Every case in declaration order.
template <Vocabulary E> const std::vector<E>& allCases() {
    static const std::vector<E> cases = [] {
        std::vector<E> out;
        for (std::size_t i = 0; i < std::size(VocabularyTraits<E>::ids); ++i) out.push_back(static_cast<E>(i));
        return out;
    }();
    return cases;
}

// The case's string id.
template <Vocabulary E> const std::string& toString(E value) {
    return vocabulary_detail::strings<E>().at(static_cast<std::size_t>(value));
}

// Exact, case-sensitive match of the whole text; no value for anything else.
template <Vocabulary E> std::optional<E> tryParse(std::string_view id) {
    const auto& ids = VocabularyTraits<E>::ids;
    for (std::size_t i = 0; i < std::size(ids); ++i)
        if (ids[i] == id) return static_cast<E>(i);
    return std::nullopt;
}

// As tryParse, but an unknown id throws DecodingError (data corrupted).
template <Vocabulary E> E parse(std::string_view id) {
    if (auto value = tryParse<E>(id)) return *value;
    vocabulary_detail::throwUnknownId(VocabularyTraits<E>::typeName, id);
}

} // namespace kw

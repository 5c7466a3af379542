/*
 * Gives checked access to one member of a JSON object at a time and turns the failures it tests
 * for into std::invalid_argument whose text names the offending key. The required readers go
 * through a shared lookup and then test the value's type, while the optional ones do their own
 * lookup because absence is no error for them. Nothing is converted between types, so the text "5"
 * is not taken for the number 5.
 */
#pragma once

// Strict readers of the subsystem's records: a missing required key or a wrong type throws,
// a missing optional key or null reads as absent, unknown keys are ignored. Private to this folder.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kw::graphics_json {

// The result refers into j, so j must outlive it; a temporary object would leave it dangling. A
// null value counts as present here and fails only at the caller's type test.
inline const nlohmann::json& required(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("the key \"") + key + "\" is missing");
    return *it;
}

inline std::string string(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_string()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not a string");
    return v.get<std::string>();
}

inline bool boolean(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_boolean()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not a boolean");
    return v.get<bool>();
}

// A number written as 1.0 is parsed as floating point and so is refused, though its value is
// whole.
inline int64_t integer(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_number_integer()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not an integer");
    return v.get<int64_t>();
}

inline std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not a string");
    return it->get<std::string>();
}

inline std::optional<int64_t> optionalInteger(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not an integer");
    return it->get<int64_t>();
}

// Tests only the container; the elements may be of any type and are left for the caller to check.
inline const nlohmann::json& array(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_array()) throw std::invalid_argument(std::string("the key \"") + key + "\" is not an array");
    return v;
}

} // namespace kw::graphics_json

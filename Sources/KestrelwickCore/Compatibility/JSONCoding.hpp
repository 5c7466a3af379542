#pragma once

// Small readers shared by the compatibility records' JSON coding. Include from sources only.
// Conventions: an absent key and a null read the same; unknown keys are ignored; every
// failure is a DecodingError naming the key.

#include "Foundation/DecodingError.hpp"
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
    vocabulary_detail::throwUnknownId(VocabularyTraits<E>::typeName, text, key);
}

// The id under `key`, or none when the key is absent or null.
template <Vocabulary E> std::optional<E> optionalId(const json& object, const std::string& key) {
    if (const auto* value = optionalValue(object, key)) return asId<E>(*value, key);
    return std::nullopt;
}

// A map of Wine DLL overrides: DLL name (kept as written) to its load order id.
std::map<std::string, DLLOverrideMode> asDLLOverrides(const json& value, const std::string& key);
json dllOverridesJSON(const std::map<std::string, DLLOverrideMode>& overrides);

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

// The seven launch vocabulary choices that executable rules and user overrides both carry as
// optional fields, under the scheme's keys: read (absent or null stays unset) and written (only
// when set).
template <class Record> void readLaunchChoices(const json& in, Record& record) {
    record.graphicsAPI = optionalId<GraphicsAPI>(in, "graphics_api");
    record.graphicsStack = optionalId<GraphicsStack>(in, "graphics_stack");
    record.syncMode = optionalId<SyncMode>(in, "sync_mode");
    record.runtime = optionalId<RuntimePreference>(in, "runtime");
    record.windowsVersion = optionalId<WindowsVersion>(in, "windows_version");
    record.rayTracing = optionalId<RayTracingMode>(in, "ray_tracing");
    if (const auto* v = optionalValue(in, "molten_vk")) record.moltenVK = asRecord<MoltenVKSelection>(*v, "molten_vk");
}

template <class Record> void writeLaunchChoices(json& out, const Record& record) {
    if (record.graphicsAPI) out["graphics_api"] = toString(*record.graphicsAPI);
    if (record.graphicsStack) out["graphics_stack"] = toString(*record.graphicsStack);
    if (record.syncMode) out["sync_mode"] = toString(*record.syncMode);
    if (record.runtime) out["runtime"] = toString(*record.runtime);
    if (record.windowsVersion) out["windows_version"] = toString(*record.windowsVersion);
    if (record.rayTracing) out["ray_tracing"] = toString(*record.rayTracing);
    if (record.moltenVK) out["molten_vk"] = *record.moltenVK;
}

} // namespace kw::jsoncoding

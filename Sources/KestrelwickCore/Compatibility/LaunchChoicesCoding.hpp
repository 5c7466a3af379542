#pragma once

// The launch-vocabulary pieces that several compatibility records share in their JSON coding,
// on top of the general readers in Foundation/JSONCoding.hpp. Include from sources only.

#include "Values/LaunchVocabulary.hpp"
#include "Foundation/JSONCoding.hpp"

#include <map>
#include <string>

namespace kw::jsoncoding {

// A map of Wine DLL overrides: DLL name (kept as written) to its load order id.
std::map<std::string, DLLOverrideMode> asDLLOverrides(const json& value, const std::string& key);
json dllOverridesJSON(const std::map<std::string, DLLOverrideMode>& overrides);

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

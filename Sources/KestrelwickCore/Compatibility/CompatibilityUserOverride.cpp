#include "Compatibility/CompatibilityUserOverride.hpp"

#include "Compatibility/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

const CompatibilityUserOverride CompatibilityUserOverride::none{};

namespace {
template <Vocabulary E> std::optional<E> optionalId(const json& object, const std::string& key) {
    if (const auto* value = optionalValue(object, key)) return asId<E>(*value, key);
    return std::nullopt;
}
} // namespace

void to_json(json& out, const CompatibilityUserOverride& value) {
    out = json::object();
    if (value.graphicsAPI) out["graphics_api"] = toString(*value.graphicsAPI);
    if (value.graphicsStack) out["graphics_stack"] = toString(*value.graphicsStack);
    if (value.syncMode) out["sync_mode"] = toString(*value.syncMode);
    if (value.runtime) out["runtime"] = toString(*value.runtime);
    if (value.windowsVersion) out["windows_version"] = toString(*value.windowsVersion);
    if (value.rayTracing) out["ray_tracing"] = toString(*value.rayTracing);
    if (value.moltenVK) out["molten_vk"] = *value.moltenVK;
    if (value.metalHUD) out["metal_hud"] = *value.metalHUD;
    if (value.skipMediaDecoding) out["skip_media_decoding"] = *value.skipMediaDecoding;
    if (value.keyboardInputMode) out["keyboard_input"] = toString(*value.keyboardInputMode);
    if (value.executableRules) out["executable_rules"] = *value.executableRules;
    if (value.dependencies) out["dependencies"] = *value.dependencies;
}

void from_json(const json& in, CompatibilityUserOverride& value) {
    expectObject(in, "");
    CompatibilityUserOverride out;
    out.graphicsAPI = optionalId<GraphicsAPI>(in, "graphics_api");
    out.graphicsStack = optionalId<GraphicsStack>(in, "graphics_stack");
    out.syncMode = optionalId<SyncMode>(in, "sync_mode");
    out.runtime = optionalId<RuntimePreference>(in, "runtime");
    out.windowsVersion = optionalId<WindowsVersion>(in, "windows_version");
    out.rayTracing = optionalId<RayTracingMode>(in, "ray_tracing");
    if (const auto* v = optionalValue(in, "molten_vk")) out.moltenVK = asRecord<MoltenVKSelection>(*v, "molten_vk");
    if (const auto* v = optionalValue(in, "metal_hud")) out.metalHUD = asBool(*v, "metal_hud");
    if (const auto* v = optionalValue(in, "skip_media_decoding"))
        out.skipMediaDecoding = asBool(*v, "skip_media_decoding");
    out.keyboardInputMode = optionalId<KeyboardInputMode>(in, "keyboard_input");
    if (const auto* v = optionalValue(in, "executable_rules"))
        out.executableRules = asRecordList<ExecutableRule>(*v, "executable_rules");
    if (const auto* v = optionalValue(in, "dependencies"))
        out.dependencies = asRecordList<CompatibilityDependency>(*v, "dependencies");
    value = std::move(out);
}

} // namespace kw

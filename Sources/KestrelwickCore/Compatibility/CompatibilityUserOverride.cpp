#include "Compatibility/CompatibilityUserOverride.hpp"

#include "Compatibility/LaunchChoicesCoding.hpp"

namespace kw {

using namespace jsoncoding;

const CompatibilityUserOverride CompatibilityUserOverride::none{};

void to_json(json& out, const CompatibilityUserOverride& value) {
    out = json::object();
    writeLaunchChoices(out, value);
    if (value.metalHUD) out["metal_hud"] = *value.metalHUD;
    if (value.skipMediaDecoding) out["skip_media_decoding"] = *value.skipMediaDecoding;
    if (value.keyboardInputMode) out["keyboard_input"] = toString(*value.keyboardInputMode);
    if (value.executableRules) out["executable_rules"] = *value.executableRules;
    if (value.dependencies) out["dependencies"] = *value.dependencies;
}

void from_json(const json& in, CompatibilityUserOverride& value) {
    expectObject(in, "");
    CompatibilityUserOverride out;
    readLaunchChoices(in, out);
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

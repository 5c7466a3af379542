/*
 * Turns one role's launch settings into the environment variables of its Wine process, and
 * converts those settings to and from JSON. The environment is built in layers: the role's own
 * map, then the Metal HUD switch and the variables of its graphics stack, then, for a Steam
 * session, the session's variables. A later layer replaces an earlier value of the same name,
 * except for three names guarded on the software CEF stack. The layers go onto a copy, so the plan
 * itself stays unchanged.
 */
#include "Compatibility/LaunchRolePlan.hpp"

#include "Compatibility/LaunchChoicesCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <array>

namespace kw {

using namespace jsoncoding;

namespace {

// The embedded-browser variables of "software-cef": a session never overrides them.
const std::array<std::string, 3>& softwareCEFProtectedEnvironmentKeys() {
    // Spelled in upper case because steamSessionEnvironment upper-cases a session name before
    // looking it up here. wineEnvironment sets the same three names, so the two places must stay
    // in step.
    static const std::array<std::string, 3> keys{"CEF_DISABLE_SANDBOX", "STEAM_DISABLE_CEF_SANDBOX",
                                                 "STEAM_CEF_COMMAND_LINE"};
    return keys;
}

} // namespace

// Lower-casing makes Game.exe and GAME.EXE share one id under the same role. Path separators are
// left alone, so paths that differ only in their slashes give different ids.
std::string LaunchRolePlan::id() const {
    return toString(role) + ":" + (executable ? unicode::lowercased(*executable) : std::string("default"));
}

std::map<std::string, std::string> LaunchRolePlan::wineEnvironment() const {
    auto result = environment;
    // The switch overrides the role's own map: with metalHUD off, an entry stored there is erased,
    // because it would otherwise still reach the process.
    if (metalHUD)
        result["MTL_HUD_ENABLED"] = "1";
    else
        result.erase("MTL_HUD_ENABLED");

    switch (graphicsStack) {
    case GraphicsStack::softwareCEF:
        result["CEF_DISABLE_SANDBOX"] = "1";
        result["STEAM_DISABLE_CEF_SANDBOX"] = "1";
        result["STEAM_CEF_COMMAND_LINE"] = "--no-sandbox --in-process-gpu --disable-gpu";
        break;
    case GraphicsStack::d3dMetalUser:
        // Automatic ray tracing matches neither test, so a D3DM_SUPPORT_DXR value from the role's
        // own map is kept, and without one the variable stays unset.
        if (rayTracing == RayTracingMode::enabled) result["D3DM_SUPPORT_DXR"] = "1";
        if (rayTracing == RayTracingMode::disabled) result["D3DM_SUPPORT_DXR"] = "0";
        break;
    default:
        break;
    }
    return result;
}

std::map<std::string, std::string>
LaunchRolePlan::steamSessionEnvironment(const std::map<std::string, std::string>& sessionVariables) const {
    auto result = wineEnvironment();
    const auto& protectedKeys = softwareCEFProtectedEnvironmentKeys();
    for (const auto& [name, value] : sessionVariables) {
        if (graphicsStack == GraphicsStack::softwareCEF) {
            // Upper-casing catches a name such as cef_disable_sandbox too; an exact comparison
            // would add it as a second entry beside the plan's value.
            const auto upper = unicode::uppercased(name);
            if (std::find(protectedKeys.begin(), protectedKeys.end(), upper) != protectedKeys.end()) continue;
        }
        result[name] = value;
    }
    return result;
}

void to_json(json& out, const LaunchRolePlan& plan) {
    out = json::object();
    out["role"] = toString(plan.role);
    if (plan.executable) out["executable"] = *plan.executable;
    out["graphicsAPI"] = toString(plan.graphicsAPI);
    out["graphicsStack"] = toString(plan.graphicsStack);
    out["syncMode"] = toString(plan.syncMode);
    out["runtime"] = toString(plan.runtime);
    out["windowsVersion"] = toString(plan.windowsVersion);
    out["rayTracing"] = toString(plan.rayTracing);
    out["moltenVK"] = plan.moltenVK;
    out["metalHUD"] = plan.metalHUD;
    out["skipMediaDecoding"] = plan.skipMediaDecoding;
    out["arguments"] = plan.arguments;
    out["environment"] = plan.environment;
    if (plan.workingDirectory) out["workingDirectory"] = *plan.workingDirectory;
    out["requiredServices"] = plan.requiredServices;
    if (plan.prelaunchReadiness) out["prelaunchReadiness"] = toString(*plan.prelaunchReadiness);
    out["dllOverrides"] = dllOverridesJSON(plan.dllOverrides);
}

// Decodes into a local plan and assigns it last, so a key that throws halfway leaves the caller's
// plan as it was instead of half filled.
void from_json(const json& in, LaunchRolePlan& plan) {
    expectObject(in, "roles");
    LaunchRolePlan out;
    out.role = asId<LaunchRole>(requiredValue(in, "role"), "role");
    if (const auto* v = optionalValue(in, "executable")) out.executable = asString(*v, "executable");
    out.graphicsAPI = asId<GraphicsAPI>(requiredValue(in, "graphicsAPI"), "graphicsAPI");
    out.graphicsStack = asId<GraphicsStack>(requiredValue(in, "graphicsStack"), "graphicsStack");
    out.syncMode = asId<SyncMode>(requiredValue(in, "syncMode"), "syncMode");
    out.runtime = asId<RuntimePreference>(requiredValue(in, "runtime"), "runtime");
    out.windowsVersion = asId<WindowsVersion>(requiredValue(in, "windowsVersion"), "windowsVersion");
    out.rayTracing = asId<RayTracingMode>(requiredValue(in, "rayTracing"), "rayTracing");
    out.moltenVK = asRecord<MoltenVKSelection>(requiredValue(in, "moltenVK"), "moltenVK");
    out.metalHUD = asBool(requiredValue(in, "metalHUD"), "metalHUD");
    out.skipMediaDecoding = asBool(requiredValue(in, "skipMediaDecoding"), "skipMediaDecoding");
    out.arguments = asStringList(requiredValue(in, "arguments"), "arguments");
    out.environment = asStringMap(requiredValue(in, "environment"), "environment");
    if (const auto* v = optionalValue(in, "workingDirectory")) out.workingDirectory = asString(*v, "workingDirectory");
    out.requiredServices = asStringList(requiredValue(in, "requiredServices"), "requiredServices");
    if (const auto* v = optionalValue(in, "prelaunchReadiness"))
        out.prelaunchReadiness = asId<PrelaunchReadiness>(*v, "prelaunchReadiness");
    out.dllOverrides = asDLLOverrides(requiredValue(in, "dllOverrides"), "dllOverrides");
    plan = std::move(out);
}

} // namespace kw

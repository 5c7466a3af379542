#include "Compatibility/CompatibilityScheme.hpp"

#include "Compatibility/LaunchChoicesCoding.hpp"
#include "Foundation/UnicodeText.hpp"

namespace kw {

using namespace jsoncoding;

ExecutableRule ExecutableRule::routing(std::string executable, LaunchRole role, std::optional<GraphicsAPI> graphicsAPI,
                                       std::optional<GraphicsStack> graphicsStack,
                                       std::optional<RuntimePreference> runtime) {
    ExecutableRule rule;
    rule.executable = std::move(executable);
    rule.role = role;
    rule.graphicsAPI = graphicsAPI;
    rule.graphicsStack = graphicsStack;
    rule.runtime = runtime;
    return rule;
}

std::string ExecutableRule::id() const { return toString(role) + ":" + unicode::lowercased(executable); }

CompatibilityScheme::CompatibilityScheme(GraphicsAPI graphicsAPI, GraphicsStack graphicsStack, SyncMode syncMode,
                                         std::optional<RuntimePreference> runtime, WindowsVersion windowsVersion,
                                         RayTracingMode rayTracing, MoltenVKSelection moltenVK, bool metalHUD,
                                         bool skipMediaDecoding, KeyboardInputMode keyboardInputMode,
                                         std::vector<ExecutableRule> executableRules,
                                         std::vector<CompatibilityDependency> dependencies)
    : graphicsAPI(graphicsAPI), graphicsStack(graphicsStack), syncMode(syncMode),
      runtime(runtime.value_or(defaultRuntimePreference(graphicsStack))), windowsVersion(windowsVersion),
      rayTracing(rayTracing), moltenVK(std::move(moltenVK)), metalHUD(metalHUD),
      skipMediaDecoding(skipMediaDecoding), keyboardInputMode(keyboardInputMode),
      executableRules(std::move(executableRules)), dependencies(std::move(dependencies)) {}

// ---- ExecutableRule --------------------------------------------------------------------

void to_json(json& out, const ExecutableRule& rule) {
    out = json::object();
    out["executable"] = rule.executable;
    out["role"] = toString(rule.role);
    writeLaunchChoices(out, rule);
    if (rule.arguments) out["arguments"] = *rule.arguments;
    out["environment"] = rule.environment;
    if (rule.workingDirectory) out["working_directory"] = *rule.workingDirectory;
    out["required_services"] = rule.requiredServices;
    if (rule.prelaunchReadiness) out["prelaunch_readiness"] = toString(*rule.prelaunchReadiness);
    out["dll_overrides"] = dllOverridesJSON(rule.dllOverrides);
}

void from_json(const json& in, ExecutableRule& rule) {
    expectObject(in, "executable_rules");
    ExecutableRule out;
    out.executable = asString(requiredValue(in, "executable"), "executable");
    out.role = asId<LaunchRole>(requiredValue(in, "role"), "role");
    readLaunchChoices(in, out);
    if (const auto* v = optionalValue(in, "arguments")) out.arguments = asStringList(*v, "arguments");
    if (const auto* v = optionalValue(in, "environment")) out.environment = asStringMap(*v, "environment");
    if (const auto* v = optionalValue(in, "working_directory"))
        out.workingDirectory = asString(*v, "working_directory");
    if (const auto* v = optionalValue(in, "required_services"))
        out.requiredServices = asStringList(*v, "required_services");
    out.prelaunchReadiness = optionalId<PrelaunchReadiness>(in, "prelaunch_readiness");
    if (const auto* v = optionalValue(in, "dll_overrides")) out.dllOverrides = asDLLOverrides(*v, "dll_overrides");
    rule = std::move(out);
}

// ---- CompatibilityDependency -----------------------------------------------------------

void to_json(json& out, const CompatibilityDependency& dependency) {
    out = json::object();
    out["id"] = dependency.id;
    if (dependency.version) out["version"] = *dependency.version;
    out["required"] = dependency.required;
    if (dependency.sha256) out["sha256"] = *dependency.sha256;
}

void from_json(const json& in, CompatibilityDependency& dependency) {
    expectObject(in, "dependencies");
    CompatibilityDependency out;
    out.id = asString(requiredValue(in, "id"), "id");
    if (const auto* v = optionalValue(in, "version")) out.version = asString(*v, "version");
    if (const auto* v = optionalValue(in, "required")) out.required = asBool(*v, "required");
    if (const auto* v = optionalValue(in, "sha256")) out.sha256 = asString(*v, "sha256");
    dependency = std::move(out);
}

// ---- CompatibilityScheme ---------------------------------------------------------------

void to_json(json& out, const CompatibilityScheme& scheme) {
    out = json::object();
    out["graphics_api"] = toString(scheme.graphicsAPI);
    out["graphics_stack"] = toString(scheme.graphicsStack);
    out["sync_mode"] = toString(scheme.syncMode);
    out["runtime"] = toString(scheme.runtime);
    out["windows_version"] = toString(scheme.windowsVersion);
    out["ray_tracing"] = toString(scheme.rayTracing);
    out["molten_vk"] = scheme.moltenVK;
    out["metal_hud"] = scheme.metalHUD;
    out["skip_media_decoding"] = scheme.skipMediaDecoding;
    out["keyboard_input"] = toString(scheme.keyboardInputMode);
    out["executable_rules"] = scheme.executableRules;
    out["dependencies"] = scheme.dependencies;
}

void from_json(const json& in, CompatibilityScheme& scheme) {
    expectObject(in, "compatibility_scheme");
    CompatibilityScheme out;
    out.graphicsAPI = optionalId<GraphicsAPI>(in, "graphics_api").value_or(GraphicsAPI::automatic);
    out.graphicsStack = optionalId<GraphicsStack>(in, "graphics_stack").value_or(GraphicsStack::dxmt);
    out.syncMode = optionalId<SyncMode>(in, "sync_mode").value_or(SyncMode::automatic);
    // A missing runtime follows the stack; a present one is kept even when the stack rejects it
    // (the resolver judges combinations, decoding does not).
    out.runtime = optionalId<RuntimePreference>(in, "runtime").value_or(defaultRuntimePreference(out.graphicsStack));
    out.windowsVersion = optionalId<WindowsVersion>(in, "windows_version").value_or(WindowsVersion::windows10);
    out.rayTracing = optionalId<RayTracingMode>(in, "ray_tracing").value_or(RayTracingMode::automatic);
    if (const auto* v = optionalValue(in, "molten_vk")) out.moltenVK = asRecord<MoltenVKSelection>(*v, "molten_vk");
    if (const auto* v = optionalValue(in, "metal_hud")) out.metalHUD = asBool(*v, "metal_hud");
    if (const auto* v = optionalValue(in, "skip_media_decoding"))
        out.skipMediaDecoding = asBool(*v, "skip_media_decoding");
    out.keyboardInputMode =
        optionalId<KeyboardInputMode>(in, "keyboard_input").value_or(KeyboardInputMode::currentLayout);
    if (const auto* v = optionalValue(in, "executable_rules"))
        out.executableRules = asRecordList<ExecutableRule>(*v, "executable_rules");
    if (const auto* v = optionalValue(in, "dependencies"))
        out.dependencies = asRecordList<CompatibilityDependency>(*v, "dependencies");
    scheme = std::move(out);
}

} // namespace kw

#pragma once

// A game's complete, typed launch settings: the scheme every role starts from, the rules for
// single executables and the Windows components the game needs. Plain values; JSON keys are
// snake_case, an absent key and a null read the same, unknown keys are ignored.

#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Settings for one executable in one launch role. An unset setting leaves the choice to the
// scheme; `arguments` unset and set-but-empty are different values.
struct ExecutableRule {
    std::string executable; // relative Windows path below the install folder, as written
    LaunchRole role = LaunchRole::game;
    std::optional<GraphicsAPI> graphicsAPI;
    std::optional<GraphicsStack> graphicsStack;
    std::optional<SyncMode> syncMode;
    std::optional<RuntimePreference> runtime;
    std::optional<WindowsVersion> windowsVersion;
    std::optional<RayTracingMode> rayTracing;
    std::optional<MoltenVKSelection> moltenVK;
    std::optional<std::vector<std::string>> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> workingDirectory;
    std::vector<std::string> requiredServices;
    std::optional<PrelaunchReadiness> prelaunchReadiness;
    std::map<std::string, DLLOverrideMode> dllOverrides;

    // A rule naming only the executable's graphics choice; every other setting is left unset (or
    // empty), so the scheme's values apply.
    static ExecutableRule routing(std::string executable, LaunchRole role, std::optional<GraphicsAPI> graphicsAPI = {},
                                  std::optional<GraphicsStack> graphicsStack = {},
                                  std::optional<RuntimePreference> runtime = {});

    // The role's id, ":", then the executable lower-cased (nothing else changes).
    std::string id() const;

    bool operator==(const ExecutableRule&) const = default;
};

// A Windows component the game needs in its bottle, optionally pinned.
struct CompatibilityDependency {
    std::string id;
    std::optional<std::string> version;
    bool required = true;
    std::optional<std::string> sha256; // hexadecimal digest

    bool operator==(const CompatibilityDependency&) const = default;
};

struct CompatibilityScheme {
    GraphicsAPI graphicsAPI = GraphicsAPI::automatic;
    GraphicsStack graphicsStack = GraphicsStack::dxmt;
    SyncMode syncMode = SyncMode::automatic;
    RuntimePreference runtime = RuntimePreference::managed; // the default stack's default runtime
    WindowsVersion windowsVersion = WindowsVersion::windows10;
    RayTracingMode rayTracing = RayTracingMode::automatic;
    MoltenVKSelection moltenVK = MoltenVKSelection::automatic();
    bool metalHUD = false;
    bool skipMediaDecoding = false;
    KeyboardInputMode keyboardInputMode = KeyboardInputMode::currentLayout;
    std::vector<ExecutableRule> executableRules;
    std::vector<CompatibilityDependency> dependencies;

    CompatibilityScheme() = default;
    // A missing runtime becomes the stack's default runtime preference.
    CompatibilityScheme(GraphicsAPI graphicsAPI, GraphicsStack graphicsStack, SyncMode syncMode,
                        std::optional<RuntimePreference> runtime, WindowsVersion windowsVersion,
                        RayTracingMode rayTracing, MoltenVKSelection moltenVK, bool metalHUD, bool skipMediaDecoding,
                        KeyboardInputMode keyboardInputMode, std::vector<ExecutableRule> executableRules = {},
                        std::vector<CompatibilityDependency> dependencies = {});

    bool operator==(const CompatibilityScheme&) const = default;
};

// JSON. Decoding throws DecodingError; a scheme always writes all twelve keys, a rule or
// dependency writes its optional keys only when set.
void to_json(nlohmann::json& json, const ExecutableRule& rule);
void from_json(const nlohmann::json& json, ExecutableRule& rule);
void to_json(nlohmann::json& json, const CompatibilityDependency& dependency);
void from_json(const nlohmann::json& json, CompatibilityDependency& dependency);
void to_json(nlohmann::json& json, const CompatibilityScheme& scheme);
void from_json(const nlohmann::json& json, CompatibilityScheme& scheme);

} // namespace kw

#pragma once

// The fully resolved settings of one process role of a launch, and the Wine environment they
// give its process. JSON keys are the camelCase field names.

#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

struct LaunchRolePlan {
    LaunchRole role = LaunchRole::game;
    std::optional<std::string> executable;
    GraphicsAPI graphicsAPI = GraphicsAPI::automatic;
    GraphicsStack graphicsStack = GraphicsStack::dxmt;
    SyncMode syncMode = SyncMode::automatic;
    RuntimePreference runtime = RuntimePreference::managed;
    WindowsVersion windowsVersion = WindowsVersion::windows10;
    RayTracingMode rayTracing = RayTracingMode::automatic;
    MoltenVKSelection moltenVK = MoltenVKSelection::automatic();
    bool metalHUD = false;
    bool skipMediaDecoding = false;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> workingDirectory;
    std::vector<std::string> requiredServices;
    std::optional<PrelaunchReadiness> prelaunchReadiness;
    std::map<std::string, DLLOverrideMode> dllOverrides;

    // The role's id, ":", then the executable lower-cased, or "default" without one.
    std::string id() const;

    // The role's own environment with the Metal HUD switch and the stack's variables applied.
    // Computed on each call.
    std::map<std::string, std::string> wineEnvironment() const;

    // wineEnvironment() with the session's variables merged over it; on "software-cef" the three
    // embedded-browser variables keep the plan's values (a session name in any letter case is dropped).
    std::map<std::string, std::string>
    steamSessionEnvironment(const std::map<std::string, std::string>& sessionVariables) const;

    bool operator==(const LaunchRolePlan&) const = default;
};

// JSON. Every required key must be present and non-null; the three optional fields are left
// out when absent. Decoding throws DecodingError.
void to_json(nlohmann::json& json, const LaunchRolePlan& plan);
void from_json(const nlohmann::json& json, LaunchRolePlan& plan);

} // namespace kw

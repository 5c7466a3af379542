#pragma once

#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// One executable's complete set of DLL override values in the bottle's registry.
struct GraphicsExecutableRoute {
    std::string executable;                              // lower-case exact basename, "game.exe"
    std::vector<LaunchRole> roles;                       // sorted by string id in a derived plan
    std::map<std::string, DLLOverrideMode> dllOverrides; // module (no ".dll") -> mode

    // HKEY_CURRENT_USER\Software\Wine\AppDefaults\<executable>\DllOverrides
    std::string registryKey() const;

    bool operator==(const GraphicsExecutableRoute&) const = default;
};

// The routes of one title, as derived for one launch.
struct GraphicsExecutableRoutingPlan {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    std::int64_t steamAppID = 0;
    std::string title;
    GraphicsStack selectedGameStack = GraphicsStack::wineD3D;
    std::optional<std::string> clientExecutable; // lower-cased
    std::vector<GraphicsExecutableRoute> routes; // ascending by executable, no executable twice
    std::string fingerprint;                     // 64 lower-case hex digits

    bool operator==(const GraphicsExecutableRoutingPlan&) const = default;
};

// JSON with the field names as keys; "clientExecutable" is left out when absent. Decoding
// checks types only (DecodingError); whether a decoded plan is sound is the router's check.
void to_json(nlohmann::json& json, const GraphicsExecutableRoute& route);
void from_json(const nlohmann::json& json, GraphicsExecutableRoute& route);
void to_json(nlohmann::json& json, const GraphicsExecutableRoutingPlan& plan);
void from_json(const nlohmann::json& json, GraphicsExecutableRoutingPlan& plan);

} // namespace kw

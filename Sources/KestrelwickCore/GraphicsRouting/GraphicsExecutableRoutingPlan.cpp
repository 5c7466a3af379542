/*
 * Converts routes and plans to and from JSON and builds the registry key a route is written under.
 * A plan's encoder nests its routes through the route's own to_json, and decoding reads the same
 * keys back. Values are checked for type alone, so a decoded plan still has to go through
 * validate, which compares the stored fingerprint with the content.
 */
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"

#include "Compatibility/LaunchChoicesCoding.hpp"

namespace kw {

using namespace jsoncoding;

// The executable is inserted unescaped, so a backslash in it would add a key level. validate rules
// that out by requiring a bare basename: "game.exe" gives ...\AppDefaults\game.exe\DllOverrides.
std::string GraphicsExecutableRoute::registryKey() const {
    return "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + executable + "\\DllOverrides";
}

void to_json(nlohmann::json& out, const GraphicsExecutableRoute& route) {
    out = nlohmann::json::object();
    out["executable"] = route.executable;
    auto roles = nlohmann::json::array();
    for (LaunchRole role : route.roles) roles.push_back(toString(role));
    out["roles"] = roles;
    out["dllOverrides"] = dllOverridesJSON(route.dllOverrides);
}

void from_json(const nlohmann::json& in, GraphicsExecutableRoute& route) {
    expectObject(in, "");
    route.executable = asString(requiredValue(in, "executable"), "executable");
    route.roles = asIdList<LaunchRole>(requiredValue(in, "roles"), "roles");
    route.dllOverrides = asDLLOverrides(requiredValue(in, "dllOverrides"), "dllOverrides");
}

void to_json(nlohmann::json& out, const GraphicsExecutableRoutingPlan& plan) {
    out = nlohmann::json::object();
    out["schemaVersion"] = plan.schemaVersion;
    out["steamAppID"] = plan.steamAppID;
    // The title is not an input of planFingerprint, so changing it leaves the fingerprint valid.
    out["title"] = plan.title;
    out["selectedGameStack"] = toString(plan.selectedGameStack);
    if (plan.clientExecutable) out["clientExecutable"] = *plan.clientExecutable;
    auto routes = nlohmann::json::array();
    for (const auto& route : plan.routes) routes.push_back(route);
    out["routes"] = routes;
    out["fingerprint"] = plan.fingerprint;
}

void from_json(const nlohmann::json& in, GraphicsExecutableRoutingPlan& plan) {
    expectObject(in, "");
    // A number outside int's range is no schema this build knows; it must not wrap onto one.
    const std::int64_t schema = asInt64(requiredValue(in, "schemaVersion"), "schemaVersion");
    // For example, 4294967297 could narrow to 1, the current version; here it becomes -1, which
    // validate refuses as an unsupported schema.
    plan.schemaVersion = schema >= 0 && schema <= 1'000'000 ? static_cast<int>(schema) : -1;
    plan.steamAppID = asInt64(requiredValue(in, "steamAppID"), "steamAppID");
    plan.title = asString(requiredValue(in, "title"), "title");
    plan.selectedGameStack = asId<GraphicsStack>(requiredValue(in, "selectedGameStack"), "selectedGameStack");
    // Clears a client left in a reused object, since an absent key assigns nothing below.
    plan.clientExecutable.reset();
    if (const auto* client = optionalValue(in, "clientExecutable"))
        plan.clientExecutable = asString(*client, "clientExecutable");
    plan.routes = asRecordList<GraphicsExecutableRoute>(requiredValue(in, "routes"), "routes");
    plan.fingerprint = asString(requiredValue(in, "fingerprint"), "fingerprint");
}

} // namespace kw

/*
 * Decides whether a routing plan may be used by taking it through eight numbered checks; the first
 * broken rule throws, and a sound plan returns silently. The small lookups in the unnamed
 * namespace answer questions about lists, roles and routes for those checks. The order matters:
 * later checks lean on what earlier ones proved, such as unique executables before routes are
 * looked up by name, and a routed, non-game client before the client is exempted from the
 * protected Steam rules. No state is kept and the plan is not changed.
 */
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include <algorithm>

namespace kw::GraphicsExecutableRouter {

namespace {

bool listContains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool hasRole(const GraphicsExecutableRoute& route, LaunchRole role) {
    return std::find(route.roles.begin(), route.roles.end(), role) != route.roles.end();
}

// The pointer leads into plan.routes, so it holds only while the plan is alive and unchanged; null
// means no route. The first match wins, and after check 3 it is the sole match.
const GraphicsExecutableRoute* routeFor(const GraphicsExecutableRoutingPlan& plan, const std::string& executable) {
    for (const auto& route : plan.routes)
        if (route.executable == executable) return &route;
    return nullptr;
}

// False for a plan without a client. A true answer lifts the protected Steam rules for that one
// name in checks 5 and 6.
bool isClient(const GraphicsExecutableRoutingPlan& plan, const std::string& executable) {
    return plan.clientExecutable && *plan.clientExecutable == executable;
}

GraphicsExecutableRouterError invalid(const std::string& text) { return GraphicsExecutableRouterError::invalidPlan(text); }

} // namespace

void validate(const GraphicsExecutableRoutingPlan& plan) {
    // 1. Schema, before anything else is trusted.
    if (plan.schemaVersion != GraphicsExecutableRoutingPlan::currentSchemaVersion) throw invalid("unsupported schema");

    // 2. The fingerprint still matches the content.
    if (plan.fingerprint != planFingerprint(plan.steamAppID, plan.selectedGameStack, plan.routes, plan.clientExecutable))
        throw invalid("fingerprint mismatch");

    // 3. One route per executable, in order.
    for (std::size_t i = 1; i < plan.routes.size(); ++i)
        if (!(plan.routes[i - 1].executable < plan.routes[i].executable))
            throw invalid("routes must have unique, sorted executable basenames");

    // 4. An explicit client is a real, routed launcher or client process.
    if (plan.clientExecutable) {
        const std::string& client = *plan.clientExecutable;
        // The name must already be in its normal form, because later comparisons are exact:
        // "Steam.exe" reduces to "steam.exe", differs from itself and is refused rather than
        // repaired. validatedBasename may throw invalidExecutable first.
        if (validatedBasename(client, LaunchRole::launcher) != client) throw invalid("invalid explicit client route");
        // Of the protected images only steam.exe may be the client; another one named here would
        // escape the builtin-only rule through isClient.
        if (listContains(fixedSteamExecutables(), client) && client != "steam.exe")
            throw invalid("invalid explicit client route");
        const auto* route = routeFor(plan, client);
        if (!route || !(hasRole(*route, LaunchRole::launcher) || hasRole(*route, LaunchRole::steamClient)) ||
            hasRole(*route, LaunchRole::game))
            throw invalid("invalid explicit client route");
    }

    // 5. Each route on its own.
    for (const auto& route : plan.routes) {
        const std::string& exe = route.executable;
        // An empty role list fails at once, which also makes roles.front() below valid. The strict
        // comparison of string ids rejects duplicates along with wrong order.
        bool sortedUnique = !route.roles.empty();
        for (std::size_t i = 1; sortedUnique && i < route.roles.size(); ++i)
            sortedUnique = toString(route.roles[i - 1]) < toString(route.roles[i]);
        if (!sortedUnique) throw invalid(exe + " has missing, duplicate or unsorted roles");

        // Three conditions gather in one flag: a normalized name, every managed module present,
        // and no module outside the two lists. A passing route therefore holds 7 to 9 overrides,
        // the 7 managed modules plus up to 2 auxiliary ones.
        bool canonical = validatedBasename(exe, route.roles.front()) == exe;
        for (const auto& module : managedGraphicsModules()) canonical = canonical && route.dllOverrides.count(module);
        for (const auto& [module, mode] : route.dllOverrides)
            canonical = canonical && (listContains(managedGraphicsModules(), module) ||
                                      listContains(auxiliaryNativeModules(), module));
        if (!canonical) throw invalid(exe + " has a non-canonical basename or incomplete DLL policy");

        // Auxiliary modules may be absent, but one that is present can only be disabled.
        for (const auto& module : auxiliaryNativeModules()) {
            auto mode = route.dllOverrides.find(module);
            if (mode != route.dllOverrides.end() && mode->second != DLLOverrideMode::disabled)
                throw invalid(exe + " declares an unsupported mode for auxiliary module " + module);
        }

        if (listContains(fixedSteamExecutables(), exe) && !isClient(plan, exe)) {
            // The whole map must match, so a protected image may not even carry a disabled
            // auxiliary module, which the test above lets through for other executables.
            if (route.dllOverrides != builtinPolicy()) throw invalid(exe + " attempted to override a protected Steam route");
        } else if (hasRole(route, LaunchRole::game) && route.roles.size() > 1) {
            throw invalid(exe + " mixes the game role with another process role");
        }
    }

    // 6. The protected Steam images stay on Wine's own modules.
    for (const auto& steam : fixedSteamExecutables()) {
        // The client's route is known to exist from check 4, and its overrides may differ from the
        // builtin policy.
        if (isClient(plan, steam)) continue;
        const auto* route = routeFor(plan, steam);
        if (!route || route->dllOverrides != builtinPolicy())
            throw invalid("the protected Steam/CEF route for " + steam + " is missing");
    }

    // 7. The bootstrap executables are always routed.
    for (const auto& bootstrap : fixedBootstrapExecutables())
        if (!routeFor(plan, bootstrap)) throw invalid("the default or declared bootstrap route for " + bootstrap + " is missing");

    // 8. A native game stack needs a game (or an explicit client) to carry it.
    if (plan.selectedGameStack == GraphicsStack::dxvk || plan.selectedGameStack == GraphicsStack::vkd3d) {
        // The role list must be exactly game, and a protected Steam image does not count even with
        // that role.
        const bool gameRoute = std::any_of(plan.routes.begin(), plan.routes.end(), [](const GraphicsExecutableRoute& route) {
            return route.roles == std::vector<LaunchRole>{LaunchRole::game} &&
                   !listContains(fixedSteamExecutables(), route.executable);
        });
        // After check 4 a client is sure to have a route without the game role, so naming a client
        // is enough to satisfy this rule.
        bool clientRoute = false;
        if (plan.clientExecutable)
            if (const auto* route = routeFor(plan, *plan.clientExecutable)) clientRoute = !hasRole(*route, LaunchRole::game);
        if (!gameRoute && !clientRoute) throw GraphicsExecutableRouterError::missingGameExecutable(plan.selectedGameStack);
    }
}

} // namespace kw::GraphicsExecutableRouter

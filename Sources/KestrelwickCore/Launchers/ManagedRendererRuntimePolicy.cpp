/*
 * Reduces a whole plan to one engine demand. The runtime checks come first and return early, so
 * the renderer checks after them only see plans whose scheme and roles are all automatic or
 * managed. Those either have no D3DMetal role, or have one and must not mix it with a game on
 * another renderer.
 */
#include "Launchers/ManagedRendererRuntimePolicy.hpp"

#include "Compatibility/LaunchPlan.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <algorithm>

namespace kw::ManagedRendererRuntimePolicy {

namespace {

bool isLauncherRuntime(RuntimePreference preference) {
    return preference == RuntimePreference::automatic || preference == RuntimePreference::managed;
}

} // namespace

Demand demand(const std::optional<LaunchPlan>& plan) {
    if (!plan || plan->roles.empty()) return Demand::unchanged;
    // Another runtime family is not one of the launcher's engine copies: nothing to ask for.
    if (!isLauncherRuntime(plan->effectiveScheme.runtime)) return Demand::unchanged;
    const auto& roles = plan->roles;
    if (!std::all_of(roles.begin(), roles.end(), [](const LaunchRolePlan& r) { return isLauncherRuntime(r.runtime); }))
        return Demand::unchanged;
    const auto onD3DMetal = [](const LaunchRolePlan& r) { return r.graphicsStack == GraphicsStack::d3dMetalUser; };
    if (std::none_of(roles.begin(), roles.end(), onD3DMetal)) return Demand::threadContext;
    // Only game roles can conflict here: a launcher role on another renderer beside a D3DMetal
    // game still gives original.
    for (const auto& role : roles)
        if (role.role == LaunchRole::game && !onD3DMetal(role))
            throw LauncherWorkspaceError::message(mixedEnginesMessage);
    return Demand::original;
}

} // namespace kw::ManagedRendererRuntimePolicy

/*
 * Checks how a launch plan is turned into a demand on the managed renderer runtime, judged by the
 * scheme's runtime and by each role's runtime and graphics stack. Small builders fill in just
 * those fields; a table then covers the answers, and a second test covers the combination that
 * throws instead of answering. The function under test is static and takes an optional plan, so
 * the cases share no state and may stand in any order.
 */
#include "Launchers/ManagedRendererRuntimePolicy.hpp"

#include "Compatibility/LaunchPlan.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kw {
namespace {

using Demand = ManagedRendererRuntimePolicy::Demand;

// The runtime defaults to managed, so a table row names one only where it is the reason for the
// expected answer.
LaunchRolePlan role(LaunchRole kind, GraphicsStack stack, RuntimePreference runtime = RuntimePreference::managed) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.graphicsStack = stack;
    plan.runtime = runtime;
    return plan;
}

LaunchPlan rendererPlanOf(std::vector<LaunchRolePlan> roles, RuntimePreference scheme = RuntimePreference::automatic) {
    LaunchPlan plan;
    plan.effectiveScheme.runtime = scheme;
    plan.roles = std::move(roles);
    return plan;
}

TEST(ManagedRendererRuntimePolicyTests, DemandFollowsTheDecisionTable) {
    using S = GraphicsStack;
    using R = LaunchRole;
    struct Case {
        const char* what;
        std::optional<LaunchPlan> plan;
        Demand expected;
    };
    // One role on another runtime is enough to leave the demand unchanged: in the CrossOver row
    // the game itself is managed and on D3DMetal, which alone would give original.
    const std::vector<Case> cases = {
        {"no plan", std::nullopt, Demand::unchanged},
        {"no roles", rendererPlanOf({}), Demand::unchanged},
        {"scheme on another runtime family", rendererPlanOf({role(R::game, S::d3dMetalUser)}, RuntimePreference::upstreamWineHQ),
         Demand::unchanged},
        {"one role on CrossOver", rendererPlanOf({role(R::game, S::d3dMetalUser), role(R::launcher, S::dxmt, RuntimePreference::crossOverDerived)}),
         Demand::unchanged},
        {"one role on the user's GPTK", rendererPlanOf({role(R::game, S::dxmt, RuntimePreference::userInstalledGPTK)}),
         Demand::unchanged},
        {"no D3DMetal role", rendererPlanOf({role(R::launcher, S::wineD3D), role(R::game, S::dxvk), role(R::helper, S::vkd3d)}),
         Demand::threadContext},
        {"D3DMetal game, launcher and helper elsewhere",
         rendererPlanOf({role(R::launcher, S::wineD3D), role(R::helper, S::wineD3D), role(R::game, S::d3dMetalUser)}),
         Demand::original},
        {"D3DMetal launcher and game", rendererPlanOf({role(R::launcher, S::d3dMetalUser), role(R::game, S::d3dMetalUser)}),
         Demand::original},
        {"D3DMetal helper, no game role", rendererPlanOf({role(R::helper, S::d3dMetalUser)}), Demand::original},
    };
    for (const auto& c : cases) EXPECT_EQ(ManagedRendererRuntimePolicy::demand(c.plan), c.expected) << c.what;
}

TEST(ManagedRendererRuntimePolicyTests, RefusesAD3DMetalRoleBesideAGameOnAnotherRenderer) {
    // The game's stack decides: a D3DMetal game beside a WineD3D launcher is accepted in the table
    // above, while this reversed kind of mix, a DXMT game beside a D3DMetal launcher, throws.
    const auto plan = rendererPlanOf({role(LaunchRole::launcher, GraphicsStack::d3dMetalUser), role(LaunchRole::game, GraphicsStack::dxmt)});
    try {
        ManagedRendererRuntimePolicy::demand(plan);
        // The text is checked only in the handler, so without this line a call that returns
        // normally would pass.
        ADD_FAILURE() << "mixed engines accepted";
    } catch (const LauncherWorkspaceError& error) {
        EXPECT_EQ(error.text(), "GPTK and the other selected game renderer need different engines. Start one game from "
                                "Halvorn, or set the launcher renderer to Automatic.");
    }
}

} // namespace
} // namespace kw

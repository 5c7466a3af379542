/*
 * Checks which executable names a custom command gives for graphics routing, and that commands
 * differ when one optional field is absent and the other empty. Each case starts from the same
 * base command and fills the three optional sources, so the table shows their precedence:
 * inherited names, then the launch plan, then the launcher's names, then the command's own
 * executable.
 */
#include "Launchers/CustomCommandSpec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kw {
namespace {

// The dxmt stack given here decides which plan roles count in the cases below, and Run.exe is the
// name left when no source is set.
CustomCommandSpec command(const std::string& executable = "/bottles/main/drive_c/Run.exe") {
    return CustomCommandSpec("main", executable, {}, {}, GraphicsStack::dxmt, MoltenVKSelection::automatic(), false);
}

LaunchRolePlan role(GraphicsStack stack, std::optional<std::string> executable) {
    LaunchRolePlan plan;
    plan.graphicsStack = stack;
    plan.executable = std::move(executable);
    return plan;
}

LaunchPlan planOf(std::vector<LaunchRolePlan> roles) {
    LaunchPlan plan;
    plan.roles = std::move(roles);
    return plan;
}

TEST(CustomCommandSpecTests, RouteExecutablesFollowTheFirstSourcePresent) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> inherited;
        std::optional<LaunchPlan> plan;
        std::optional<std::vector<std::string>> launcher;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"inherited names win, even empty, over a plan", std::vector<std::string>{},
         planOf({role(GraphicsStack::dxmt, "C:\\Games\\Game.exe")}), std::nullopt, {}},
        {"one name from two spellings of one path; other stacks left out", std::nullopt,
         planOf({role(GraphicsStack::dxmt, "C:\\Games\\Foo\\Game.exe"), role(GraphicsStack::dxmt, "C:/Games/Foo/Game.exe"),
                 role(GraphicsStack::wineD3D, "C:\\Games\\Foo\\Other.exe")}),
         std::nullopt, {"Game.exe"}},
        {"case-different names both kept, ordinary order", std::nullopt,
         planOf({role(GraphicsStack::dxmt, "C:\\a\\game.exe"), role(GraphicsStack::dxmt, "C:\\b\\Game.exe")}),
         std::nullopt, {"Game.exe", "game.exe"}},
        {"a plan without a role on the stack gives nothing", std::nullopt,
         planOf({role(GraphicsStack::wineD3D, "C:\\Game.exe"), role(GraphicsStack::dxmt, std::nullopt)}),
         std::vector<std::string>{"Launcher.exe"}, {}},
        {"trailing separators and a path of separators", std::nullopt,
         planOf({role(GraphicsStack::dxmt, "C:\\Games\\Foo\\"), role(GraphicsStack::dxmt, "\\\\")}), std::nullopt,
         {"", "Foo"}},
        {"launcher names when there is no plan", std::nullopt, std::nullopt,
         std::vector<std::string>{"Launcher.exe", "Helper.exe"}, {"Launcher.exe", "Helper.exe"}},
        {"else the executable's own name", std::nullopt, std::nullopt, std::nullopt, {"Run.exe"}},
    };
    for (const Case& c : cases) {
        CustomCommandSpec spec = command();
        spec.inheritedRouteExecutables = c.inherited;
        spec.managedLaunchPlan = c.plan;
        spec.launcherGraphicsRouteExecutables = c.launcher;
        EXPECT_EQ(spec.graphicsRouteExecutables(), c.expected) << c.what;
    }
}

TEST(CustomCommandSpecTests, AbsentAndEmptyAreDifferentCommands) {
    CustomCommandSpec left = command();
    CustomCommandSpec right = command();
    EXPECT_EQ(left, right);
    // An optional holding an empty vector is not equal to one holding nothing, and that is the
    // only difference between the two commands.
    right.launcherGraphicsRouteExecutables = std::vector<std::string>{};
    EXPECT_NE(left, right);
    EXPECT_EQ(std::string(LauncherGameRestartRequired().what()), "Restart the launcher to prepare this game's graphics.");
}

}  // namespace
}  // namespace kw

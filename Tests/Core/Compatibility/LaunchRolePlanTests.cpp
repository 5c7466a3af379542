/*
 * Checks how a launch plan becomes environment variables, an id and JSON, all in memory and
 * without starting a process. A plan's stack, ray tracing mode and HUD switch are laid over the
 * variables it already carries, and the Steam session's variables are then merged with that
 * result. The cases give each input a value that conflicts with the plan, so the expected map
 * shows which side wins. The JSON checks separate keys that must be present from those that may be
 * absent.
 */
#include "Foundation/DecodingError.hpp"
#include "Compatibility/LaunchRolePlan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kw;
using nlohmann::json;
using Env = std::map<std::string, std::string>;

namespace {
LaunchRolePlan plan(GraphicsStack stack, Env environment = {}) {
    LaunchRolePlan p;
    p.graphicsStack = stack;
    p.environment = std::move(environment);
    return p;
}
// Compared as one exact string, so the order of the switches matters as well as their presence.
const std::string cefLine = "--no-sandbox --in-process-gpu --disable-gpu";
} // namespace

TEST(LaunchRolePlan, WineEnvironmentAppliesHUDAndStackVariables) {
    // The plan's HUD switch decides, not the variable it was given: a carried "1" is removed while
    // the switch is off, and a carried "0" becomes "1" once it is on.
    auto hudOff = plan(GraphicsStack::dxmt, {{"MTL_HUD_ENABLED", "1"}, {"A", "b"}});
    EXPECT_EQ(hudOff.wineEnvironment(), (Env{{"A", "b"}}));
    auto hudOn = plan(GraphicsStack::dxmt, {{"MTL_HUD_ENABLED", "0"}});
    hudOn.metalHUD = true;
    EXPECT_EQ(hudOn.wineEnvironment(), (Env{{"MTL_HUD_ENABLED", "1"}}));

    const auto cef = plan(GraphicsStack::softwareCEF, {{"STEAM_CEF_COMMAND_LINE", "--gpu"}});
    EXPECT_EQ(cef.wineEnvironment(), (Env{{"CEF_DISABLE_SANDBOX", "1"},
                                         {"STEAM_DISABLE_CEF_SANDBOX", "1"},
                                         {"STEAM_CEF_COMMAND_LINE", cefLine}}));

    struct Case {
        GraphicsStack stack;
        RayTracingMode rayTracing;
        // Empty means the variable must be absent, which is different from being "0".
        std::optional<std::string> dxr;
    };
    // The starting value 7 is one that neither enabled nor disabled writes, so a 7 in the result
    // means the variable was left alone. On d3dMetalUser, disabled gives 0 and enabled gives 1,
    // while dxmt keeps 7 even when enabled.
    const Case cases[] = {
        {GraphicsStack::d3dMetalUser, RayTracingMode::automatic, "7"},
        {GraphicsStack::d3dMetalUser, RayTracingMode::disabled, "0"},
        {GraphicsStack::d3dMetalUser, RayTracingMode::enabled, "1"},
        {GraphicsStack::dxmt, RayTracingMode::enabled, "7"},
        {GraphicsStack::vkd3d, RayTracingMode::enabled, std::nullopt},
    };
    for (const auto& c : cases) {
        // The vkd3d row starts without the variable, so it shows that nothing is added.
        auto p = plan(c.stack, c.stack == GraphicsStack::vkd3d ? Env{} : Env{{"D3DM_SUPPORT_DXR", "7"}});
        p.rayTracing = c.rayTracing;
        const auto environment = p.wineEnvironment();
        const auto found = environment.find("D3DM_SUPPORT_DXR");
        EXPECT_EQ(found == environment.end() ? std::nullopt : std::optional(found->second), c.dxr)
            << toString(c.stack) << "/" << toString(c.rayTracing);
    }
}

TEST(LaunchRolePlan, SessionVariablesNeverReplaceTheEmbeddedBrowserSwitches) {
    const auto cef = plan(GraphicsStack::softwareCEF);
    const auto merged = cef.steamSessionEnvironment(
        {{"STEAM_CEF_COMMAND_LINE", "--x"},
         {"steam_cef_command_line", "--y"},
         {"STEAM_DISABLE_CEF_\u017FANDBOX", "0"}, // a long s upper-cases to S
         {"WINEDEBUG", "-all"}});
    EXPECT_EQ(merged.at("STEAM_CEF_COMMAND_LINE"), cefLine);
    EXPECT_EQ(merged.count("steam_cef_command_line"), 0u);
    EXPECT_EQ(merged.count("STEAM_DISABLE_CEF_\u017FANDBOX"), 0u);
    EXPECT_EQ(merged.at("WINEDEBUG"), "-all");
    // The three browser switches plus WINEDEBUG; a differently cased key that slipped through
    // would make it five.
    EXPECT_EQ(merged.size(), 4u);

    auto dxvk = plan(GraphicsStack::dxvk);
    dxvk.metalHUD = true;
    // This stack has no browser switches to protect, so the session's values are kept, even "0"
    // against the plan's enabled HUD.
    const auto session = dxvk.steamSessionEnvironment({{"CEF_DISABLE_SANDBOX", "0"}, {"MTL_HUD_ENABLED", "0"}});
    EXPECT_EQ(session, (Env{{"CEF_DISABLE_SANDBOX", "0"}, {"MTL_HUD_ENABLED", "0"}}));
}

TEST(LaunchRolePlan, IdAndJSON) {
    LaunchRolePlan client;
    client.role = LaunchRole::steamClient;
    EXPECT_EQ(client.id(), "steam-client:default");
    LaunchRolePlan game;
    game.executable = "Bin/GAME.exe";
    EXPECT_EQ(game.id(), "game:bin/game.exe");

    const json written = client;
    EXPECT_EQ(written.size(), 14u);
    EXPECT_FALSE(written.contains("executable"));
    EXPECT_EQ(written.get<LaunchRolePlan>(), client);

    game.workingDirectory = "Bin";
    game.prelaunchReadiness = PrelaunchReadiness::rockstarLauncherOnline;
    game.dllOverrides = {{"dxgi", DLLOverrideMode::native}};
    game.arguments = {"-dx12"};
    game.requiredServices = {"RockstarService"};
    game.moltenVK = MoltenVKSelection::installed("1.2");
    const json full = game;
    // The fourteen keys above plus three for optional fields this plan sets, executable among
    // them. An empty dllOverrides is already written in the fourteen.
    EXPECT_EQ(full.size(), 17u);
    EXPECT_EQ(full["dllOverrides"], json::parse(R"({"dxgi":"native"})"));
    EXPECT_EQ(full.get<LaunchRolePlan>(), game);

    // A required key fails both when missing and when null; for an optional one, null reads the
    // same as absent.
    json missing = client;
    missing.erase("dllOverrides");
    EXPECT_THROW(missing.get<LaunchRolePlan>(), DecodingError);
    json nullRequired = client;
    nullRequired["arguments"] = nullptr;
    EXPECT_THROW(nullRequired.get<LaunchRolePlan>(), DecodingError);
    json nullOptional = client;
    nullOptional["executable"] = nullptr;
    EXPECT_EQ(nullOptional.get<LaunchRolePlan>(), client);
}

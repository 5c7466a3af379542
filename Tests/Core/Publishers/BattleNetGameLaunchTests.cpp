/*
 * Checks how the command that starts the Battle.net client is put together from a launcher entry,
 * its bottle, the client's path and the scanned installations. Launch supplies valid defaults; a
 * test changes what it studies, then calls command(), which passes everything on to
 * BattleNetGameLaunch without a runtime. The tests compare the fields of the returned spec, or the
 * text of a refusal, so no client has to exist on disk. The last test looks at the graphics plan
 * alone, which depends on the chosen stack.
 */
#include "Publishers/BattleNetGameLaunch.hpp"

#include "Core/Launchers/LauncherTesting.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace BGL = BattleNetGameLaunch;
using BattleNetLibrary::Installation;

// Fields run product, title, executable, launch code, folder, playable. The launch code "Pro"
// differs in case from the product "pro", and it is the code that appears in "--exec=launch Pro".
const Installation overwatch{"pro", "Overwatch®", "Games/Overwatch/Overwatch.exe", "Pro", "Games/Overwatch", true};
const Installation hearthstone{"hsb", "Hearthstone", "", "", "Games/Hearthstone", true};

struct Launch {
    LauncherEntry entry{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Battle.net", LauncherKind::battlenet};
    Bottle bottle{"launcher-x", "/tmp/unused-prefix"};
    // The file name is in capitals on purpose: the client check has to accept it whatever its
    // case, and the spec must keep the path as given.
    fs::path client = "/tmp/unused-prefix/drive_c/Program Files (x86)/Battle.net/BATTLE.NET.EXE";

    CustomCommandSpec command(const std::vector<Installation>& installations,
                              const std::optional<Installation>& requested = std::nullopt,
                              const std::optional<GraphicsStack>& prepared = std::nullopt) const {
        return BGL::command(entry, bottle, client, installations, requested, std::nullopt, prepared);
    }
};

TEST(BattleNetGameLaunchTests, ClientWithoutOverwatch) {
    Launch launch;
    // A custom --exec passes here because no game is requested; with a request the same option is
    // refused, see RefusalsTable.
    launch.entry.arguments = {"--exec=other", "--locale=enUS"};
    launch.entry.graphics = GraphicsStack::wineD3D;
    const auto spec = launch.command({hearthstone});
    EXPECT_EQ(spec.bottleName, "launcher-x");
    EXPECT_EQ(spec.executable, launch.client);
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"--disable-gpu", "--disable-software-rasterizer",
                                                        "--in-process-gpu", "--exec=other", "--locale=enUS"}));
    EXPECT_EQ(spec.environment, (std::map<std::string, std::string>{{"WINEQT_QUICK_BACKEND", "software"},
                                                                    {"WINE_SIMULATE_WRITECOPY", "1"}}));
    EXPECT_EQ(spec.graphicsStack, GraphicsStack::wineD3D);
    EXPECT_TRUE(spec.createLog);
    // Both optionals must be empty for the condition to be false, so a client without Overwatch
    // gets neither a routing plan nor a route list.
    EXPECT_FALSE(spec.executableRoutingPlan || spec.launcherGraphicsRouteExecutables);
}

TEST(BattleNetGameLaunchTests, OverwatchRequestedAndRouted) {
    Launch launch;
    launch.entry.arguments = {"--locale=enUS"};
    const auto spec = launch.command({hearthstone, overwatch}, overwatch, GraphicsStack::dxvk);
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"--disable-gpu", "--disable-software-rasterizer",
                                                        "--in-process-gpu", "--exec=launch Pro", "--locale=enUS"}));
    EXPECT_EQ(spec.graphicsStack, GraphicsStack::dxvk);
    ASSERT_TRUE(spec.executableRoutingPlan.has_value());
    ASSERT_TRUE(spec.launcherGraphicsRouteExecutables.has_value());
    // An empty list differs from an absent one: the optional holds a value, checked above, but
    // dxvk adds no executable to it.
    EXPECT_TRUE(spec.launcherGraphicsRouteExecutables->empty()) << "dxvk is not a loader stack";

    // Installed but not requested: still routed; without a prepared stack and a runtime the
    // renderer rules give DXVK.
    const auto unrequested = launch.command({overwatch});
    EXPECT_EQ(unrequested.graphicsStack, GraphicsStack::dxvk);
    EXPECT_TRUE(unrequested.executableRoutingPlan.has_value());
    const auto onDXMT = launch.command({overwatch}, std::nullopt, GraphicsStack::dxmt);
    ASSERT_TRUE(onDXMT.launcherGraphicsRouteExecutables.has_value());
    // The route names the file in lower case, although the installation's path ends in
    // "Overwatch.exe".
    EXPECT_EQ(*onDXMT.launcherGraphicsRouteExecutables, std::vector<std::string>{"overwatch.exe"});
}

TEST(BattleNetGameLaunchTests, RefusalsTable) {
    // Same product and folder as the installed record, differing in the playable flag alone. The
    // request is refused as gone, so a match on the product code is not enough.
    Installation changed = overwatch;
    changed.isPlayable = false;
    struct Row {
        std::string name;
        std::function<void(Launch&)> arrange;
        std::vector<Installation> installations;
        std::optional<Installation> requested;
        std::string message;
    };
    const std::string chooseClient = "Choose Battle.net's launcher executable first.";
    const std::string gone = "Overwatch is no longer installed in this Battle.net environment.";
    const std::string execOption =
        "Remove the custom --exec option from Battle.net's launch options before choosing a game in Halvorn.";
    const Row rows[] = {
        {"another kind", [](Launch& l) { l.entry.kind = LauncherKind::epic; }, {}, {}, chooseClient},
        {"another client", [](Launch& l) { l.client = "/x/Agent.exe"; }, {}, {}, chooseClient},
        {"changed record", [](Launch&) {}, {overwatch}, changed, gone},
        {"not Overwatch", [](Launch&) {}, {hearthstone}, hearthstone, gone},
        {"--exec option", [](Launch& l) { l.entry.arguments = {"--EXEC"}; }, {overwatch}, overwatch, execOption},
        {"--exec= option", [](Launch& l) { l.entry.arguments = {"--Exec=launch WoW"}; }, {overwatch}, overwatch,
         execOption},
    };
    // Each row gets a fresh Launch, so one row's change of kind, client or arguments cannot reach
    // the next.
    for (const auto& row : rows) {
        Launch launch;
        row.arrange(launch);
        EXPECT_EQ(refusal([&] { launch.command(row.installations, row.requested); }), row.message) << row.name;
    }
}

TEST(BattleNetGameLaunchTests, GraphicsPlan) {
    const LaunchPlan plan = BGL::graphicsPlan(GraphicsStack::dxmt);
    EXPECT_EQ(plan.steamAppID, 2357570);
    EXPECT_EQ(plan.title, "Overwatch (Battle.net)");
    EXPECT_EQ(plan.effectiveScheme, plan.recommendedScheme);
    EXPECT_EQ(plan.effectiveScheme.graphicsAPI, GraphicsAPI::direct3D11);
    // This has to stop the test on failure, since roles 1 and 5 are read by index below.
    ASSERT_EQ(plan.roles.size(), 6u);
    EXPECT_EQ(plan.roles[1].executable, "Battle.net Launcher.exe");
    EXPECT_EQ(plan.roles[1].graphicsStack, GraphicsStack::wineD3D);
    EXPECT_EQ(plan.roles[5].role, LaunchRole::game);
    // The stack passed in reaches the game's role, while the client's launcher in role 1 stays on
    // WineD3D.
    EXPECT_EQ(plan.roles[5].graphicsStack, GraphicsStack::dxmt);
    EXPECT_EQ(plan.roles[5].rayTracing, RayTracingMode::disabled);
    EXPECT_EQ(BGL::graphicsPlan(GraphicsStack::dxvkMacOS).effectiveScheme.runtime, RuntimePreference::upstreamWineHQ);
}

} // namespace
} // namespace kw::test

/*
 * Checks the command that starts a launcher's own client, whose arguments, environment and
 * graphics stack follow from the launcher's kind and the name of the program. The first test runs
 * a table of launchers against a recording set of publisher rules, and the second leaves the rules
 * out so that the default ones answer. Both also start a program other than the main client, which
 * must not get the client's special treatment.
 */
#include "LauncherDiagnostics/LauncherClientCommand.hpp"

#include "Core/LauncherDiagnostics/PublisherRulesFake.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Values/Bottle.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using Strings = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

TEST(LauncherClientCommand, EachKindGetsItsOwnClientCommand) {
    struct Case {
        LauncherKind kind;
        const char* executable;
        std::optional<std::string> installURI;
        Strings arguments;
        Environment environment;
        GraphicsStack stack;
    };
    // Expected for EpicGamesLauncher.exe alone; EpicWebHelper.exe belongs to the same launcher but
    // gets an empty environment.
    const Environment epicEnvironment = {{"WINEDLLOVERRIDES", "mscoree=b"}};
    // The first two rows replace the saved argument and the record's vkd3d stack with Epic's own,
    // match the program's name in any case, and put an install URI last. The other rows keep
    // "-saved" at the end and the vkd3d stack, and where they are given the URI "ignored" it must
    // not reach the arguments.
    const Case cases[] = {
        {LauncherKind::epic, "EpicGamesLauncher.exe", std::nullopt, {"-SkipBuildPatchPrereq", "-nocefaccelpaint"},
         epicEnvironment, GraphicsStack::dxmt},
        {LauncherKind::epic, "EPICGAMESLAUNCHER.EXE", "com.epicgames.launcher://apps/x?action=install",
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "com.epicgames.launcher://apps/x?action=install"},
         epicEnvironment, GraphicsStack::dxmt},
        {LauncherKind::epic, "EpicWebHelper.exe", "ignored", {"-saved"}, {}, GraphicsStack::vkd3d},
        {LauncherKind::steam, "steam.exe", "ignored", {"-cef-disable-gpu", "-cef-disable-sandbox", "-saved"}, {},
         GraphicsStack::vkd3d},
        {LauncherKind::battlenet, "Battle.net.exe", std::nullopt, {"--disable-gpu", "-saved"},
         {{"WINE_SIMULATE_WRITECOPY", "1"}}, GraphicsStack::vkd3d},
        {LauncherKind::gog, "GalaxyClient.exe", "ignored", {"-saved"}, {}, GraphicsStack::vkd3d},
    };
    for (const auto& c : cases) {
        // The entry carries the same saved argument and stack in each round, so differences in the
        // command come from the kind, the program and the URI.
        LauncherEntry entry("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "L", c.kind);
        entry.arguments = {"-saved"};
        entry.graphics = GraphicsStack::vkd3d;
        test::RecordingPublisherRules rules;
        const auto command = LauncherClientCommand::make(entry, Bottle{"launcher-x", "/b/launcher-x"},
                                                         std::filesystem::path("/b/launcher-x/drive_c") / c.executable,
                                                         c.installURI, rules);
        EXPECT_EQ(command.arguments, c.arguments) << c.executable;
        EXPECT_EQ(command.environment, c.environment) << c.executable;
        EXPECT_EQ(command.graphicsStack, c.stack) << c.executable;
        EXPECT_EQ(command.bottleName, "launcher-x");
        EXPECT_TRUE(command.createLog);
        EXPECT_EQ(command.moltenVK, MoltenVKSelection::automatic());
        // The plain client command carries no plan and no routing. LauncherGraphicsCommand adds
        // those later, and it leaves a command that already has a plan alone.
        EXPECT_FALSE(command.executableRoutingPlan || command.managedLaunchPlan ||
                     command.inheritedSessionSynchronization || command.inheritedGraphicsRoles ||
                     command.inheritedRouteExecutables || command.launcherGraphicsRouteExecutables);
    }
}

// Without rules handed in, the publishers' own answer: Epic's launch arguments with software
// rendering, and Battle.net's three browser flags (each once) and its client variables.
TEST(LauncherClientCommand, TheDefaultRulesAreThePublishers) {
    const Bottle bottle{"launcher-x", "/b/launcher-x"};
    LauncherEntry epic("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "E", LauncherKind::epic);
    EXPECT_EQ(LauncherClientCommand::make(epic, bottle, "/b/launcher-x/drive_c/EpicGamesLauncher.exe", "uri").arguments,
              (Strings{"-SkipBuildPatchPrereq", "-nocefaccelpaint", "uri"}));

    LauncherEntry battlenet("1B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "B", LauncherKind::battlenet);
    // The flag before "--" is the publisher's own in another case, so it is dropped and the
    // lowercase one stands once at the front. The flag after "--" is kept although it repeats one
    // of the three.
    battlenet.arguments = {"-saved", "--IN-PROCESS-GPU", "--", "--disable-gpu"};
    const auto client =
        LauncherClientCommand::make(battlenet, bottle, "/b/launcher-x/drive_c/Battle.net Launcher.exe", std::nullopt);
    EXPECT_EQ(client.arguments, (Strings{"--disable-gpu", "--disable-software-rasterizer", "--in-process-gpu", "-saved",
                                         "--", "--disable-gpu"}));
    EXPECT_EQ(client.environment,
              (Environment{{"WINEQT_QUICK_BACKEND", "software"}, {"WINE_SIMULATE_WRITECOPY", "1"}}));
    // Agent.exe is not the client: the saved arguments pass through untouched, and the software
    // rendering variable is left out while the write-copy one stays.
    const auto agent = LauncherClientCommand::make(battlenet, bottle, "/b/launcher-x/drive_c/Agent.exe", std::nullopt);
    EXPECT_EQ(agent.arguments, battlenet.arguments);
    EXPECT_EQ(agent.environment, (Environment{{"WINE_SIMULATE_WRITECOPY", "1"}}));
}

} // namespace
} // namespace kw

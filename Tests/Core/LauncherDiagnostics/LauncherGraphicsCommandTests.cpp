/*
 * Checks how the graphics choices saved for a launcher's games are merged into the one command
 * that starts its client. The merge scans the installed games, reads what is stored for them,
 * resolves those whose renderer matters into roles and variables, and puts the result into the
 * command's plan, routing and environment. The Merge fixture answers these steps from its own
 * fields, so a test fills the fields, calls applying and then reads the command and what the
 * fixture recorded. Where games cannot share a launch the merge throws, and the tests compare the
 * sentence.
 */
#include "LauncherDiagnostics/LauncherGraphicsCommand.hpp"

#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Core/LauncherDiagnostics/PublisherRulesFake.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Expected when two games give one executable different settings.
const std::string sameExecutable =
    "These games need different settings for the same executable. Start the selected game from Halvorn.";
// Expected when two games give one environment variable different values, which a single shared
// session cannot hold.
const std::string sessionSettings = "These games need different session settings. Start the selected game from Halvorn.";

// A game marked as opening in the launcher is left out of the merge, even when it has a stored
// renderer.
LauncherGame game(const std::string& id, const std::string& executable, bool opensInLauncher = false) {
    return {id, "Game " + id, executable, opensInLauncher, std::nullopt};
}

LaunchRolePlan rolePlan(LaunchRole role, const std::string& executable, GraphicsStack stack,
                        std::map<std::string, std::string> environment = {}) {
    LaunchRolePlan out;
    out.role = role;
    out.executable = executable;
    out.graphicsStack = stack;
    out.environment = std::move(environment);
    return out;
}

// The settings and discovery stand-ins: stored overrides and resolved plans per game id, and a
// count of what was read.
struct Merge {
    // The order of these members matters, because they are initialised as declared: the workspace
    // needs the folder and the engines, and the bottle needs the workspace and the entry.
    test::TempSupportRoot support;
    // Shared with the workspace, so the constructor can still set the runtime after the workspace
    // has been built.
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>();
    LauncherWorkspace workspace = test::workspaceWith(support.path(), engines);
    // The kind is Battle.net whatever the name says. The name comes back as the title of the
    // merged plan.
    LauncherEntry entry{"0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic Games", LauncherKind::battlenet};
    Bottle bottle = workspace.bottle(entry);

    LauncherGameDiscoverySnapshot scan;
    // A game with no entry here answers a default override, which means it has chosen nothing.
    std::map<std::string, CompatibilityUserOverride> stored;
    std::map<std::string, std::vector<LaunchRolePlan>> extraRoles; // roles a game's plan adds
    std::map<std::string, std::map<std::string, std::string>> gameEnvironment;
    // These two counters let a test show that a command was returned without a scan or a settings
    // read.
    int scans = 0;
    int reads = 0;
    // Holds the game and the override of each resolve call in order, so a test sees which games
    // were merged and with what choice.
    std::vector<std::pair<std::string, CompatibilityUserOverride>> resolved;

    // The lambdas keep a pointer to the fixture, so it must outlive the services. Fields changed
    // after this call still count: a test can build the services once and fill in the games later.
    LauncherGameGraphicsServices services() {
        LauncherGameGraphicsServices out;
        out.scanInstalledGames = [this](const LauncherEntry&) {
            ++scans;
            return scan;
        };
        out.storedOverride = [this](const LauncherGame& g, const LauncherEntry&, const Bottle&) {
            ++reads;
            const auto found = stored.find(g.id);
            return found == stored.end() ? CompatibilityUserOverride{} : found->second;
        };
        out.resolveGame = [this](const LauncherGame& g, const LauncherEntry&, const Bottle&, const LauncherWorkspace&,
                                 const CompatibilityUserOverride& override) {
            resolved.emplace_back(g.id, override);
            LaunchPlan plan;
            // As the settings resolve a launcher-owned game: the launcher's role, then the game's.
            plan.roles = {rolePlan(LaunchRole::launcher, "battle.net.exe", GraphicsStack::wineD3D),
                          rolePlan(LaunchRole::game, fs::path(g.executable).filename().string(),
                                   override.graphicsStack.value_or(GraphicsStack::dxmt), gameEnvironment[g.id])};
            // Looking up a game with no extra roles creates an empty list, so nothing is added.
            for (const auto& role : extraRoles[g.id]) plan.roles.push_back(role);
            return plan;
        };
        // The same launcher role that the resolved games carry, used when no game contributes a
        // plan.
        out.publisherRoles = [](const LauncherEntry&) {
            return std::vector<LaunchRolePlan>{rolePlan(LaunchRole::launcher, "battle.net.exe", GraphicsStack::wineD3D)};
        };
        out.publisherRules = std::make_shared<test::RecordingPublisherRules>();
        return out;
    }

    // The write-copy variable starts at 0, so a merged value of 1 shows that the client's rules
    // replaced it.
    CustomCommandSpec command() const {
        return CustomCommandSpec(bottle.name, bottle.driveC() / "Battle.net/Battle.net.exe", {"--x"},
                                 {{"CLIENT", "1"}, {"WINE_SIMULATE_WRITECOPY", "0"}}, GraphicsStack::wineD3D,
                                 MoltenVKSelection::automatic(), true);
    }

    Merge() {
        // Without a bound runtime the engines would throw their refusal when the merge asks for
        // one.
        engines->bound = test::writeEngineFolder(support / "Runtime/engine");
        // This folder is what makes the merge look for games. Without it, and without a graphics
        // choice for the client, no scan is made.
        fs::create_directories(bottle.prefix / "halvorn-game-settings");
    }
};

// An override that sets the renderer and nothing else, the form in which the merge is expected to
// hand a game's choice to the resolver.
CompatibilityUserOverride stack(GraphicsStack value) {
    CompatibilityUserOverride out;
    out.graphicsStack = value;
    return out;
}

// The operations' scan, answering the fixture's games and recording the workspace it was given.
struct Scans final : ManagedGameWorkspaceOperations {
    LauncherGameDiscoverySnapshot snapshot;
    std::vector<fs::path> roots;
    // Records the root it was called with, which shows that the services pass on the workspace
    // they were built for.
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace, const LauncherEntry&) override {
        roots.push_back(workspace.root());
        return snapshot;
    }
    std::optional<RunningProcess> launchGame(const LauncherWorkspace&, const std::string&, const std::string&,
                                             const CancellationCheck&, const LauncherProgress&) override {
        return std::nullopt;
    }
    std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace&, const std::string&, const std::string&,
                                                       const CancellationCheck&, const LauncherProgress&) override {
        return std::nullopt;
    }
};

// The services built over the managed game settings answer what those settings answer: the
// operations' scan on the given workspace, the game's own settings file, and the publisher's roles
// on the client's automatic stack (Battle.net's wined3d, not the record's graphics).
TEST(LauncherGraphicsCommand, TheManagedServicesAreTheGameSettings) {
    Merge m;
    m.entry.graphics = GraphicsStack::dxvk;
    const LauncherGame owned = game("6F9619FF-8B86-D011-B42D-00C04FC964FF", "Games/G/g.exe");
    m.scan.games = {owned};
    Scans scans;
    scans.snapshot = m.scan;
    ManagedGameSettingsServices settings;
    // Points at the local above, which has to outlive the services that scan through it.
    settings.operations = &scans;
    const auto services = LauncherGraphicsCommand::managedGameGraphicsServices(m.workspace, settings);

    EXPECT_EQ(services.scanInstalledGames(m.entry), m.scan);
    EXPECT_EQ(scans.roots, std::vector<fs::path>{m.support.path()});

    // With no settings file yet, the answer is an empty override and not an error.
    EXPECT_EQ(services.storedOverride(owned, m.entry, m.bottle), CompatibilityUserOverride{});
    // The launcher ID matches the entry but the game ID is not the owned game's, so reading the
    // file must fail instead of applying another game's settings.
    test::writeBytes(ManagedGameSettings::location(owned, m.entry, m.bottle),
                     R"({"version":1,"launcherID":"0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF",)"
                     R"("gameID":"11111111-2222-4333-8444-555555555555","settings":{}})");
    EXPECT_EQ(test::failure([&] { services.storedOverride(owned, m.entry, m.bottle); }),
              "The saved settings belong to another game or a newer version of Halvorn.");

    const auto roles = services.publisherRoles(m.entry);
    ASSERT_FALSE(roles.empty());
    EXPECT_EQ(roles, ManagedGameSettings::publisherRoles(m.entry, {.automaticStack = LauncherGraphicsSettings::automaticStack}));
    EXPECT_EQ(roles.front().graphicsStack, GraphicsStack::wineD3D);

    // Without operations the scan throws, since an empty list would look like a launcher with no
    // games.
    settings.operations = nullptr;
    EXPECT_EQ(test::failure([&] { LauncherGraphicsCommand::managedGameGraphicsServices(m.workspace, settings)
                                      .scanInstalledGames(m.entry); }),
              "The environment's installed games cannot be read.");
}

TEST(LauncherGraphicsCommand, NothingToMergeReadsNothing) {
    Merge m;
    // Undoes the constructor's folder; with no client choice either, the command must come back
    // unchanged.
    fs::remove(m.bottle.prefix / "halvorn-game-settings");
    auto services = m.services();
    EXPECT_EQ(LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, services), m.command());
    EXPECT_EQ(m.scans, 0);

    // A command that already has a plan is returned as it is, even though the client choice set
    // below would otherwise start a merge.
    auto planned = m.command();
    planned.managedLaunchPlan = LaunchPlan{};
    m.entry.clientGraphicsOverride = GraphicsStack::dxvk;
    EXPECT_EQ(LauncherGraphicsCommand::applying(planned, m.entry, m.bottle, m.workspace, services), planned);
    // The counters have not been reset since the fixture was made, so the zero covers both calls
    // above.
    EXPECT_EQ(m.scans + m.reads, 0);

    // A folder with games that only change their synchronisation: nothing to merge.
    m.entry.clientGraphicsOverride.reset();
    fs::create_directories(m.bottle.prefix / "halvorn-game-settings");
    m.scan.games = {game("A", "Games/A/a.exe")};
    // A synchronisation mode is no renderer choice, so this game adds nothing even though the
    // folder exists and the game is found.
    CompatibilityUserOverride syncOnly;
    syncOnly.syncMode = SyncMode::mSync;
    m.stored["A"] = syncOnly;
    EXPECT_EQ(LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, services), m.command());
}

TEST(LauncherGraphicsCommand, AClientChoiceAloneUsesTheLaunchersOwnRoles) {
    Merge m;
    m.entry.clientGraphicsOverride = GraphicsStack::dxvk;
    // The scan finds no games here, so the plan's roles can come from the publisher alone.
    const auto merged = LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, m.services());
    ASSERT_TRUE(merged.managedLaunchPlan);
    EXPECT_EQ(merged.managedLaunchPlan->roles,
              std::vector<LaunchRolePlan>{rolePlan(LaunchRole::launcher, "battle.net.exe", GraphicsStack::wineD3D)});
    // The client's choice goes on the command, while the launcher role in the plan keeps its own
    // wined3d.
    EXPECT_EQ(merged.graphicsStack, GraphicsStack::dxvk);
    EXPECT_EQ(merged.managedLaunchPlan->title, "Epic Games");
    EXPECT_EQ(merged.environment.at("WINE_SIMULATE_WRITECOPY"), "1"); // the client's variable wins
    EXPECT_TRUE(merged.executableRoutingPlan);
    EXPECT_EQ(merged.arguments, m.command().arguments);

    // A scan that reports an issue stops the merge with that sentence; going on could drop a
    // game's settings unnoticed.
    m.scan.issues = {"The library could not be read."};
    EXPECT_EQ(test::failure([&] {
                  LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, m.services());
              }),
              "The library could not be read.");
}

TEST(LauncherGraphicsCommand, GamesAreMergedIntoOneLaunch) {
    Merge m;
    m.scan.games = {game("A", "Games\\A\\Bin\\a.exe"), game("B", "Games/B/b.exe"), game("C", "Games/C/c.exe", true),
                    game("D", "Games/D/d.exe")};
    m.stored["A"] = stack(GraphicsStack::dxvk);
    m.stored["B"] = stack(GraphicsStack::vkd3d);
    m.stored["C"] = stack(GraphicsStack::moltenVK); // opens in the launcher: never merged
    // Both games set WINEDLLOVERRIDES, with different values, and the merge still succeeds because
    // that variable is exempt from the conflict check.
    m.gameEnvironment["A"] = {{"DXVK_HUD", "1"}, {"WINEDLLOVERRIDES", "a=n"}};
    m.gameEnvironment["B"] = {{"WINEDLLOVERRIDES", "b=n"}, {"WINE_SIMULATE_WRITECOPY", "2"}};
    // D changes nothing of its renderer and is not routed: skipped.
    const auto merged = LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, m.services());
    ASSERT_TRUE(merged.managedLaunchPlan);
    // Just A and B are resolved, in the order of the scan.
    ASSERT_EQ(m.resolved.size(), 2u);
    EXPECT_EQ(m.resolved[0].first, "A");
    EXPECT_EQ(merged.graphicsStack, GraphicsStack::dxvk); // the first game role's stack
    // Each of the two plans brings the launcher role and its own game role, four in all. The
    // launcher role they share is kept once, which leaves three.
    ASSERT_EQ(merged.managedLaunchPlan->roles.size(), 3u);
    EXPECT_EQ(merged.environment.at("DXVK_HUD"), "1");
    // Three values meet here: 0 from the command, 2 from game B and 1 from the publisher's rules,
    // which win.
    EXPECT_EQ(merged.environment.at("WINE_SIMULATE_WRITECOPY"), "1"); // Battle.net's variable replaces the game's
    EXPECT_EQ(merged.environment.at("CLIENT"), "1");

    // Routed as a game by the command, D is merged on the command's own stack.
    auto routed = m.command();
    routed.executableRoutingPlan = GraphicsExecutableRoutingPlan{};
    // The route names d.exe, the file name of game D, and gives it the game role.
    routed.executableRoutingPlan->routes = {{"d.exe", {LaunchRole::game}, {}}};
    // Cleared so that the count below covers the second call alone.
    m.resolved.clear();
    (void)LauncherGraphicsCommand::applying(routed, m.entry, m.bottle, m.workspace, m.services());
    ASSERT_EQ(m.resolved.size(), 3u);
    EXPECT_EQ(m.resolved[2].first, "D");
    // D has stored nothing, so its override is made from the command's stack, wined3d.
    EXPECT_EQ(m.resolved[2].second, stack(GraphicsStack::wineD3D));
}

TEST(LauncherGraphicsCommand, ConflictingGamesFail) {
    struct Case {
        const char* name;
        // Runs after the setup the cases share and adds what sets the case apart.
        std::function<void(Merge&)> arrange;
        // An empty sentence means the merge must succeed, because failure returns "" when nothing
        // is thrown.
        std::string expected;
    };
    const Case cases[] = {
        {"one helper, two settings",
         [](Merge& m) {
             m.extraRoles["A"] = {rolePlan(LaunchRole::helper, "Helper.exe", GraphicsStack::dxvk)};
             // The two names differ in case alone and still count as one executable, so dxvk
             // against vkd3d is a conflict.
             m.extraRoles["B"] = {rolePlan(LaunchRole::helper, "helper.EXE", GraphicsStack::vkd3d)};
         },
         sameExecutable},
        {"one helper, the same settings", [](Merge& m) {
             // The same executable with equal settings in both games is no conflict.
             m.extraRoles["A"] = {rolePlan(LaunchRole::helper, "helper.exe", GraphicsStack::dxvk)};
             m.extraRoles["B"] = {rolePlan(LaunchRole::helper, "helper.exe", GraphicsStack::dxvk)};
         },
         ""},
        {"a variable with two values",
         [](Merge& m) {
             m.gameEnvironment["A"] = {{"MODE", "1"}};
             m.gameEnvironment["B"] = {{"MODE", "2"}};
         },
         sessionSettings},
        {"overrides never conflict",
         [](Merge& m) {
             m.gameEnvironment["A"] = {{"WINEDLLOVERRIDES", "x=n"}};
             // The lowercase name is exempt as well, so the variable is recognised in any case.
             m.gameEnvironment["B"] = {{"winedlloverrides", "y=b"}};
         },
         ""},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the roles and variables of the previous one out.
        Merge m;
        m.scan.games = {game("A", "A/a.exe"), game("B", "B/b.exe")};
        // Both games choose a renderer so that both take part, and the same one so that any clash
        // comes from the case itself.
        m.stored["A"] = stack(GraphicsStack::dxvk);
        m.stored["B"] = stack(GraphicsStack::dxvk);
        c.arrange(m);
        EXPECT_EQ(test::failure([&] {
                      LauncherGraphicsCommand::applying(m.command(), m.entry, m.bottle, m.workspace, m.services());
                  }),
                  c.expected)
            << c.name;
    }
}

TEST(LauncherGraphicsCommand, OnlyRendererChoicesAreKept) {
    CompatibilityUserOverride stored;
    stored.graphicsStack = GraphicsStack::dxvk;
    stored.syncMode = SyncMode::mSync;
    stored.metalHUD = true;
    // The sync mode and the HUD are dropped. With no stored rules, no rule is added for a.exe
    // either, so the result equals a bare stack override.
    auto reduced = LauncherGraphicsCommand::rendererOverride(stored, "a.exe");
    EXPECT_EQ(reduced, stack(GraphicsStack::dxvk));

    ExecutableRule helper = ExecutableRule::routing("bin/helper.exe", LaunchRole::helper, GraphicsAPI::direct3D11);
    helper.syncMode = SyncMode::mSync;
    helper.environment = {{"X", "1"}};
    // This rule sets a sync mode and no route, so nothing of it is left to keep.
    ExecutableRule plain;
    plain.executable = "bin/other.exe";
    plain.syncMode = SyncMode::eSync;
    // With rules stored, a game rule for the given executable comes first. The plain rule goes,
    // and the helper stays without its sync mode and variable, so two rules go in and two others
    // come out.
    stored.executableRules = std::vector<ExecutableRule>{plain, helper};
    reduced = LauncherGraphicsCommand::rendererOverride(stored, "a.exe");
    ASSERT_TRUE(reduced.executableRules);
    ASSERT_EQ(reduced.executableRules->size(), 2u);
    EXPECT_EQ(reduced.executableRules->at(0).executable, "a.exe");
    EXPECT_EQ(reduced.executableRules->at(0).role, LaunchRole::game);
    // Equality with a newly made routing rule proves that the helper's extra settings are gone.
    EXPECT_EQ(reduced.executableRules->at(1), ExecutableRule::routing("bin/helper.exe", LaunchRole::helper, GraphicsAPI::direct3D11));
    EXPECT_FALSE(reduced.syncMode || reduced.metalHUD);
}

} // namespace
} // namespace kw

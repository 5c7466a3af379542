// Per-game settings against a workspace on disk, a fake engine binding and scripted scans.

#include "ManagedSessions/ManagedGameSettings.hpp"

#include "Core/Launchers/LauncherTesting.hpp"
#include "Foundation/DecodingError.hpp"
#include "Values/CompatibilityResolverError.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace S = ManagedGameSettings;
using test::refusal;

// Answers both runtime requests with the one runtime the test put here, so nothing is installed or
// prepared and the workspace, lock, entry and plan passed in have no effect. The runtime must be
// filled in before something asks for it; Settings does that while it builds its workspace.
struct BoundEngine final : LauncherEngineServices {
    WineRuntime runtime;
    WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&,
                               const LauncherEntry&, const LaunchPlan*, const CancellationCheck&,
                               const LauncherProgress&) const override {
        return runtime;
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle&) const override { return runtime; }
};

// Scripts the workspace operations: a scan reports whatever snapshot holds at that moment,
// whichever workspace and entry are asked about, and both launch calls return no process, so
// nothing is started by these tests.
struct Scans : ManagedGameWorkspaceOperations {
    LauncherGameDiscoverySnapshot snapshot;
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace&, const LauncherEntry&) override {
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

// One workspace in a temporary directory with a launcher entry, its bottle and one installed game.
// The order of the fields matters: the workspace's initializer reads dir, fake and engine, so
// these must be declared before it. services keeps a pointer to scans and a lambda that captures
// this, so a copied or moved object would still refer to the first one.
struct Settings {
    test::TempDir dir{"game-settings"};
    test::FakeWineRuntime fake;
    std::shared_ptr<BoundEngine> engine = std::make_shared<BoundEngine>();
    LauncherWorkspace workspace;
    LauncherEntry entry;
    Bottle bottle;
    // The id also names the settings file, and the path is relative to the bottle's drive_c, where
    // the constructor puts the file.
    LauncherGame game{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "Stand In", "Games/StandIn/Game.exe", false};
    Scans scans;
    ManagedGameSettingsServices services;
    // Read again on each call of the services' clientEnvironment, so a change made after
    // construction takes effect. The value "1" differs on purpose from the "0" that the command
    // test starts with.
    std::map<std::string, std::string> publisherEnvironment = {{"WINE_SIMULATE_WRITECOPY", "1"}};

    explicit Settings(LauncherKind kind = LauncherKind::epic)
        : workspace([this] {
              // Runs inside the initializer list so that the engine already holds its runtime when
              // the workspace is constructed with it.
              engine->runtime = fake.runtime();
              return LauncherWorkspace({dir.path(), {}, {}, std::nullopt, engine, {}});
          }()) {
        entry = workspace.add(kind);
        bottle = workspace.bottle(entry);
        fs::create_directories(bottle.prefix / "drive_c/Games/StandIn");
        // Two bytes are enough for a file that exists, but they make no readable program. Tests
        // that depend on the architecture write a full image over it.
        std::ofstream(bottle.prefix / "drive_c/Games/StandIn/Game.exe") << "MZ";
        // The snapshot holds its own copy of the game. A test that changes game afterwards must
        // build a new snapshot, or the scan still reports the old one.
        scans.snapshot = LauncherGameDiscoverySnapshot({game}, {});
        services.operations = &scans;
        // Gives each kind a distinct answer: Epic gets dxmt and Battle.net wined3d whatever the
        // entry says, while other kinds follow the entry's own graphics. That is how the GOG case
        // below comes to expect dxvk after setting it on the entry.
        services.automaticStack = [](const LauncherEntry& e) {
            return e.kind == LauncherKind::epic ? GraphicsStack::dxmt
                   : e.kind == LauncherKind::battlenet ? GraphicsStack::wineD3D
                                                       : e.graphics;
        };
        services.clientEnvironment = [this](LauncherKind, const fs::path&) { return publisherEnvironment; };
    }
    // Builds a new context on each call, so it reflects the files, entry and snapshot as they are
    // at that moment.
    ManagedGameSettingsContext context() { return S::context(game, entry, bottle, workspace, services); }
    fs::path file() const { return bottle.prefix / "halvorn-game-settings" / (game.id + ".json"); }
    // Writes the record directly, past save and its checks, so a test can store what save would
    // refuse to write or replace.
    void write(const nlohmann::json& record) const {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::trunc) << record.dump();
    }
    // The smallest record that belongs to this game and entry, with no setting chosen. Passing
    // another version, or changing a field of the result, makes it foreign.
    nlohmann::json record(int version = 1) const {
        return {{"version", version}, {"launcherID", entry.id}, {"gameID", game.id}, {"settings", nlohmann::json::object()}};
    }
};

ExecutableRule rule(const std::string& executable, LaunchRole role) {
    ExecutableRule out;
    out.executable = executable;
    out.role = role;
    return out;
}

TEST(ManagedGameSettingsTests, TheSettingsFileAndItsBounds) {
    Settings s;
    EXPECT_EQ(S::storedOverride(s.game, s.entry, s.bottle), CompatibilityUserOverride::none);
    EXPECT_EQ(s.context().override, CompatibilityUserOverride::none);

    // The pad is first measured empty, so its key, quotes and separators are already counted. Each
    // 'x' then adds exactly one byte, since it needs no escape: were the record 200 bytes with an
    // empty pad, the fill would be the limit minus 200.
    auto padded = s.record();
    padded["pad"] = "";
    const std::size_t fill = S::fileLimitBytes - padded.dump().size();
    padded["pad"] = std::string(fill, 'x');
    ASSERT_EQ(padded.dump().size(), S::fileLimitBytes);
    s.write(padded);
    // A record of exactly the limit is still read, and the unknown "pad" key does not make it
    // foreign. The empty string means that nothing was refused.
    EXPECT_EQ(refusal([&] { S::storedOverride(s.game, s.entry, s.bottle); }), "");
    // One byte more is the first size refused, which fixes the limit as inclusive.
    padded["pad"] = std::string(fill + 1, 'x');
    s.write(padded);
    EXPECT_EQ(refusal([&] { S::storedOverride(s.game, s.entry, s.bottle); }),
              "The saved game settings are unreadable. No settings were changed.");

    const std::string foreign = "The saved settings belong to another game or a newer version of Halvorn.";
    s.write(s.record(2));
    EXPECT_EQ(refusal([&] { S::storedOverride(s.game, s.entry, s.bottle); }), foreign);
    // The file keeps this game's name while the record inside names another, so it is the content
    // that decides whose settings these are.
    auto other = s.record();
    other["gameID"] = "11111111-2222-3333-4444-555555555555";
    s.write(other);
    EXPECT_EQ(refusal([&] { S::storedOverride(s.game, s.entry, s.bottle); }), foreign);
    EXPECT_EQ(refusal([&] { S::save(CompatibilityUserOverride::none, s.game, s.entry, s.workspace, s.services); }), foreign)
        << "a foreign file blocks the save and stays";
    // Compares the whole record, so a save that changed it before refusing would be noticed.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(s.file())), other);

    // Text that does not parse surfaces as a decoding error, not as one of the refusal sentences
    // above.
    std::ofstream(s.file(), std::ios::trunc) << "{not json";
    EXPECT_THROW(S::storedOverride(s.game, s.entry, s.bottle), DecodingError);

    // The real folder must go first, since a link cannot be created where a folder stands. The
    // link's target exists and lies in the same prefix, so the refusal is for the link itself and
    // not for where it leads.
    fs::remove_all(s.file().parent_path());
    fs::create_directories(s.bottle.prefix / "elsewhere");
    fs::create_directory_symlink(s.bottle.prefix / "elsewhere", s.file().parent_path());
    EXPECT_EQ(refusal([&] { S::storedOverride(s.game, s.entry, s.bottle); }),
              "Game settings cannot be stored in a symbolic link.");
}

TEST(ManagedGameSettingsTests, SaveWritesTheRecordUnderTheLock) {
    Settings s;
    CompatibilityUserOverride chosen;
    chosen.windowsVersion = WindowsVersion::windows7;
    S::save(chosen, s.game, s.entry, s.workspace, s.services);
    const auto stored = nlohmann::json::parse(std::ifstream(s.file()));
    EXPECT_EQ(stored.at("version"), 1);
    EXPECT_EQ(stored.at("launcherID"), s.entry.id);
    EXPECT_EQ(stored.at("gameID"), s.game.id);
    EXPECT_EQ(S::storedOverride(s.game, s.entry, s.bottle), chosen);

    // Holds the workspace's lock file until the test ends, so the save below finds it taken.
    const test::LockHolder other(s.workspace.root() / LauncherWorkspace::lockFileName);
    const std::string busy =
        refusal([&] { S::save(CompatibilityUserOverride::none, s.game, s.entry, s.workspace, s.services); });
    EXPECT_EQ(busy, "Halvorn is completing another operation. Wait for it to finish or stop it first.");
    // The earlier choice is still stored, and reading it succeeds while the lock is held by
    // another: only the save has to wait for it.
    EXPECT_EQ(S::storedOverride(s.game, s.entry, s.bottle), chosen);
}

TEST(ManagedGameSettingsTests, PublisherRolesPerKind) {
    // Flattens each role to "executable role stack", for example "EpicWebHelper.exe helper
    // wined3d". The executable is dereferenced unchecked, so every role listed here must name one.
    // The lists are compared in order.
    const auto names = [](const std::vector<LaunchRolePlan>& roles) {
        std::vector<std::string> out;
        for (const auto& r : roles) out.push_back(*r.executable + " " + toString(r.role) + " " + toString(r.graphicsStack));
        return out;
    };
    Settings epic;
    // The automatic dxmt reaches the launcher process only; its browser helper is expected on
    // wined3d.
    EXPECT_EQ(names(S::publisherRoles(epic.entry, epic.services)),
              (std::vector<std::string>{"EpicGamesLauncher.exe launcher dxmt", "EpicWebHelper.exe helper wined3d"}));
    Settings battle(LauncherKind::battlenet);
    battle.entry.executable = "Battle.net/Battle.net Launcher.exe";
    EXPECT_EQ(names(S::publisherRoles(battle.entry, battle.services)),
              (std::vector<std::string>{"Battle.net.exe launcher wined3d", "Battle.net Launcher.exe launcher wined3d",
                                        "BlizzardBrowser.exe helper wined3d", "Agent.exe helper wined3d",
                                        "CrashMailer_64.exe helper wined3d"}));
    Settings gog(LauncherKind::gog);
    // Without an executable on the entry there is no GOG process to name, so the list is empty.
    // Once one is set, only the last part of its path appears in the role, and a backslash counts
    // as a separator.
    EXPECT_TRUE(S::publisherRoles(gog.entry, gog.services).empty());
    gog.entry.executable = "GOG Galaxy\\GalaxyClient.exe";
    gog.entry.graphics = GraphicsStack::dxvk;
    EXPECT_EQ(names(S::publisherRoles(gog.entry, gog.services)), std::vector<std::string>{"GalaxyClient.exe launcher dxvk"});
    const auto role = S::publisherRoles(gog.entry, gog.services).front();
    EXPECT_EQ(role.rayTracing, RayTracingMode::disabled);
    EXPECT_EQ(role.runtime, RuntimePreference::managed);
}

TEST(ManagedGameSettingsTests, OverwatchOnBattleNetIsTheOneSpecialGame) {
    Settings s(LauncherKind::battlenet);
    s.entry.graphics = GraphicsStack::vkd3d;
    // Shares the fixture game's id, so the special treatment cannot come from the id. The
    // upper-case file name shows that letter case does not prevent the match.
    LauncherGame overwatch{s.game.id, "Overwatch", "Games/Overwatch/_retail_/OVERWATCH.exe", false};
    const auto special = S::profile(overwatch, s.entry, std::nullopt);
    EXPECT_EQ(special.compatibilityScheme->graphicsAPI, GraphicsAPI::direct3D11);
    EXPECT_EQ(special.requiresMicrophone, true);
    EXPECT_EQ(special.compatibilityScheme->graphicsStack, GraphicsStack::dxvk) << "no pinned engine: the previous dxvk";
    // The same entry with an ordinary game keeps the entry's vkd3d, so the dxvk above comes from
    // the special case and not from the entry.
    const auto plain = S::profile(s.game, s.entry, std::nullopt);
    EXPECT_EQ(plain.compatibilityScheme->graphicsStack, GraphicsStack::vkd3d);
    EXPECT_FALSE(plain.requiresMicrophone);
    EXPECT_EQ(plain.directExe, "Game.exe");
    EXPECT_EQ(plain.compatibilityScheme->executableRules.size(), 1u);
}

TEST(ManagedGameSettingsTests, ResolveHoldsThePlanToWhatTheEnvironmentServes) {
    Settings s;
    const auto context = s.context();
    const auto plan = S::resolve(context, CompatibilityUserOverride::none, s.services);
    // The game's own role comes first, followed by Epic's two publisher roles: 1 + 2 = 3.
    ASSERT_EQ(plan.roles.size(), 3u);
    EXPECT_EQ(plan.roles[0].role, LaunchRole::game);
    EXPECT_EQ(plan.title, "Stand In");
    EXPECT_EQ(*plan.roles[1].executable, "EpicGamesLauncher.exe");

    struct Case {
        const char* what;
        std::function<void(CompatibilityUserOverride&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another executable", [](auto& o) { o.executableRules = {rule("Other.exe", LaunchRole::game)}; },
         "The game rule must target this installed game's executable."},
        {"a launcher process", [](auto& o) {
             // The first rule is the valid one for this game, so only the helper rule can cause
             // the refusal.
             o.executableRules = {rule("Game.exe", LaunchRole::game), rule("EpicWebHelper.exe", LaunchRole::helper)};
         },
         "Epic Games's browser settings are managed separately from the game."},
        {"keyboard", [](auto& o) { o.keyboardInputMode = KeyboardInputMode::usPhysical; },
         "Automatic keyboard-layout switching is not available for publisher-launched games yet."},
        {"runtime family", [](auto& o) { o.runtime = RuntimePreference::upstreamWineHQ; },
         "This game uses its launcher's installed runtime. Changing runtime families requires a separate environment."},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty override, so one case's change cannot trigger the refusal
        // expected of the next.
        CompatibilityUserOverride o;
        c.change(o);
        EXPECT_EQ(refusal([&] { S::resolve(context, o, s.services); }), c.expected) << c.what;
    }
    // Two game rules never get this far: the resolver itself refuses them.
    CompatibilityUserOverride two;
    two.executableRules = {rule("Game.exe", LaunchRole::game), rule("Other.exe", LaunchRole::game)};
    EXPECT_THROW(S::resolve(context, two, s.services), CompatibilityResolverError);
    // Here the unsupported stack sits on the launcher entry, not in the user's choice, which stays
    // empty. Each pass alters its own copy of the context.
    for (const GraphicsStack stack : {GraphicsStack::softwareCEF, GraphicsStack::dxvkMacOS}) {
        auto withOverride = context;
        withOverride.entry.clientGraphicsOverride = stack;
        EXPECT_EQ(refusal([&] { S::resolve(withOverride, CompatibilityUserOverride::none, s.services); }),
                  "This graphics component is not supported by the launcher's installed runtime.");
    }
}

// A 32-bit game: a stack without a 32-bit half is refused by its sentence, at the picker and at
// the save alike, and nothing is written; a stack that serves it is saved.
TEST(ManagedGameSettingsTests, AThirtyTwoBitGameIsRefusedOnlyByStacksWithoutAThirtyTwoBitHalf) {
    Settings s;
    // Held in an optional so that the test can end one scripted answer and begin the opposite one
    // halfway through, within the same workspace.
    std::optional<test::ThirtyTwoBitCodeAnswer> kernel;
    kernel.emplace(true);
    // Replaces the fixture's two-byte file with a real 32-bit image at the same path, so the
    // game's identity stays the same and only its architecture is new.
    test::PEBuilder::x86({"d3d11.dll"}).build().writeTo(s.bottle.prefix / "drive_c/Games/StandIn/Game.exe");
    const std::string dxmt = "Game.exe is a 32-bit program, and DXMT has no 32-bit Unix library "
                             "(i386-unix/winemetal.so) for the engine's 32-bit half. Choose another renderer; the "
                             "saved choice has not been changed.";
    EXPECT_EQ(S::architectureRefusal(GraphicsStack::dxmt, s.context()), dxmt);
    EXPECT_EQ(S::architectureRefusal(GraphicsStack::dxvk, s.context()), std::nullopt);
    CompatibilityUserOverride chosen;
    chosen.graphicsStack = GraphicsStack::dxmt;
    EXPECT_EQ(refusal([&] { S::save(chosen, s.game, s.entry, s.workspace, s.services); }), dxmt);
    // Not even an empty record is left behind: the refusal comes before the file is created.
    EXPECT_FALSE(fs::exists(s.file()));
    chosen.graphicsStack = GraphicsStack::wineD3D;
    S::save(chosen, s.game, s.entry, s.workspace, s.services);
    EXPECT_EQ(S::storedOverride(s.game, s.entry, s.bottle), chosen);

    // Where the computer runs no 32-bit code, that is what the picker and the save say: no renderer helps.
    kernel.reset();
    kernel.emplace(false);
    const std::string noThirtyTwoBitCode = "Game.exe is a 32-bit Windows program, and this computer cannot run "
                                           "32-bit programs: its system runs no 32-bit code.";
    EXPECT_EQ(S::architectureRefusal(GraphicsStack::dxmt, s.context()), noThirtyTwoBitCode);
    chosen.graphicsStack = GraphicsStack::dxmt;
    EXPECT_EQ(refusal([&] { S::save(chosen, s.game, s.entry, s.workspace, s.services); }), noThirtyTwoBitCode);
    // Only sets up the comparison; nothing is saved here. The file must still hold the wined3d
    // choice from the successful save, not the dxmt one just refused.
    chosen.graphicsStack = GraphicsStack::wineD3D;
    EXPECT_EQ(S::storedOverride(s.game, s.entry, s.bottle), chosen);

    // The same game built 64-bit is served by DXMT; a file that is no program is left to its start.
    test::PEBuilder::x64({"d3d11.dll"}).build().writeTo(s.bottle.prefix / "drive_c/Games/StandIn/Game.exe");
    // The computer still answers that it runs no 32-bit code, which has no bearing on a 64-bit
    // game.
    EXPECT_EQ(S::architectureRefusal(GraphicsStack::dxmt, s.context()), std::nullopt);
    std::ofstream(s.bottle.prefix / "drive_c/Games/StandIn/Game.exe", std::ios::trunc) << "MZ";
    EXPECT_EQ(S::architectureRefusal(GraphicsStack::dxmt, s.context()), std::nullopt);
}

TEST(ManagedGameSettingsTests, ContextRefusals) {
    {
        Settings s;
        // The game's file is still on disk, but the scan no longer lists it, and it is the scan
        // that counts.
        s.scans.snapshot = LauncherGameDiscoverySnapshot({}, {});
        EXPECT_EQ(refusal([&] { s.context(); }), "This game's installation changed. Reopen its settings from the library.");
    }
    {
        Settings s;
        s.game.opensInLauncher = true;
        // The snapshot is rebuilt with the changed game so that scan and request agree; what
        // remains to refuse is the executable that has not been chosen.
        s.scans.snapshot = LauncherGameDiscoverySnapshot({s.game}, {});
        EXPECT_EQ(refusal([&] { s.context(); }), "Choose this game's executable before changing its compatibility settings.");
    }
    {
        Settings s;
        // Only the fixture's copy of the bottle is renamed, so it no longer matches the
        // environment that the entry belongs to.
        s.bottle.name = "elsewhere";
        EXPECT_EQ(refusal([&] { s.context(); }), "This game belongs to a different launcher environment.");
    }
}

TEST(ManagedGameSettingsTests, TheGamesCommandCarriesItsPlanRoutesAndEnvironment) {
    Settings s(LauncherKind::battlenet);
    s.entry = s.workspace.entry(s.entry.id);
    // One variable clashes with the publisher's environment and one does not, which shows both
    // halves of the merge: WINE_SIMULATE_WRITECOPY goes from "0" to "1", while KEEP passes through
    // unchanged.
    CustomCommandSpec base(s.bottle.name, s.bottle.prefix / "drive_c/Games/StandIn/Game.exe", {"-launch"},
                           {{"WINE_SIMULATE_WRITECOPY", "0"}, {"KEEP", "1"}}, GraphicsStack::wineD3D,
                           MoltenVKSelection::automatic(), false);
    const auto command = S::resolve(s.game, s.entry, s.bottle, base, s.workspace, s.services);
    ASSERT_TRUE(command.managedLaunchPlan);
    ASSERT_TRUE(command.executableRoutingPlan);
    // The command's stack must be the one the plan gives the game's role, so that the two cannot
    // disagree about how the game is started.
    EXPECT_EQ(command.graphicsStack, command.managedLaunchPlan->rolePlan(LaunchRole::game)->graphicsStack);
    EXPECT_EQ(command.environment.at("WINE_SIMULATE_WRITECOPY"), "1") << "the publisher's value wins";
    EXPECT_EQ(command.environment.at("KEEP"), "1");

    // By default the environment is Battle.net's own.
    s.services.clientEnvironment = ManagedGameSettingsServices{}.clientEnvironment;
    // Only clientEnvironment is back to its default here; the scripted scan and automatic stack
    // stay in place.
    const auto standard = S::resolve(s.game, s.entry, s.bottle, base, s.workspace, s.services);
    const auto battleNet = BattleNetCompatibility::clientEnvironment(LauncherKind::battlenet, base.executable);
    // Without this check an empty environment would let the loop below pass without comparing
    // anything.
    ASSERT_FALSE(battleNet.empty());
    for (const auto& [name, value] : battleNet) EXPECT_EQ(standard.environment.at(name), value) << name;

    auto inLauncher = s.game;
    inLauncher.opensInLauncher = true;
    // A game that opens inside its launcher gets its command back equal to the base, with no plan,
    // routes or publisher variables added.
    EXPECT_EQ(S::resolve(inLauncher, s.entry, s.bottle, base, s.workspace, s.services), base);
}

} // namespace
} // namespace kw

/*
 * Exercises the derivation of a managed session from a command, its launch plan, the graphics
 * plan, a runtime and a bottle, and then the receipt that describes such a session on disk.
 * Construction either throws a message meant for the user or yields a fingerprint and the Windows
 * version routes. Receipts are encoded to one line of JSON and decoded again. The last test writes
 * receipts into the bottle and asks which one is active, which needs the file, the runtime and the
 * identity of the running session to agree.
 */
#include "ManagedSessions/ManagedCommandSession.hpp"

#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Foundation/DecodingError.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::RunnerBottle;
using test::thrown;
using Identity = LauncherUninstallActivity::SessionIdentity;

LaunchPlan plan(std::vector<LaunchRolePlan> roles) {
    LaunchPlan out;
    out.title = "Stand In";
    out.roles = std::move(roles);
    return out;
}

// The default executable is a relative Windows path, so tests that use it also cover taking the
// file name out of it.
LaunchRolePlan gameRole(const std::string& executable = "Games\\Game.exe") {
    LaunchRolePlan role;
    role.role = LaunchRole::game;
    role.executable = executable;
    role.graphicsStack = GraphicsStack::wineD3D;
    return role;
}

CustomCommandSpec managed(const RunnerBottle& fixture, const LaunchPlan& launchPlan) {
    auto spec = fixture.command();
    spec.managedLaunchPlan = launchPlan;
    return spec;
}

// Every refusal is compared by its exact text, because the message is what tells one cause from
// another. Services and readiness rules share one message.
TEST(ManagedCommandSessionTests, DerivationRefusesWhatThisPathCannotServe) {
    RunnerBottle fixture;
    const WineRuntime runtime = fixture.fake.runtime();
    const GraphicsStackSessionPlan graphics;
    auto services = gameRole();
    services.requiredServices = {"RockstarService"};
    auto readiness = gameRole();
    readiness.prelaunchReadiness = PrelaunchReadiness::rockstarLauncherOnline;
    auto keyboard = plan({gameRole()});
    // The keyboard mode sits on the plan's effective scheme, not on a role, so this case changes
    // the plan after it is built.
    keyboard.effectiveScheme.keyboardInputMode = KeyboardInputMode::usPhysical;
    // Two roles with different executables ask for msync and esync in one plan. Neither is refused
    // for itself; the mix is, and the planner's own wording must come through unaltered.
    auto msync = gameRole(), esync = gameRole("Other.exe");
    msync.syncMode = SyncMode::mSync;
    esync.syncMode = SyncMode::eSync;
    struct Case {
        const char* what;
        std::optional<LaunchPlan> launchPlan;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no plan", std::nullopt, "The game settings plan is missing."},
        {"services", plan({services}), "This game's service startup rule requires a supported publisher integration."},
        {"readiness", plan({readiness}), "This game's service startup rule requires a supported publisher integration."},
        {"keyboard", keyboard,
         "Automatic keyboard layout switching is not available for this launcher yet. Use the system keyboard layout "
         "for this game."},
        {"a blocker passes unchanged", plan({msync, esync}),
         "This profile asks one Wine session to mix multiple sync modes. A wineserver can use only one; use a separate "
         "bottle or one shared mode."},
        {"bad name", plan({gameRole("Game.bat")}), "The game settings contain an invalid executable name."},
    };
    for (const auto& c : cases) {
        // A fresh command for each case keeps one case's plan from leaking into the next.
        auto spec = fixture.command();
        spec.managedLaunchPlan = c.launchPlan;
        EXPECT_EQ(thrown([&] { ManagedCommandSession(spec, graphics, runtime, fixture.bottle); }), c.expected) << c.what;
    }
}

TEST(ManagedCommandSessionTests, TheFingerprintFollowsPlanEnvironmentGraphicsAndRoutes) {
    RunnerBottle fixture;
    const WineRuntime runtime = fixture.fake.runtime();
    GraphicsStackSessionPlan graphics;
    const auto spec = managed(fixture, plan({gameRole()}));
    const ManagedCommandSession session(spec, graphics, runtime, fixture.bottle);
    // The fingerprint is 64 lowercase hexadecimal digits; the next check finds no character
    // outside that set.
    EXPECT_EQ(session.fingerprint.size(), 64u);
    EXPECT_EQ(session.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    // "Games\Game.exe" becomes the route key "game.exe": the folder is dropped and the case
    // folded. The role sets no Windows version, and the route then gets win10.
    EXPECT_EQ(session.windowsVersions, (ManagedWindowsVersions::Routes{{"game.exe", "win10"}}));
    // Deriving again from equal input must give the same fingerprint, otherwise a comparison
    // between sessions would mean nothing.
    EXPECT_EQ(ManagedCommandSession(spec, graphics, runtime, fixture.bottle).fingerprint, session.fingerprint);

    // Each variant below is a copy of the base with one input changed: an environment variable,
    // the routing plan, a role's Windows version or the graphics session identity. A fingerprint
    // that left one of them out would fail here.
    auto otherEnvironment = spec;
    otherEnvironment.environment["GAME_OPTION"] = "2";
    auto routed = spec;
    routed.executableRoutingPlan = GraphicsExecutableRoutingPlan{};
    routed.executableRoutingPlan->fingerprint = "abc";
    auto otherPlan = spec;
    otherPlan.managedLaunchPlan->roles[0].windowsVersion = WindowsVersion::windows7;
    GraphicsStackSessionPlan otherGraphics;
    otherGraphics.sessionIdentity = "dxvk-session";
    for (const auto& changed : {ManagedCommandSession(otherEnvironment, graphics, runtime, fixture.bottle),
                                ManagedCommandSession(routed, graphics, runtime, fixture.bottle),
                                ManagedCommandSession(otherPlan, graphics, runtime, fixture.bottle),
                                ManagedCommandSession(spec, otherGraphics, runtime, fixture.bottle)})
        EXPECT_NE(changed.fingerprint, session.fingerprint);
}

// Builds a receipt that matches the fixture's runtime, so a test can spoil one field at a time.
// The optional graphics roles and routing plan stay unset.
ManagedCommandSession::Receipt receiptFor(const RunnerBottle& fixture, const Identity& identity,
                                          SyncMode synchronization = SyncMode::automatic) {
    ManagedCommandSession::Receipt receipt;
    receipt.fingerprint = std::string(64, 'a');
    receipt.identity = identity;
    // The canonical path resolves links, and std::filesystem::canonical throws if the file does
    // not exist, so the fake runtime's binary must be on disk by now.
    receipt.runtime = fs::canonical(fixture.fake.runtime().wineBinary).string();
    receipt.synchronization = synchronization;
    receipt.graphicsStack = GraphicsStack::dxmt;
    receipt.routeExecutables = {"Game.exe"};
    return receipt;
}

TEST(ManagedCommandSessionTests, ReceiptsEncodeWithoutAbsentKeysAndReadLeniently) {
    RunnerBottle fixture;
    auto receipt = receiptFor(fixture, {7, "Mon Dec 14 07:00:00 2026"});
    const std::string text = receipt.encoded();
    // An unset optional must leave its key out altogether instead of writing null.
    EXPECT_EQ(text.find("graphicsRoles"), std::string::npos);
    EXPECT_EQ(text.find("executableRoutingPlan"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(ManagedCommandSession::Receipt::decode(text), receipt);
    // The same round trip with an optional field filled, which shows that the roles survive
    // encoding.
    receipt.graphicsRoles = std::vector<LaunchRolePlan>{gameRole()};
    EXPECT_EQ(ManagedCommandSession::Receipt::decode(receipt.encoded()), receipt);

    auto extra = nlohmann::json::parse(text);
    // An unknown key is ignored, so a receipt with additional fields can still be read.
    extra["later"] = true;
    EXPECT_NO_THROW(ManagedCommandSession::Receipt::decode(extra.dump()));
    // These keys are mandatory. moltenVK is in the list although receiptFor never sets it, so the
    // encoder has to write it even at its default; if it did not, erasing it would change nothing
    // and no error would follow.
    for (const char* key : {"fingerprint", "identity", "runtime", "synchronization", "graphicsStack", "moltenVK",
                            "routeExecutables"}) {
        auto missing = nlohmann::json::parse(text);
        missing.erase(key);
        EXPECT_THROW(ManagedCommandSession::Receipt::decode(missing.dump()), DecodingError) << key;
    }
    auto wrongType = nlohmann::json::parse(text);
    // A string where an array belongs must surface as DecodingError, not as the JSON library's own
    // exception.
    wrongType["routeExecutables"] = "Game.exe";
    EXPECT_THROW(ManagedCommandSession::Receipt::decode(wrongType.dump()), DecodingError);
}

TEST(ManagedCommandSessionTests, OnlyTheRunningSessionsReceiptIsActive) {
    RunnerBottle fixture;
    const WineRuntime runtime = fixture.fake.runtime();
    const Identity identity{4242, "Mon Dec 14 07:00:00 2026"};
    const fs::path file = ManagedCommandSession::receiptURL(fixture.bottle);
    // Removing the old file first means each write creates a new regular file at the receipt path.
    const auto write = [&](const std::string& text) {
        fs::remove(file);
        std::ofstream(file) << text;
    };
    const auto receipt = receiptFor(fixture, identity);

    write(receipt.encoded());
    EXPECT_EQ(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity), receipt);
    // Without a running session no receipt can be active, even when the file is valid.
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, std::nullopt));
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, Identity{4242, "Mon Dec 14 07:00:01 2026"}))
        << "same pid, another start";
    // Here the start time is equal and the process id differs; both halves of the identity must
    // match.
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, Identity{4243, identity.startedAt}));
    // A second fake runtime has its own binary, so the path recorded in the receipt no longer
    // fits.
    test::FakeWineRuntime other;
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, other.runtime(), identity));

    write(receiptFor(fixture, identity, SyncMode::fSync).encoded());
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity)) << "fsync is never honoured";

    // Padding inside the JSON brings the file to exactly the limit, then one byte past it.
    std::string padded = receipt.encoded();
    // Inserts an empty "pad" member before the closing brace. The text now ends in two quotes and
    // the brace, and the unknown key does not disturb decoding.
    padded.insert(padded.size() - 1, std::string(",\"pad\":\"\"").c_str());
    const std::size_t fill = ManagedCommandSession::receiptLimitBytes - padded.size();
    // The position two from the end lies between the two quotes of the pad value, so the filler
    // lands inside the string. A text of 400 bytes would get the limit minus 400 filler
    // characters.
    padded.insert(padded.size() - 2, std::string(fill, 'x'));
    ASSERT_EQ(padded.size(), ManagedCommandSession::receiptLimitBytes);
    write(padded);
    EXPECT_TRUE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity));
    // One more character in the same place keeps the JSON valid, so size alone explains the
    // refusal.
    padded.insert(padded.size() - 2, "x");
    write(padded);
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity));

    const fs::path elsewhere = fixture.support / "elsewhere.json";
    // The link's target holds a receipt that would be active at the proper path, so the refusal
    // can come only from the link.
    std::ofstream(elsewhere) << receipt.encoded();
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity)) << "a link is never read";
    // Removing a symbolic link deletes the link and not its target, so the next write creates a
    // plain file.
    fs::remove(file);
    // Text that does not parse gives no receipt; the lookup must not throw.
    write("{not json");
    EXPECT_FALSE(ManagedCommandSession::activeReceipt(fixture.bottle, runtime, identity));
}

} // namespace
} // namespace kw

/*
 * Checks what a launch plan says about itself: which role an executable belongs to, which sync
 * mode its session uses, why a start must be refused, and how it is stored as JSON. Most tests
 * take basePlan, which raises no objection, and change a few fields, so the outcome can be traced
 * to that change. executionBlocker returns nothing or the text of one objection, and it is asked
 * either with a kind of runtime or with a runtime it can probe. The order of its checks is part of
 * what is tested, so some cases break two rules at once.
 */
#include "Foundation/DecodingError.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Support/FakeWineRuntime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace kw;
using nlohmann::json;
using Kind = WineRuntime::Kind;
using S = GraphicsStack;
using R = RuntimePreference;
using Rule = ExecutableRule;

namespace {

// The defaults are the pair used throughout basePlan. The executable stays unset unless given,
// which matters to the checks that ask for an .exe path; other fields keep the defaults of
// LaunchRolePlan.
LaunchRolePlan role(LaunchRole r, S stack = S::dxmt, R runtime = R::managed,
                    std::optional<std::string> executable = std::nullopt) {
    LaunchRolePlan plan;
    plan.role = r;
    plan.graphicsStack = stack;
    plan.runtime = runtime;
    plan.executable = std::move(executable);
    return plan;
}

// A Steam applaunch plan that every check lets through: client and game on dxmt, managed.
LaunchPlan basePlan() {
    LaunchPlan plan;
    plan.steamAppID = 10;
    plan.title = "Game";
    plan.roles = {role(LaunchRole::steamClient), role(LaunchRole::game, S::dxmt, R::managed, "game.exe")};
    return plan;
}

// Relies on basePlan putting the client at index 0 and the game at index 1. The reference lets a
// case edit the plan in place, but it is invalid once roles grows or shrinks, and after an
// insertion at index 1 it would name another role.
LaunchRolePlan& game(LaunchPlan& plan) { return plan.roles[1]; }
LaunchRolePlan& client(LaunchPlan& plan) { return plan.roles[0]; }

// Shared tail of the sync refusals, with and without a probed runtime. It begins with the full
// stop because the sentences before it end without one.
const std::string syncSuffix = ". Halvorn refused to silently use another sync mode.";

} // namespace

TEST(LaunchPlan, RoleLookups) {
    LaunchPlan plan = basePlan();
    // This path also ends in game.exe, so a lookup by file name alone could not tell it from the
    // game. Case, kind of slash and the trailing slash are ignored when paths are compared.
    plan.roles.push_back(role(LaunchRole::helper, S::dxmt, R::managed, "binaries/win64/game.exe/"));
    plan.roles.push_back(role(LaunchRole::helper, S::dxmt, R::managed, "second.exe"));
    // With two helpers the first in the list is returned, and its executable is still spelled as
    // it was stored.
    EXPECT_EQ(plan.rolePlan(LaunchRole::helper)->executable, "binaries/win64/game.exe/");
    EXPECT_FALSE(plan.rolePlan(LaunchRole::launcher).has_value());
    // The game plan comes first in the list but matches exactly; the helper matches after normalising.
    EXPECT_EQ(plan.rolePlan(std::string("Binaries\\Win64\\Game.exe"))->role, LaunchRole::helper);
    EXPECT_EQ(plan.rolePlan(std::string("GAME.EXE"))->role, LaunchRole::game);
    // The lookup does not trim blanks, although the check on AppDefaults paths further down
    // accepts " game.exe".
    EXPECT_FALSE(plan.rolePlan(std::string(" game.exe")).has_value());
    // The word "default" gets no special treatment; it is looked up like any other name.
    EXPECT_FALSE(plan.rolePlan(std::string("default")).has_value());
}

TEST(LaunchPlan, SessionSyncMode) {
    struct Case {
        std::vector<SyncMode> modes;
        SyncMode expected;
    };
    // Roles on automatic have no say: disabled, disabled and automatic give disabled. Two
    // different choices give automatic, the same answer as no choice at all, so a conflict cannot
    // be seen from this result. The mixed case in the next test shows that executionBlocker
    // refuses it.
    const Case cases[] = {
        {{}, SyncMode::automatic},
        {{SyncMode::automatic, SyncMode::automatic}, SyncMode::automatic},
        {{SyncMode::automatic, SyncMode::mSync}, SyncMode::mSync},
        {{SyncMode::disabled, SyncMode::disabled, SyncMode::automatic}, SyncMode::disabled},
        {{SyncMode::mSync, SyncMode::eSync}, SyncMode::automatic},
    };
    for (const auto& c : cases) {
        LaunchPlan plan;
        for (auto mode : c.modes) {
            plan.roles.push_back(role(LaunchRole::helper));
            // Set through back() after the push, since the role helper has no parameter for the
            // sync mode.
            plan.roles.back().syncMode = mode;
        }
        EXPECT_EQ(plan.sessionSyncMode(), c.expected);
    }
}

TEST(LaunchPlan, ExecutionBlockerChecksInOrder) {
    // change edits a fresh basePlan, kind is the bottle's runtime, and refusal is the complete
    // text expected, or std::nullopt if the plan must pass.
    struct Case {
        const char* name;
        std::function<void(LaunchPlan&)> change;
        Kind kind;
        std::optional<std::string> refusal;
    };
    // The numbered groups follow the order of the checks. Messages are compared word for word, so
    // changing a text or moving a check shows up here.
    const std::vector<Case> cases = {
        {"base plan passes", [](LaunchPlan&) {}, Kind::wine, std::nullopt},
        // 1. runtime and stack pair
        {"dxvk-macos on managed", [](LaunchPlan& p) { game(p).graphicsStack = S::dxvkMacOS; }, Kind::wine,
         "The game role requests managed with dxvk-macos. That runtime/stack pair cannot be activated safely."},
        {"software-cef on auto",
         [](LaunchPlan& p) { client(p) = role(LaunchRole::steamClient, S::softwareCEF, R::automatic); }, Kind::wine,
         "The steam-client role requests auto with software-cef. That runtime/stack pair cannot be activated safely."},
        {"d3dmetal-user on crossover-derived",
         [](LaunchPlan& p) { game(p) = role(LaunchRole::game, S::d3dMetalUser, R::crossOverDerived, "g.exe"); },
         Kind::crossover,
         "The game role requests crossover-derived with d3dmetal-user. That runtime/stack pair cannot be activated "
         "safely."},
        {"wined3d on user-installed-gptk", [](LaunchPlan& p) { game(p).runtime = R::userInstalledGPTK; }, Kind::gptk,
         "The game role requests user-installed-gptk with dxmt. That runtime/stack pair cannot be activated safely."},
        {"d3dmetal-user on winehq-upstream passes",
         [](LaunchPlan& p) {
             // The client moves along with the game. If it stayed on managed, the rule against
             // mixing runtime families in group 13 would refuse the plan.
             client(p).runtime = R::upstreamWineHQ;
             game(p) = role(LaunchRole::game, S::d3dMetalUser, R::upstreamWineHQ, "g.exe");
         },
         Kind::wine, std::nullopt},
        // 2. legacy runtime
        {"crossover-derived on a Wine bottle",
         [](LaunchPlan& p) {
             // Both roles ask for the legacy runtime, and the client is named because it comes
             // first in the list.
             client(p).runtime = R::crossOverDerived;
             game(p) = role(LaunchRole::game, S::dxvk, R::crossOverDerived, "g.exe");
         },
         Kind::wine,
         "The steam-client role requires a legacy compatibility runtime, but this bottle is bound to Wine."},
        {"crossover-derived on a toolkit bottle",
         [](LaunchPlan& p) { game(p).runtime = R::crossOverDerived; }, Kind::gptk,
         "The game role requires a legacy compatibility runtime, but this bottle is bound to Game Porting Toolkit "
         "(user-installed)."},
        {"crossover-derived on a crossover bottle passes",
         [](LaunchPlan& p) {
             // The same roles as in the first case of this group; only the kind of the bottle
             // differs, and with it the outcome.
             client(p).runtime = R::crossOverDerived;
             game(p) = role(LaunchRole::game, S::dxvk, R::crossOverDerived, "g.exe");
         },
         Kind::crossover, std::nullopt},
        // 3. ray tracing
        {"ray tracing on dxmt", [](LaunchPlan& p) { game(p).rayTracing = RayTracingMode::enabled; }, Kind::wine,
         "Ray tracing was enabled for dxmt, but this Duro can only apply and verify that switch for user-provided "
         "D3DMetal."},
        {"the first failing role decides",
         [](LaunchPlan& p) {
             // The client breaks the third check and the game the first, yet the client is
             // reported. The first three checks therefore run role by role, not each one over all
             // roles.
             client(p).rayTracing = RayTracingMode::enabled;
             game(p).graphicsStack = S::dxvkMacOS;
         },
         Kind::wine,
         "Ray tracing was enabled for dxmt, but this Duro can only apply and verify that switch for user-provided "
         "D3DMetal."},
        {"ray tracing on d3dmetal-user passes",
         [](LaunchPlan& p) {
             // Here the stack is the one for which the switch can be applied, and the client, on
             // dxmt, leaves ray tracing alone.
             game(p) = role(LaunchRole::game, S::d3dMetalUser, R::managed, "g.exe");
             game(p).rayTracing = RayTracingMode::enabled;
         },
         Kind::wine, std::nullopt},
        // 4-5. synchronization
        {"mixed sync modes",
         [](LaunchPlan& p) {
             // The bottle is of the kind where msync alone passes, as a later case shows, so the
             // refusal is due to the mix.
             client(p).syncMode = SyncMode::mSync;
             game(p).syncMode = SyncMode::eSync;
         },
         Kind::crossover,
         "This profile asks one Wine session to mix multiple sync modes. A wineserver can use only one; use a "
         "separate bottle or one shared mode."},
        {"msync on a Wine bottle", [](LaunchPlan& p) { game(p).syncMode = SyncMode::mSync; }, Kind::wine,
         "The profile requests msync, but the installed runtime can safely establish only esync" + syncSuffix},
        {"msync on a crossover bottle passes", [](LaunchPlan& p) { game(p).syncMode = SyncMode::mSync; },
         Kind::crossover, std::nullopt},
        {"esync on a toolkit bottle passes", [](LaunchPlan& p) { game(p).syncMode = SyncMode::eSync; }, Kind::gptk,
         std::nullopt},
        {"disabled without a runtime", [](LaunchPlan& p) { game(p).syncMode = SyncMode::disabled; }, Kind::crossover,
         "The profile requests disabled, but the installed runtime can safely establish only msync" + syncSuffix},
        // 6. media decoding
        {"skip media decoding", [](LaunchPlan& p) { p.effectiveScheme.skipMediaDecoding = true; }, Kind::wine,
         "Skip media decoding has no universal Wine switch. It must be implemented as a verified per-title codec or "
         "launch rule before this profile can be launched."},
        // 7. DLL overrides
        {"DLL overrides without an executable",
         [](LaunchPlan& p) { client(p).dllOverrides = {{"dxgi", DLLOverrideMode::native}}; }, Kind::wine,
         "DLL overrides for the steam-client role require a safe explicit .exe basename or relative path so the "
         "transactional Wine AppDefaults router can scope them."},
        {"DLL overrides on a safe executable pass",
         [](LaunchPlan& p) { game(p).dllOverrides = {{"dxgi", DLLOverrideMode::native}}; }, Kind::wine, std::nullopt},
        // 8. launcher and helper rules
        {"helper rule with an empty argument list",
         [](LaunchPlan& p) {
             p.effectiveScheme.executableRules = {Rule::routing("h.exe", LaunchRole::helper)};
             // The list is empty but set, and that is enough for a refusal. Testing for elements
             // instead would let this rule pass.
             p.effectiveScheme.executableRules[0].arguments = std::vector<std::string>{};
         },
         Kind::wine,
         "The helper rule for h.exe contains process-specific arguments, environment or working directory that Wine "
         "AppDefaults cannot scope."},
        {"plain helper rule passes",
         [](LaunchPlan& p) { p.effectiveScheme.executableRules = {Rule::routing("h.exe", LaunchRole::helper)}; }, Kind::wine,
         std::nullopt},
        {"rules are judged before the strategy, even without roles",
         [](LaunchPlan& p) {
             // Without roles, the checks on roles have nothing to object to, so the message can
             // only come from the rules.
             p.roles.clear();
             p.effectiveScheme.executableRules = {Rule::routing("L\\l.exe", LaunchRole::launcher)};
             p.effectiveScheme.executableRules[0].workingDirectory = "L";
         },
         Kind::wine,
         "The launcher rule for L\\l.exe contains process-specific arguments, environment or working directory that "
         "Wine AppDefaults cannot scope."},
        // 9. Steam client rules
        {"Steam client rule with a service",
         [](LaunchPlan& p) {
             p.effectiveScheme.executableRules = {Rule::routing("steam.exe", LaunchRole::steamClient)};
             // A required service cannot be limited to the client, because it would act on the
             // whole session.
             p.effectiveScheme.executableRules[0].requiredServices = {"svc"};
         },
         Kind::wine,
         "The Steam client rule for steam.exe requests a working directory, service or per-executable DLL policy "
         "that the session launcher cannot scope safely."},
        {"Steam client rule with DLL overrides on a safe path passes",
         [](LaunchPlan& p) {
             p.effectiveScheme.executableRules = {Rule::routing("steam.exe", LaunchRole::steamClient)};
             // The overrides pass because the rule names steam.exe, a plain .exe name. In group 7
             // the client role is refused for the same kind of override, having no executable.
             p.effectiveScheme.executableRules[0].dllOverrides = {{"dxgi", DLLOverrideMode::builtin}};
         },
         Kind::wine, std::nullopt},
        {"launcher and helper rules are judged over all rules before Steam client rules",
         [](LaunchPlan& p) {
             p.effectiveScheme.executableRules = {Rule::routing("steam.exe", LaunchRole::steamClient),
                                                  Rule::routing("h.exe", LaunchRole::helper)};
             // Both rules deserve a refusal and steam.exe stands first, so a single pass in list
             // order would report it. Expecting h.exe demands two passes.
             p.effectiveScheme.executableRules[0].workingDirectory = "x";
             p.effectiveScheme.executableRules[1].environment = {{"A", "1"}};
         },
         Kind::wine,
         "The helper rule for h.exe contains process-specific arguments, environment or working directory that Wine "
         "AppDefaults cannot scope."},
        // 10. direct start
        {"direct: launcher on auto beside a managed game passes",
         [](LaunchPlan& p) {
             // A launcher on automatic goes along with the game's managed runtime here. On
             // applaunch, automatic beside managed is refused, as group 13 shows.
             p.strategy = GameLaunchStrategy::directWithSteam;
             p.roles.push_back(role(LaunchRole::launcher, S::dxmt, R::automatic, "l.exe"));
         },
         Kind::wine, std::nullopt},
        {"direct: launcher on another runtime",
         [](LaunchPlan& p) {
             p.strategy = GameLaunchStrategy::directWithSteam;
             // dxmt with this runtime is an accepted pair, so the refusal comes from the strategy:
             // a child of the game cannot bring a second Wine runtime.
             p.roles.push_back(role(LaunchRole::launcher, S::dxmt, R::upstreamWineHQ, "l.exe"));
         },
         Kind::wine,
         "The launcher role requests winehq-upstream, but a child of the direct game runs in the game's managed Wine "
         "runtime. AppDefaults can route DLLs, not a second Wine runtime."},
        {"direct: the session checks of applaunch do not apply",
         [](LaunchPlan& p) {
             p.strategy = GameLaunchStrategy::directWithSteam;
             // Breaks two rules of applaunch at once, the runtime family of group 13 and the game
             // environment of group 11. Neither may apply to a direct start.
             client(p).runtime = R::automatic;
             p.effectiveScheme.executableRules = {Rule::routing("game.exe", LaunchRole::game)};
             p.effectiveScheme.executableRules[0].environment = {{"A", "1"}};
         },
         Kind::wine, std::nullopt},
        // 11. game rules on applaunch
        {"applaunch: game rule with environment",
         [](LaunchPlan& p) {
             // The same rule as in the direct case above, now with the default strategy, which
             // alone accounts for the refusal.
             p.effectiveScheme.executableRules = {Rule::routing("game.exe", LaunchRole::game)};
             p.effectiveScheme.executableRules[0].environment = {{"A", "1"}};
         },
         Kind::wine,
         "The game rule for game.exe contains process-specific environment or working directory that Steam applaunch "
         "and Wine AppDefaults cannot scope to the game process."},
        {"applaunch: game rule with arguments passes",
         [](LaunchPlan& p) {
             p.effectiveScheme.executableRules = {Rule::routing("game.exe", LaunchRole::game)};
             // Arguments are allowed on a game rule, while group 8 refuses even an empty list on a
             // helper rule.
             p.effectiveScheme.executableRules[0].arguments = std::vector<std::string>{"-dx11"};
         },
         Kind::wine, std::nullopt},
        // 12. no client
        {"applaunch without a client plan", [](LaunchPlan& p) { p.roles.erase(p.roles.begin()); }, Kind::wine,
         std::nullopt},
        // 13. runtime families
        {"applaunch: client on auto, game on managed", [](LaunchPlan& p) { client(p).runtime = R::automatic; },
         Kind::wine,
         "Steam applaunch runs the game role inside the client's auto Wine session, but the role requests managed. One "
         "wineserver session cannot mix runtime families."},
        {"runtime families are checked over every role before stacks",
         [](LaunchPlan& p) {
             // The helper stands before the game and its software-cef would fail in group 15, but
             // its runtime matches the client's. The game, still on managed, fails in group 13.
             // Reporting the game shows that runtimes are compared for all roles before stacks are
             // looked at.
             p.roles.insert(p.roles.begin() + 1,
                            role(LaunchRole::helper, S::softwareCEF, R::upstreamWineHQ, "h.exe"));
             client(p).runtime = R::upstreamWineHQ;
         },
         Kind::wine,
         "Steam applaunch runs the game role inside the client's winehq-upstream Wine session, but the role requests "
         "managed. One wineserver session cannot mix runtime families."},
        // 14. routed stacks
        {"applaunch: dxvk routed to a game without .exe",
         [](LaunchPlan& p) { game(p) = role(LaunchRole::game, S::dxvk, R::managed, "game"); }, Kind::wine,
         "Steam applaunch can route dxvk to the game role only when it has a safe explicit .exe basename or relative "
         "path for transactional Wine AppDefaults."},
        {"applaunch: dxvk routed to a safe game executable passes",
         [](LaunchPlan& p) { game(p) = role(LaunchRole::game, S::dxvk, R::managed, "bin\\Game.EXE"); }, Kind::wine,
         std::nullopt},
        {"applaunch: wined3d needs no route",
         [](LaunchPlan& p) { game(p) = role(LaunchRole::game, S::wineD3D, R::managed); }, Kind::wine, std::nullopt},
        // 15. unroutable stacks
        {"applaunch: software-cef helper",
         [](LaunchPlan& p) {
             // All three roles share one runtime and h.exe is an acceptable path, so neither group
             // 13 nor group 14 can refuse first.
             client(p).runtime = R::upstreamWineHQ;
             game(p).runtime = R::upstreamWineHQ;
             p.roles.push_back(role(LaunchRole::helper, S::softwareCEF, R::upstreamWineHQ, "h.exe"));
         },
         Kind::wine, "Steam applaunch cannot route software-cef to the helper role while the client uses dxmt."},
        {"applaunch: moltenvk beside a d3dmetal-user client",
         [](LaunchPlan& p) {
             // The outcome depends on the client's stack: moltenvk for the game passes beside a
             // dxmt client in the next case, even without an executable.
             client(p).graphicsStack = S::d3dMetalUser;
             game(p) = role(LaunchRole::game, S::moltenVK, R::managed, "game.exe");
         },
         Kind::wine, "Steam applaunch cannot route moltenvk to the game role while the client uses d3dmetal-user."},
        {"applaunch: moltenvk beside a dxmt client passes",
         [](LaunchPlan& p) { game(p) = role(LaunchRole::game, S::moltenVK, R::managed); }, Kind::wine, std::nullopt},
    };
    // Each case starts from its own basePlan, so edits do not add up, and the name tells which
    // case failed.
    for (const auto& c : cases) {
        LaunchPlan plan = basePlan();
        c.change(plan);
        EXPECT_EQ(plan.executionBlocker(c.kind), c.refusal) << c.name;
    }
}

TEST(LaunchPlan, SafeAppDefaultsExecutables) {
    // A relative path ending in .exe in any case is accepted, with blanks trimmed at both ends.
    // Absolute and drive paths, empty, "." and ".." components, a trailing slash and a missing
    // extension are refused. The trailing slash is where this differs from rolePlan, which ignores
    // it.
    const std::pair<const char*, bool> cases[] = {
        {"Game.EXE", true},   {"bin\\Win64\\game.exe", true}, {" game.exe\n", true}, {"/game.exe", false},
        {"C:\\game.exe", false}, {"bin//game.exe", false},    {"bin/../game.exe", false}, {"./game.exe", false},
        {"game.exe/", false}, {"game", false},                {"", false},
        // Unicode white space around the path is trimmed like blanks and newlines.
        {"\u00A0game.exe\u3000", true}, {"game.exe\u2028", true},
    };
    for (const auto& [executable, safe] : cases) {
        LaunchPlan plan = basePlan();
        game(plan).executable = executable;
        // The override is what makes the path matter: check 7 refuses overrides without an
        // acceptable executable. Nothing else in the plan raises an objection, so a blocker here
        // means the path was refused.
        game(plan).dllOverrides = {{"dxgi", DLLOverrideMode::native}};
        EXPECT_EQ(!plan.executionBlocker(Kind::wine).has_value(), safe) << "'" << executable << "'";
    }
}

TEST(LaunchPlan, ExecutionBlockerProbesTheRuntimeForTheSessionMode) {
    test::FakeWineRuntime fake;
    // Text without any marker, so that probing finds no support for msync.
    fake.setNtdll("nothing to see");
    LaunchPlan plan = basePlan();

    game(plan).syncMode = SyncMode::disabled; // refused without a runtime, fine with any runtime
    EXPECT_TRUE(plan.executionBlocker(Kind::wine).has_value());
    EXPECT_EQ(plan.executionBlocker(fake.runtime()), std::nullopt);

    game(plan).syncMode = SyncMode::mSync;
    // The wording differs from the refusal by kind: it speaks of the selected runtime lacking the
    // implementation, not of the one mode its kind can offer.
    EXPECT_EQ(plan.executionBlocker(fake.runtime()),
              "The profile requests msync, but the selected Wine runtime does not contain the validated implementation "
              "required for that session" +
                  syncSuffix);
    // The marker is added to both sides, ntdll and wineserver, since msync needs the two to work
    // together. The unchanged plan then passes, so the earlier refusal is not held on to.
    fake.setNtdll("...WINEMSYNC...");
    fake.addWineserverMarkers("WINEMSYNC");
    EXPECT_EQ(plan.executionBlocker(fake.runtime()), std::nullopt);

    // The msync markers are still there, but they do not vouch for another mode.
    game(plan).syncMode = SyncMode::fSync;
    EXPECT_TRUE(plan.executionBlocker(fake.runtime()).has_value());
}

TEST(LaunchPlan, JSONRoundTripAndRequiredKeys) {
    LaunchPlan plan = basePlan();
    plan.strategy = GameLaunchStrategy::directWithSteam;
    plan.dependencies = {CompatibilityDependency{"vcredist2022", "14.40", true, std::nullopt}};
    // Makes the effective scheme differ from the recommended one, so mixing up the two when
    // writing or reading fails the comparison below.
    plan.effectiveScheme.graphicsStack = S::dxvk;
    const json written = plan;
    // The count matches the list of keys below, so a new key in the plan has to be added in both
    // places.
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(written["strategy"], "direct-with-steam");
    EXPECT_EQ(written["effectiveScheme"]["graphics_stack"], "dxvk"); // schemes keep their snake_case keys
    // The plan and its roles use camelCase keys, so one document holds both styles.
    EXPECT_EQ(written["roles"][1]["graphicsStack"], "dxmt");
    EXPECT_EQ(written.get<LaunchPlan>(), plan);

    // Unlike a scheme, which can be read from {}, a plan has no defaults for its top-level keys.
    // Even an empty list must be present.
    for (const char* key : {"steamAppID", "title", "strategy", "recommendedScheme", "effectiveScheme", "dependencies",
                            "roles"}) {
        // Erasing from a copy leaves exactly one key missing in each pass, so the failure belongs
        // to the key that is printed.
        json missing = written;
        missing.erase(key);
        EXPECT_THROW(missing.get<LaunchPlan>(), DecodingError) << key;
    }
    json unknownStrategy = written;
    // "direct" is only the beginning of the valid "direct-with-steam"; strategy names have to
    // match in full.
    unknownStrategy["strategy"] = "direct";
    EXPECT_THROW(unknownStrategy.get<LaunchPlan>(), DecodingError);
}

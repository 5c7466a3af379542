/*
 * Tests how a game's profile and a user's override become a launch plan. The path runs from the
 * profile's typed scheme, or one derived from its backend and executable, through the override to
 * a plan with role entries for the Steam client, the game and helpers. Refused input must give an
 * error whose sentence is compared word for word, so rewording a message breaks a test. Other
 * tests call the intermediate steps recommendedScheme and applying directly, then check which of
 * profile, rule and user wins in the finished plan.
 */
#include "Compatibility/CompatibilityResolver.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace kw;
using S = GraphicsStack;
using R = RuntimePreference;
using A = GraphicsAPI;
using Override = CompatibilityUserOverride;
using Rule = ExecutableRule;

namespace {

// A profile that resolves as it stands, so a test can break one thing and know what caused the
// refusal. It sets no typed scheme, so the stack comes from graphicsBackend. "-silent" and SHARED
// can be traced into the role plans later.
CompatProfile baseProfile() {
    CompatProfile profile;
    profile.steamAppID = 10;
    profile.title = "Halo";
    profile.status = CompatProfile::Status::gold;
    profile.graphicsBackend = "dxmt";
    profile.steamClientArgs = {"-silent"};
    profile.environment = {{"SHARED", "profile"}};
    return profile;
}

CompatibilityDependency pinnedDependency(std::string id, std::optional<std::string> sha256 = std::nullopt) {
    return CompatibilityDependency{std::move(id), std::nullopt, true, std::move(sha256)};
}

// A profile with a typed scheme holding these rules and dependencies.
CompatProfile withScheme(std::vector<ExecutableRule> rules, std::vector<CompatibilityDependency> dependencies = {}) {
    auto profile = baseProfile();
    CompatibilityScheme scheme;
    scheme.executableRules = std::move(rules);
    scheme.dependencies = std::move(dependencies);
    profile.compatibilityScheme = scheme;
    return profile;
}

// Gives the refusal as text, or a text that matches no expected sentence if nothing was refused.
// Other exception types are not caught, so they fail the test instead of passing as a refusal.
std::string resolveError(const CompatProfile& profile, const Override& userOverride) {
    try {
        CompatibilityResolver::resolve(profile, userOverride);
    } catch (const CompatibilityResolverError& error) {
        return error.description();
    }
    return "(resolved)";
}

// Builds an override from "field = value" assignments (designated initialisers would warn about
// the fields left out).
template <class F> Override make(F assign) {
    Override o;
    assign(o);
    return o;
}
// Variadic, so commas inside an assignment do not split it into several macro arguments. The
// lambda captures nothing, so a test's local variables cannot be used in it.
#define OVERRIDE(...) make([](Override& o) { __VA_ARGS__; })

// Sixteen digits four times over give the 64 of a SHA-256 checksum; dropping the first leaves 63,
// which must be refused.
const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

TEST(CompatibilityResolver, RefusalsNameTheFirstProblem) {
    struct Case {
        const char* name;
        std::function<CompatProfile()> profile;
        Override userOverride;
        std::string sentence;
    };
    auto direct = [](std::optional<std::string> exe) {
        auto p = baseProfile();
        p.launchStrategy = "direct";
        p.directExe = std::move(exe);
        return p;
    };
    const std::vector<Case> cases = {
        {"unknown backend without a scheme",
         [] {
             auto p = baseProfile();
             p.graphicsBackend = "dx11";
             return p;
         },
         {}, "Unknown graphics backend 'dx11'. Refusing to select a different renderer silently."},
        {"strategy written as the plan's id",
         [] {
             // The resolved strategy is called directWithSteam, but the profile must say "direct"
             // to get it.
             auto p = baseProfile();
             p.launchStrategy = "direct-with-steam";
             return p;
         },
         {}, "Unknown launch strategy 'direct-with-steam'."},
        {"strategy in capitals",
         [] {
             auto p = baseProfile();
             p.launchStrategy = "Steam";
             return p;
         },
         {}, "Unknown launch strategy 'Steam'."},
        {"direct start without an executable", [=] { return direct(std::nullopt); }, {},
         "Direct launch requires an official game executable path."},
        {"direct start with only slashes and blanks", [=] { return direct(" /\\ "); }, {},
         "Direct launch requires an official game executable path."},
        {"direct executable climbing out", [=] { return direct("bin/../../game.exe"); }, {},
         "Direct executable 'bin/../../game.exe' is not a safe path relative to the game's install directory."},
        {"unsafe direct executable on applaunch too",
         [] {
             // No strategy is set here, so nothing asks for a direct start, yet the path is still
             // checked.
             auto p = baseProfile();
             p.directExe = "C:\\game.exe";
             return p;
         },
         {}, "Direct executable 'C:\\game.exe' is not a safe path relative to the game's install directory."},
        {"unsafe rule executable", [] { return withScheme({Rule::routing("/abs/h.exe", LaunchRole::helper)}); }, {},
         "Invalid executable compatibility rule '/abs/h.exe'."},
        {"duplicate rule ignoring case and slashes",
         [] { return withScheme({Rule::routing("Bin\\Game.exe", LaunchRole::game), Rule::routing("BIN/game.EXE ", LaunchRole::game)}); },
         {}, "Duplicate executable compatibility rule 'BIN/game.EXE '."},
        {"duplicate rule ignoring Unicode white space",
         [] {
             // The second name has U+00A0 in front and U+2029 behind. Both are trimmed for the
             // comparison, while the message quotes the name as written.
             return withScheme(
                 {Rule::routing("game.exe", LaunchRole::game), Rule::routing("\u00A0game.exe\u2029", LaunchRole::game)});
         },
         {}, "Duplicate executable compatibility rule '\u00A0game.exe\u2029'."},
        {"blank dependency", [] { return withScheme({}, {pinnedDependency(" \n")}); }, {},
         "Invalid compatibility dependency ' \n'."},
        {"duplicate dependency", [] { return withScheme({}, {pinnedDependency("VCRedist2022"), pinnedDependency(" vcredist2022 ")}); },
         {}, "Duplicate compatibility dependency ' vcredist2022 '."},
        {"checksum with a prefix", [] { return withScheme({}, {pinnedDependency("vc", "sha256:" + hex64)}); }, {},
         "Dependency 'vc' has invalid SHA-256 checksum 'sha256:" + hex64 + "'."},
        {"checksum one digit short", [] { return withScheme({}, {pinnedDependency("vc", hex64.substr(1))}); }, {},
         "Dependency 'vc' has invalid SHA-256 checksum '" + hex64.substr(1) + "'."},
        {"two game rules", [] { return withScheme({Rule::routing("a.exe", LaunchRole::game), Rule::routing("b.exe", LaunchRole::game)}); },
         {},
         "More than one game rule was declared. The current executor requires one unambiguous primary role."},
        {"two client rules",
         [] {
             // Two game rules are present as well, and alone they would be refused. The sentence
             // about the client shows that clients are counted first.
             return withScheme({Rule::routing("a.exe", LaunchRole::game), Rule::routing("b.exe", LaunchRole::game),
                                Rule::routing("s.exe", LaunchRole::steamClient), Rule::routing("t.exe", LaunchRole::steamClient)});
         },
         {},
         "More than one steam-client rule was declared. The current executor requires one unambiguous primary role."},
        {"anti-cheat level named when the vendor is blank",
         [=] {
             // A blank vendor counts as absent, so the message falls back to the level, trimmed
             // and in lower case: " Kernel " becomes "kernel".
             auto p = direct("game.exe");
             p.antiCheat = CompatProfile::AntiCheat{"   ", " Kernel ", std::nullopt, std::nullopt};
             return p;
         },
         {},
         "Direct launch is disabled for titles using kernel anti-cheat. Use the authenticated Steam launch path or the "
         "curated streaming fallback."},
        {"anti-cheat vendor trimmed",
         [=] {
             // A named vendor is preferred over the level and keeps its capitals. The level "user"
             // rules out a direct start just as "kernel" does.
             auto p = direct("game.exe");
             p.antiCheat = CompatProfile::AntiCheat{" EasyAntiCheat ", "user", std::nullopt, std::nullopt};
             return p;
         },
         {},
         "Direct launch is disabled for titles using EasyAntiCheat anti-cheat. Use the authenticated Steam launch path "
         "or the curated streaming fallback."},
        {"game rule for another executable",
         [=] {
             // On a direct start directExe and the game rule both name the game, so they must
             // agree. The scheme is created first because the next statement reaches into the
             // optional.
             auto p = direct("bin/game.exe");
             p.compatibilityScheme = CompatibilityScheme();
             p.compatibilityScheme->executableRules = {Rule::routing("bin/other.exe", LaunchRole::game)};
             return p;
         },
         {}, "The game rule 'bin/other.exe' does not match the direct executable 'bin/game.exe'."},
        {"API outside the mapped arguments",
         [] {
             // Once a profile maps arguments by API, an API without an entry is refused. Here
             // d3d11 is mapped and the override asks for d3d12.
             auto p = baseProfile();
             p.graphicsAPILaunchArgs = std::map<std::string, std::vector<std::string>>{{"d3d11", {"-dx11"}}};
             return p;
         },
         OVERRIDE(o.graphicsAPI = A::direct3D12; o.graphicsStack = S::d3dMetalUser),
         "Halo has no verified launch configuration for d3d12. Choose one of this profile's mapped graphics APIs."},
        {"launch argument selecting another API",
         [] {
             // With no map, the launch argument itself pins the API: "-DX11" is read without
             // regard to case and conflicts with the d3d12 in the override.
             auto p = baseProfile();
             p.launchArgs = {"-high", "-DX11"};
             return p;
         },
         OVERRIDE(o.graphicsAPI = A::direct3D12; o.graphicsStack = S::vkd3d),
         "Halo has no verified launch configuration for d3d12. Choose one of this profile's mapped graphics APIs."},
        {"override API and stack that do not go together", [] { return baseProfile(); },
         OVERRIDE(o.graphicsAPI = A::direct3D11; o.graphicsStack = S::vkd3d),
         "The game role requests d3d11 through vkd3d, an incompatible API/stack pair."},
        {"client rule asking an API of the embedded browser",
         [] {
             // The rule names an API but no stack. The upstreamWineHQ runtime puts the client on
             // software-cef, which cannot go with d3d11.
             auto p = withScheme({Rule::routing("steam.exe", LaunchRole::steamClient)});
             p.compatibilityScheme->executableRules[0].graphicsAPI = A::direct3D11;
             p.compatibilityScheme->runtime = R::upstreamWineHQ;
             return p;
         },
         {}, "The steam-client role requests d3d11 through software-cef, an incompatible API/stack pair."},
        {"helper on the embedded-browser stack",
         [] {
             // No API is set, so the message says auto. Even that is refused, because a helper may
             // not use this stack, while the Steam client may.
             auto p = withScheme({Rule::routing("h.exe", LaunchRole::helper)});
             p.compatibilityScheme->executableRules[0].graphicsStack = S::softwareCEF;
             return p;
         },
         {}, "The helper role requests auto through software-cef, an incompatible API/stack pair."},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveError(c.profile(), c.userOverride), c.sentence) << c.name;
}

TEST(CompatibilityResolver, ChecksThatPass) {
    auto profile = withScheme({}, {pinnedDependency("vc", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF")});
    EXPECT_NO_THROW(CompatibilityResolver::resolve(profile, Override::none));

    // A typed scheme hides an unknown backend.
    profile.graphicsBackend = "dx11";
    EXPECT_NO_THROW(CompatibilityResolver::resolve(profile, Override::none));

    // Anti-cheat "none" passes a direct start; other levels are not judged on applaunch.
    auto direct = baseProfile();
    // The level is trimmed and compared without case, so "  None " means no anti-cheat. Otherwise
    // this direct start would be refused.
    direct.launchStrategy = "direct";
    direct.directExe = "game.exe";
    direct.antiCheat = CompatProfile::AntiCheat{std::nullopt, "  None ", std::nullopt, std::nullopt};
    EXPECT_EQ(CompatibilityResolver::resolve(direct, Override::none).strategy, GameLaunchStrategy::directWithSteam);
    direct.antiCheat->level = "kernel";
    direct.launchStrategy = "steam";
    EXPECT_EQ(CompatibilityResolver::resolve(direct, Override::none).strategy, GameLaunchStrategy::steamAppLaunch);

    // Arguments that select the game's own API, in any case and with blanks, pass.
    auto args = baseProfile();
    // Two dashes, capitals and a trailing blank do not matter: "--D3D12 " still selects d3d12, as
    // the override does. "-windowed" selects no API and does not get in the way.
    args.launchArgs = {"--D3D12 ", "-windowed"};
    EXPECT_NO_THROW(
        CompatibilityResolver::resolve(args, OVERRIDE(o.graphicsAPI = A::direct3D12; o.graphicsStack = S::vkd3d)));

    // One client rule and one game rule for the same executable are allowed.
    EXPECT_NO_THROW(CompatibilityResolver::resolve(
        withScheme({Rule::routing("x.exe", LaunchRole::steamClient), Rule::routing("x.exe", LaunchRole::game)}), Override::none));
}

TEST(CompatibilityResolver, RecommendedScheme) {
    auto profile = baseProfile();
    // The backend decides more than the stack: "dxvk-macos" also sets the runtime to
    // upstreamWineHQ. With no executable in the profile there is no rule to derive.
    profile.graphicsBackend = "dxvk-macos";
    auto scheme = profile.recommendedScheme();
    EXPECT_EQ(scheme.graphicsStack, S::dxvkMacOS);
    EXPECT_EQ(scheme.runtime, R::upstreamWineHQ);
    EXPECT_EQ(scheme.windowsVersion, WindowsVersion::windows10);
    EXPECT_EQ(scheme.keyboardInputMode, KeyboardInputMode::currentLayout);
    EXPECT_TRUE(scheme.executableRules.empty());

    profile.directExe = "Bin\\Game.exe";
    profile.keyboardInputMode = KeyboardInputMode::usPhysical;
    scheme = profile.recommendedScheme();
    ASSERT_EQ(scheme.executableRules.size(), 1u);
    EXPECT_EQ(scheme.executableRules[0], Rule::routing("Bin\\Game.exe", LaunchRole::game));
    EXPECT_EQ(scheme.keyboardInputMode, KeyboardInputMode::usPhysical);

    // A typed scheme is used as is, apart from the profile's keyboard mode; no rule from directExe.
    CompatibilityScheme typed;
    // The profile still has its "dxvk-macos" backend and its executable. wineD3D and the empty
    // rule list show that neither leaks into a typed scheme.
    typed.graphicsStack = S::wineD3D;
    profile.compatibilityScheme = typed;
    scheme = profile.recommendedScheme();
    EXPECT_EQ(scheme.graphicsStack, S::wineD3D);
    EXPECT_TRUE(scheme.executableRules.empty());
    EXPECT_EQ(scheme.keyboardInputMode, KeyboardInputMode::usPhysical);
}

TEST(CompatibilityResolver, ApplyingAnOverride) {
    CompatibilityScheme scheme;
    scheme.graphicsAPI = A::direct3D11;
    scheme.runtime = R::userInstalledGPTK;
    scheme.executableRules = {Rule::routing("h.exe", LaunchRole::helper)};

    struct Case {
        Override userOverride;
        A api;
        R runtime;
    };
    // vkd3d alone moves the API from d3d11 to d3d12, but an API chosen by the user is kept, even
    // in a pair that resolve refuses. A new stack also replaces the userInstalledGPTK runtime:
    // upstreamWineHQ for dxvkMacOS, managed for vkd3d and d3dMetalUser. A runtime given in the
    // override wins over that, and an empty override changes neither value.
    const Case cases[] = {
        {OVERRIDE(o.graphicsStack = S::vkd3d), A::direct3D12, R::managed},
        {OVERRIDE(o.graphicsAPI = A::direct3D11; o.graphicsStack = S::vkd3d), A::direct3D11, R::managed},
        {OVERRIDE(o.graphicsStack = S::dxvk; o.runtime = R::automatic), A::direct3D11, R::automatic},
        {OVERRIDE(o.graphicsStack = S::dxvkMacOS), A::direct3D11, R::upstreamWineHQ},
        {OVERRIDE(o.graphicsStack = S::d3dMetalUser), A::direct3D11, R::managed},
        {Override{}, A::direct3D11, R::userInstalledGPTK},
    };
    for (const auto& c : cases) {
        const auto effective = CompatibilityResolver::applying(c.userOverride, scheme);
        EXPECT_EQ(effective.graphicsAPI, c.api);
        EXPECT_EQ(effective.runtime, c.runtime);
    }
    // Whether a runtime survives depends on the new stack: crossOverDerived is kept for dxvk but
    // gives way to managed for d3dMetalUser.
    scheme.runtime = R::crossOverDerived;
    EXPECT_EQ(CompatibilityResolver::applying(OVERRIDE(o.graphicsStack = S::d3dMetalUser), scheme).runtime, R::managed);
    EXPECT_EQ(CompatibilityResolver::applying(OVERRIDE(o.graphicsStack = S::dxvk), scheme).runtime, R::crossOverDerived);

    // An empty list is not the same as an unset one: it replaces the scheme's rules, here removing
    // the helper, while an unset list leaves them.
    EXPECT_TRUE(CompatibilityResolver::applying(OVERRIDE(o.executableRules = std::vector<ExecutableRule>{}), scheme)
                    .executableRules.empty());
    EXPECT_EQ(CompatibilityResolver::applying(OVERRIDE(o.metalHUD = true), scheme).executableRules.size(), 1u);
    EXPECT_TRUE(CompatibilityResolver::applying(OVERRIDE(o.metalHUD = true), scheme).metalHUD);
}

TEST(CompatibilityResolver, StrategyFollowsTheEffectiveStack) {
    auto profile = baseProfile();
    profile.directExe = "game.exe";
    // No strategy is named, so the stack decides: d3dmetal-user with an executable gives a direct
    // start, and overriding it to dxvk gives steamAppLaunch. The strategy must therefore be chosen
    // after the override is applied. A named strategy, as set last, takes precedence.
    profile.graphicsBackend = "d3dmetal-user";
    EXPECT_EQ(CompatibilityResolver::resolve(profile, Override::none).strategy, GameLaunchStrategy::directWithSteam);
    EXPECT_EQ(CompatibilityResolver::resolve(profile, OVERRIDE(o.graphicsStack = S::dxvk)).strategy,
              GameLaunchStrategy::steamAppLaunch);
    profile.launchStrategy = "steam-applaunch";
    EXPECT_EQ(CompatibilityResolver::resolve(profile, Override::none).strategy, GameLaunchStrategy::steamAppLaunch);
}

TEST(CompatibilityResolver, BuildsOneRolePlanPerProcess) {
    // The helper rule stands before the game rule, yet the plan lists client, game, helper. The
    // checks below index into that order.
    auto profile = withScheme({Rule::routing("tools/h.exe", LaunchRole::helper), Rule::routing("bin/game.exe", LaunchRole::game)},
                              {pinnedDependency("vcredist2022")});
    profile.launchArgs = {"-high"};
    auto& helperRule = profile.compatibilityScheme->executableRules[0];
    helperRule.environment = {{"SHARED", "helper"}};
    helperRule.graphicsStack = S::dxvk;
    helperRule.dllOverrides = {{"dxgi", DLLOverrideMode::native}};

    const auto plan = CompatibilityResolver::resolve(profile, Override::none);
    EXPECT_EQ(plan.steamAppID, 10);
    EXPECT_EQ(plan.title, "Halo");
    EXPECT_EQ(plan.dependencies, std::vector<CompatibilityDependency>{pinnedDependency("vcredist2022")});
    ASSERT_EQ(plan.roles.size(), 3u);

    // No rule describes the client, but it gets a plan anyway, without an executable. Its
    // arguments come from steamClientArgs and leave out the game's "-high".
    const auto& client = plan.roles[0];
    EXPECT_EQ(client.role, LaunchRole::steamClient);
    EXPECT_FALSE(client.executable.has_value());
    EXPECT_EQ(client.graphicsStack, S::dxmt);
    EXPECT_EQ(client.arguments, std::vector<std::string>{"-silent"});
    EXPECT_EQ(client.environment.at("SHARED"), "profile");

    const auto& game = plan.roles[1];
    EXPECT_EQ(game.executable, "bin/game.exe");
    EXPECT_EQ(game.arguments, std::vector<std::string>{"-high"});
    EXPECT_EQ(game.environment.at("SHARED"), "profile");

    // A helper rule with no arguments of its own takes the profile's launchArgs. Its environment
    // is laid over the profile's, so SHARED becomes "helper" here while the game keeps "profile".
    const auto& helper = plan.roles[2];
    EXPECT_EQ(helper.role, LaunchRole::helper);
    EXPECT_EQ(helper.graphicsStack, S::dxvk);
    EXPECT_EQ(helper.runtime, R::managed);
    EXPECT_EQ(helper.arguments, std::vector<std::string>{"-high"});
    EXPECT_EQ(helper.environment.at("SHARED"), "helper");
    EXPECT_EQ(helper.dllOverrides.size(), 1u);

    EXPECT_EQ(CompatibilityResolver::resolve(profile, Override::none), plan); // deterministic
}

TEST(CompatibilityResolver, SteamClientFollowsTheGamesRuntimeFamily) {
    struct Case {
        const char* backend;
        Override userOverride;
        S clientStack;
        R clientRuntime;
    };
    // The client does not simply copy the game's stack: a dxvk game gets a dxmt client. It does
    // share the game's runtime, and under upstreamWineHQ it moves to softwareCEF, even for a dxmt
    // game.
    const Case cases[] = {
        {"dxvk", {}, S::dxmt, R::managed},
        {"wined3d", {}, S::wineD3D, R::managed},
        {"dxvk-macos", {}, S::softwareCEF, R::upstreamWineHQ},
        {"dxmt", OVERRIDE(o.runtime = R::upstreamWineHQ), S::softwareCEF, R::upstreamWineHQ},
        {"dxmt", OVERRIDE(o.runtime = R::automatic), S::dxmt, R::automatic},
    };
    for (const auto& c : cases) {
        auto profile = baseProfile();
        profile.graphicsBackend = c.backend;
        // auto copies the role plan, which is needed because the plan returned by resolve is a
        // temporary and is gone after this statement.
        const auto client = *CompatibilityResolver::resolve(profile, c.userOverride).rolePlan(LaunchRole::steamClient);
        EXPECT_EQ(client.graphicsStack, c.clientStack) << c.backend;
        EXPECT_EQ(client.runtime, c.clientRuntime) << c.backend;
    }

    // The embedded browser client gets "-noservice" once.
    auto profile = baseProfile();
    profile.graphicsBackend = "dxvk-macos";
    EXPECT_EQ(CompatibilityResolver::resolve(profile, Override::none).roles[0].arguments,
              (std::vector<std::string>{"-silent", "-noservice"}));
    auto withRule = withScheme({Rule::routing("steam.exe", LaunchRole::steamClient)});
    withRule.compatibilityScheme->graphicsStack = S::dxvkMacOS;
    withRule.compatibilityScheme->runtime = R::upstreamWineHQ;
    // Arguments in a rule replace the profile's, so "-silent" disappears. As "-noservice" is
    // already there, it is not added again.
    withRule.compatibilityScheme->executableRules[0].arguments = std::vector<std::string>{"-noservice"};
    EXPECT_EQ(CompatibilityResolver::resolve(withRule, Override::none).roles[0].arguments,
              std::vector<std::string>{"-noservice"});
}

TEST(CompatibilityResolver, UserChoicesOutrankTheGameRule) {
    auto profile = withScheme({Rule::routing("game.exe", LaunchRole::game)});
    auto& gameRule = profile.compatibilityScheme->executableRules[0];
    gameRule.graphicsStack = S::dxvk;
    gameRule.syncMode = SyncMode::eSync;

    struct Case {
        std::optional<A> ruleAPI;
        A expectedAPI;
    };
    // The user's vkd3d does not go with d3d11, so that API in the rule becomes d3d12 instead of
    // causing a refusal. d3d12 already fits, and with no API in the rule the value stays
    // automatic.
    const Case cases[] = {{std::nullopt, A::automatic}, {A::direct3D12, A::direct3D12}, {A::direct3D11, A::direct3D12}};
    for (const auto& c : cases) {
        gameRule.graphicsAPI = c.ruleAPI;
        const auto plan =
            CompatibilityResolver::resolve(profile, OVERRIDE(o.graphicsStack = S::vkd3d; o.syncMode = SyncMode::mSync));
        const auto game = *plan.rolePlan(LaunchRole::game);
        EXPECT_EQ(game.graphicsStack, S::vkd3d);
        EXPECT_EQ(game.graphicsAPI, c.expectedAPI);
        EXPECT_EQ(game.syncMode, SyncMode::mSync);
        EXPECT_EQ(game.runtime, R::managed);
    }
    // Without an override the rule's stack applies, with its own default runtime.
    gameRule.graphicsAPI.reset();
    gameRule.graphicsStack = S::dxvkMacOS;
    const auto plan = CompatibilityResolver::resolve(profile, Override::none);
    EXPECT_EQ(plan.rolePlan(LaunchRole::game)->runtime, R::upstreamWineHQ);
    EXPECT_EQ(plan.rolePlan(LaunchRole::game)->syncMode, SyncMode::eSync);
}

/*
 * Tests how a launch plan becomes a sorted list of per-executable DLL override routes, and how
 * that list is checked and used afterwards. The helpers build role plans and launch plans; derive
 * reduces the role executables to lower-case basenames, merges them with eight fixed routes and
 * stamps a fingerprint. validate then accepts or refuses such a plan, and loaderRouteExecutables
 * picks names from the launch plan and the derived routes together. Because the fingerprint covers
 * the routes, an edited plan must be fingerprinted again before a later check can be reached. The
 * last test covers the cleaning of override variables in a session environment, which needs no
 * plan.
 */
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include "Foundation/SHA256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace kw;
namespace router = kw::GraphicsExecutableRouter;
using Mode = DLLOverrideMode;

namespace {

// The stack given here belongs to one role and may differ from the selected game stack passed to
// derive, which is how the tests give a client or launcher a policy of its own.
LaunchRolePlan routerRole(LaunchRole kind, std::optional<std::string> executable, GraphicsStack stack,
                    std::map<std::string, Mode> overrides = {}) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.executable = std::move(executable);
    plan.graphicsStack = stack;
    plan.dllOverrides = std::move(overrides);
    return plan;
}

// Role order is kept as given, and it matters: derive can accept two roles in one order and refuse
// them in the other. The default app ID enters the fingerprint, so a test that recomputes one by
// hand must pass the same number.
LaunchPlan launch(std::vector<LaunchRolePlan> roles, std::int64_t appID = 1245620) {
    LaunchPlan plan;
    plan.steamAppID = appID;
    plan.title = "Test Title";
    plan.roles = std::move(roles);
    return plan;
}

// Turns a refusal into text so that tables can compare it with ==. Another exception type is not
// caught here and fails the test, and "(no error)" marks a call that returned normally.
std::string describe(const std::function<void()>& call) {
    try {
        call();
    } catch (const GraphicsExecutableRouterError& error) {
        return error.description();
    }
    return "(no error)";
}

const router::Policy& builtin() { return router::builtinPolicy(); }

// The match is exact, so callers pass the lower-case basename. The pointer refers into
// plan.routes: it is valid only while that plan lives unchanged, and is null when no route
// matches.
const GraphicsExecutableRoute* find(const GraphicsExecutableRoutingPlan& plan, const std::string& exe) {
    for (const auto& route : plan.routes)
        if (route.executable == exe) return &route;
    return nullptr;
}

// A plan whose fingerprint is recomputed after an edit, so only the edited rule breaks.
GraphicsExecutableRoutingPlan refingerprinted(GraphicsExecutableRoutingPlan plan) {
    // The schema version is not among the arguments, so a changed version cannot be covered up or
    // revealed by a new fingerprint. The plan is taken by value, which leaves the caller's copy
    // untouched.
    plan.fingerprint = router::planFingerprint(plan.steamAppID, plan.selectedGameStack, plan.routes, plan.clientExecutable);
    return plan;
}

} // namespace

TEST(GraphicsExecutableRouterDerivation, GameOnDXVKGetsItsFamilyAndTheEightFixedRoutesStayBuiltin) {
    const auto plan = router::derive(launch({routerRole(LaunchRole::game, "Binaries\\Win64\\Game.exe", GraphicsStack::dxvk)}),
                                     GraphicsStack::dxvk);
    // Eight fixed routes plus the game make nine. The assertion stops the test early, before
    // find's result is dereferenced.
    ASSERT_EQ(plan.routes.size(), 9u);
    std::vector<std::string> names;
    for (const auto& route : plan.routes) names.push_back(route.executable);
    EXPECT_EQ(names, (std::vector<std::string>{"game.exe", "gameoverlayui.exe", "launcher.exe", "launcherpatcher.exe",
                                               "playrdr2.exe", "socialclubhelper.exe", "steam.exe", "steamservice.exe",
                                               "steamwebhelper.exe"}));
    const auto* game = find(plan, "game.exe");
    // The folder part Binaries\Win64 is gone and Game.exe has become game.exe, while the role
    // stays the game's alone.
    EXPECT_EQ(game->roles, std::vector<LaunchRole>{LaunchRole::game});
    // The dxvk policy makes d3d8 to d3d11 and dxgi prefer native modules, but keeps both d3d12
    // modules builtin. Map equality also refuses an extra module, so this is the complete policy.
    EXPECT_EQ(game->dllOverrides, (router::Policy{{"d3d8", Mode::nativeThenBuiltin}, {"d3d9", Mode::nativeThenBuiltin},
                                                  {"d3d10core", Mode::nativeThenBuiltin}, {"d3d11", Mode::nativeThenBuiltin},
                                                  {"d3d12", Mode::builtin}, {"d3d12core", Mode::builtin},
                                                  {"dxgi", Mode::nativeThenBuiltin}}));
    // Choosing dxvk for the game must not leak into the other eight images: they keep the builtin
    // policy, and steam.exe alone has the steamClient role instead of helper.
    for (const auto& route : plan.routes) {
        if (route.executable == "game.exe") continue;
        EXPECT_EQ(route.dllOverrides, builtin()) << route.executable;
        EXPECT_EQ(route.roles, std::vector<LaunchRole>{route.executable == "steam.exe" ? LaunchRole::steamClient
                                                                                        : LaunchRole::helper})
            << route.executable;
    }
    EXPECT_NO_THROW(router::validate(plan));
    // JSON round trip keeps every field; the absent client stays absent.
    const nlohmann::json json = plan;
    // An absent client leaves out the key altogether and does not write null, and reading the JSON
    // back must restore the empty optional for the plans to be equal.
    EXPECT_FALSE(json.contains("clientExecutable"));
    EXPECT_EQ(json.get<GraphicsExecutableRoutingPlan>(), plan);
}

TEST(GraphicsExecutableRouterDerivation, FingerprintLineMatchesTheDocumentedForm) {
    GraphicsExecutableRoute route{"game.exe", {LaunchRole::game}, router::gamePolicy(GraphicsStack::dxmt)};
    // schema, app, stack, then the one route line.
    const std::string expected = "schema=1\napp=7\nstack=dxmt\nroute=game.exe|game|d3d10core=native,builtin;"
                                 "d3d11=native,builtin;d3d12=builtin;d3d12core=builtin;d3d8=builtin;d3d9=builtin;"
                                 "dxgi=native,builtin";
    // Modules appear in string order, so d3d10core and d3d12 come before d3d8 because '1' sorts
    // before '8'. With no client given there is no client line, and the text ends without a line
    // break.
    EXPECT_EQ(router::planFingerprint(7, GraphicsStack::dxmt, {route}, std::nullopt), kw::sha256::hex(expected));
}

TEST(GraphicsExecutableRouterDerivation, Refusals) {
    const auto S = GraphicsStack::dxvk;
    // Each row carries its own selected stack and optional explicit client, where {} means none.
    // The expected text is compared in full, so it also fixes which rule fires and which spelling
    // of a name is reported.
    struct Case {
        const char* name;
        LaunchPlan plan;
        GraphicsStack stack;
        std::optional<std::string> client;
        // For the twice-spelled module, the map visits "D3D11" before "d3d11.dll" because capitals
        // sort first. The first normalises to d3d11, the second then collides with it, and so the
        // message names d3d11.dll.
        std::string expected;
    } cases[] = {
        {"game without executable on dxvk", launch({routerRole(LaunchRole::game, std::nullopt, S)}), S, {},
         "The dxvk game route needs an exact executable basename before native DLLs can be enabled."},
        {"game without executable on vkd3d", launch({routerRole(LaunchRole::game, std::nullopt, GraphicsStack::vkd3d)}),
         GraphicsStack::vkd3d, {},
         "The vkd3d game route needs an exact executable basename before native DLLs can be enabled."},
        {"empty executable", launch({routerRole(LaunchRole::helper, "", S)}), S, {},
         "The helper executable '' has no safe Wine AppDefaults basename."},
        {"absolute Windows path", launch({routerRole(LaunchRole::game, "C:\\Games\\game.exe", S)}), S, {},
         "The game executable 'C:\\Games\\game.exe' has no safe Wine AppDefaults basename."},
        {"leading slash", launch({routerRole(LaunchRole::game, "/game.exe", S)}), S, {},
         "The game executable '/game.exe' has no safe Wine AppDefaults basename."},
        {"parent folder", launch({routerRole(LaunchRole::game, "../game.exe", S)}), S, {},
         "The game executable '../game.exe' has no safe Wine AppDefaults basename."},
        {"not an exe", launch({routerRole(LaunchRole::game, "game.bat", S)}), S, {},
         "The game executable 'game.bat' has no safe Wine AppDefaults basename."},
        {"no stem", launch({routerRole(LaunchRole::game, ".exe", S)}), S, {},
         "The game executable '.exe' has no safe Wine AppDefaults basename."},
        {"wildcard", launch({routerRole(LaunchRole::game, "ga*me.exe", S)}), S, {},
         "The game executable 'ga*me.exe' has no safe Wine AppDefaults basename."},
        {"client naming a Steam helper", launch({routerRole(LaunchRole::launcher, "steamwebhelper.exe", S)}), S,
         "steamwebhelper.exe", "The per-executable graphics plan is invalid: invalid explicit client route"},
        {"client no role names", launch({routerRole(LaunchRole::game, "game.exe", S)}), S, "steam.exe",
         "The per-executable graphics plan is invalid: invalid explicit client route"},
        {"override on a Steam image",
         launch({routerRole(LaunchRole::helper, "steamwebhelper.exe", S, {{"d3d11", Mode::native}})}), S, {},
         "The per-executable graphics plan is invalid: per-executable DLL overrides cannot modify protected Steam "
         "image steamwebhelper.exe"},
        {"auxiliary module not disabled",
         launch({routerRole(LaunchRole::game, "game.exe", S, {{"gameoverlayrenderer", Mode::builtin}})}), S, {},
         "The per-executable graphics plan is invalid: game.exe declares mode 'builtin' for gameoverlayrenderer; "
         "auxiliary native modules support only 'disabled'"},
        {"duplicate module spelled twice",
         launch({routerRole(LaunchRole::game, "game.exe", S, {{"D3D11", Mode::native}, {"d3d11.dll", Mode::builtin}})}), S, {},
         "The per-executable graphics plan is invalid: game.exe declares an unknown or duplicate managed DLL override: "
         "d3d11.dll"},
        {"unknown module", launch({routerRole(LaunchRole::game, "game.exe", S, {{"xinput1_3", Mode::native}})}), S, {},
         "The per-executable graphics plan is invalid: game.exe declares an unknown or duplicate managed DLL override: "
         "xinput1_3"},
        {"two launchers with different policies",
         launch({routerRole(LaunchRole::launcher, "Launcher.exe", GraphicsStack::dxvk),
                 routerRole(LaunchRole::launcher, "bin/launcher.exe", GraphicsStack::wineD3D)}),
         S, {}, "More than one incompatible graphics route resolves to launcher.exe."},
        {"game and launcher on one file",
         launch({routerRole(LaunchRole::launcher, "game.exe", GraphicsStack::wineD3D),
                 routerRole(LaunchRole::game, "Game.exe", GraphicsStack::wineD3D)}),
         GraphicsStack::wineD3D, {}, "More than one incompatible graphics route resolves to game.exe."},
        {"client order matters: dxvk launcher then dxmt client",
         launch({routerRole(LaunchRole::launcher, "steam.exe", GraphicsStack::dxvk),
                 routerRole(LaunchRole::steamClient, "Steam.exe", GraphicsStack::dxmt)}),
         S, "steam.exe", "More than one incompatible graphics route resolves to steam.exe."},
    };
    // Two rows differ from plain policy conflicts. A game and a launcher on game.exe are refused
    // even though both use wineD3D, and the dxvk launcher followed by the dxmt client is refused
    // only in that order.
    for (const auto& c : cases)
        EXPECT_EQ(describe([&] { router::derive(c.plan, c.stack, c.client); }), c.expected) << c.name;
}

// Without an executable name these three stacks still yield the eight fixed routes, whereas dxvk
// and vkd3d refuse the same plan because their native modules need a named image.
TEST(GraphicsExecutableRouterDerivation, MergesAndClientRoutes) {
    // A game role without executable on a non-native stack adds nothing.
    for (auto stack : {GraphicsStack::dxmt, GraphicsStack::dxvkMacOS, GraphicsStack::wineD3D})
        EXPECT_EQ(router::derive(launch({routerRole(LaunchRole::game, std::nullopt, stack)}), stack).routes.size(), 8u);

    // The explicit client steam.exe takes its role plan's stack and keeps its single role.
    auto plan = router::derive(launch({routerRole(LaunchRole::steamClient, "Steam\\Steam.exe", GraphicsStack::dxmt),
                                       routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxvk)}),
                               GraphicsStack::dxvk, "Steam.exe");
    // The client name is normalised like the role executables, so "Steam.exe" matches the role
    // given as Steam\Steam.exe.
    EXPECT_EQ(plan.clientExecutable, "steam.exe");
    // The client follows the dxmt stack of its own role, not the dxvk stack selected for the game.
    EXPECT_EQ(find(plan, "steam.exe")->dllOverrides, router::gamePolicy(GraphicsStack::dxmt));
    EXPECT_EQ(find(plan, "steam.exe")->roles, std::vector<LaunchRole>{LaunchRole::steamClient});
    EXPECT_NO_THROW(router::validate(plan));

    // The opposite order of the refused case above: one route with the later dxvk policy.
    plan = router::derive(launch({routerRole(LaunchRole::steamClient, "steam.exe", GraphicsStack::dxmt),
                                  routerRole(LaunchRole::launcher, "steam.exe", GraphicsStack::dxvk)}),
                          GraphicsStack::wineD3D, "steam.exe");
    EXPECT_EQ(find(plan, "steam.exe")->dllOverrides, router::gamePolicy(GraphicsStack::dxvk));
    // Roles are stored sorted and not in the order of arrival: steamClient came first in the
    // launch plan but stands after launcher.
    EXPECT_EQ(find(plan, "steam.exe")->roles, (std::vector<LaunchRole>{LaunchRole::launcher, LaunchRole::steamClient}));

    // A helper naming a Steam image only adds its role; equal launcher policies share a route.
    plan = router::derive(launch({routerRole(LaunchRole::helper, "steamwebhelper.exe", GraphicsStack::dxvk),
                                  routerRole(LaunchRole::launcher, "Launcher.exe", GraphicsStack::wineD3D),
                                  routerRole(LaunchRole::helper, "x/launcher.exe", GraphicsStack::wineD3D),
                                  routerRole(LaunchRole::game, "game.exe", GraphicsStack::wineD3D,
                                       {{"GameOverlayRenderer64.dll", Mode::disabled}})}),
                          GraphicsStack::wineD3D);
    // The helper role asked for dxvk, yet the Steam image keeps the builtin policy because it is
    // not the explicit client.
    EXPECT_EQ(find(plan, "steamwebhelper.exe")->dllOverrides, builtin());
    // x/launcher.exe and Launcher.exe both reduce to launcher.exe, which is also a fixed route
    // with the helper role. The repeated helper role is stored once.
    EXPECT_EQ(find(plan, "launcher.exe")->roles, (std::vector<LaunchRole>{LaunchRole::helper, LaunchRole::launcher}));
    // The key was declared as GameOverlayRenderer64.dll, so it has been lower-cased and has lost
    // its .dll suffix. Disabled is the one mode allowed for this module.
    EXPECT_EQ(find(plan, "game.exe")->dllOverrides.at("gameoverlayrenderer64"), Mode::disabled);
    EXPECT_NO_THROW(router::validate(plan));

    // The fingerprint follows the client, a role and a single mode.
    const auto base = router::derive(launch({routerRole(LaunchRole::launcher, "steam.exe", GraphicsStack::wineD3D),
                                             routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxvk)}),
                                     GraphicsStack::dxvk);
    const auto withClient = router::derive(launch({routerRole(LaunchRole::launcher, "steam.exe", GraphicsStack::wineD3D),
                                                   routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxvk)}),
                                           GraphicsStack::dxvk, "steam.exe");
    // Both launch plans are identical; only the explicit client passed to derive differs.
    EXPECT_NE(base.fingerprint, withClient.fingerprint);
    auto oneMode = base;
    // Index 0 is game.exe, since '.' sorts before the 'o' of gameoverlayui.exe. Its dxvk policy
    // has d3d9 as native then builtin, so this assignment is a real change.
    oneMode.routes[0].dllOverrides["d3d9"] = Mode::builtin;
    EXPECT_NE(router::planFingerprint(1245620, GraphicsStack::dxvk, oneMode.routes, std::nullopt), base.fingerprint);
}

// The eight checks in order, each broken alone by a plan that passes all the others.
TEST(GraphicsExecutableRouterValidation, EachCheckAloneRefusesItsPlan) {
    // Index positions in this plan are game.exe 0, launcher.exe 2, steam.exe 6 and
    // steamwebhelper.exe 8. Having both a dxvk game and an explicit client lets one base plan
    // reach the client check as well as the game route check.
    const auto good = router::derive(launch({routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxvk),
                                             routerRole(LaunchRole::launcher, "steam.exe", GraphicsStack::wineD3D)}),
                                     GraphicsStack::dxvk, "steam.exe");
    ASSERT_NO_THROW(router::validate(good));
    // Works on a fresh copy of good, so edits do not add up between cases. The new fingerprint is
    // the default because check 2 would otherwise hide every later one; only the schema and
    // fingerprint cases turn it off.
    const auto edit = [&](const std::function<void(GraphicsExecutableRoutingPlan&)>& change, bool refingerprint = true) {
        auto plan = good;
        change(plan);
        return refingerprint ? refingerprinted(plan) : plan;
    };
    // Looks names up in good, not in the plan being edited, so an index is right only until a
    // route has been erased from the copy.
    const auto indexOf = [&](const std::string& exe) {
        for (std::size_t i = 0; i < good.routes.size(); ++i)
            if (good.routes[i].executable == exe) return i;
        // The cast is needed because all returns of a lambda without a declared type must deduce
        // the same one, here std::size_t. An unknown name would silently give index 0, which is
        // game.exe.
        return std::size_t(0);
    };
    const std::string invalid = "The per-executable graphics plan is invalid: ";
    // The leading number in each name is the position of the check. The schema case also carries a
    // bad fingerprint, which proves that the schema is examined first. The mixed-roles case lists
    // game before launcher so that it passes the sorting rule and reaches the mixing rule.
    struct Case {
        const char* check;
        GraphicsExecutableRoutingPlan plan;
        std::string expected;
    } cases[] = {
        {"1 schema", edit([](auto& p) { p.schemaVersion = 2; p.fingerprint = "bad"; }, false), invalid + "unsupported schema"},
        {"2 fingerprint", edit([&](auto& p) { p.routes[indexOf("game.exe")].dllOverrides["d3d12"] = Mode::native; }, false),
         invalid + "fingerprint mismatch"},
        {"3 order", edit([](auto& p) { std::reverse(p.routes.begin(), p.routes.end()); }),
         invalid + "routes must have unique, sorted executable basenames"},
        {"4 client", edit([&](auto& p) { p.routes[indexOf("steam.exe")].roles = {LaunchRole::helper}; }),
         invalid + "invalid explicit client route"},
        {"5.1 roles", edit([&](auto& p) { p.routes[indexOf("launcher.exe")].roles = {LaunchRole::launcher, LaunchRole::game}; }),
         invalid + "launcher.exe has missing, duplicate or unsorted roles"},
        {"5.2 policy", edit([&](auto& p) { p.routes[indexOf("launcher.exe")].dllOverrides.erase("d3d12core"); }),
         invalid + "launcher.exe has a non-canonical basename or incomplete DLL policy"},
        {"5.3 auxiliary",
         edit([&](auto& p) { p.routes[indexOf("game.exe")].dllOverrides["gameoverlayrenderer64"] = Mode::builtin; }),
         invalid + "game.exe declares an unsupported mode for auxiliary module gameoverlayrenderer64"},
        {"5.4 protected", edit([&](auto& p) { p.routes[indexOf("steamwebhelper.exe")].dllOverrides["d3d11"] = Mode::nativeThenBuiltin; }),
         invalid + "steamwebhelper.exe attempted to override a protected Steam route"},
        {"5.4 mixed roles", edit([&](auto& p) { p.routes[indexOf("launcher.exe")].roles = {LaunchRole::game, LaunchRole::launcher}; }),
         invalid + "launcher.exe mixes the game role with another process role"},
        {"6 Steam route", edit([&](auto& p) { p.routes.erase(p.routes.begin() + indexOf("steamservice.exe")); }),
         invalid + "the protected Steam/CEF route for steamservice.exe is missing"},
        {"7 bootstrap", edit([&](auto& p) { p.routes.erase(p.routes.begin() + indexOf("playrdr2.exe")); }),
         invalid + "the default or declared bootstrap route for playrdr2.exe is missing"},
        {"8 game route", edit([&](auto& p) {
             // The client must go first: without it steam.exe becomes an ordinary protected image,
             // and the earlier client check has nothing to refuse.
             p.clientExecutable.reset();
             p.routes.erase(p.routes.begin() + indexOf("game.exe"));
             // Erasing game.exe at index 0 moved the later routes down by one, so steam.exe is now
             // at 5 instead of 6. It gets the builtin policy, as a Steam image that is not the
             // client must have.
             p.routes[indexOf("steam.exe") - 1].dllOverrides = builtin();
         }),
         "The dxvk game route needs an exact executable basename before native DLLs can be enabled."},
    };
    for (const auto& c : cases) EXPECT_EQ(describe([&] { router::validate(c.plan); }), c.expected) << c.check;

    // The same shape on dxmt needs no game route, and the client's own route may carry native modules.
    auto dxmt = cases[11].plan;
    // Index 11 is the last row, the one without a game route. Adding or moving rows above means
    // adjusting that number.
    dxmt.selectedGameStack = GraphicsStack::dxmt;
    EXPECT_NO_THROW(router::validate(refingerprinted(dxmt)));
    EXPECT_EQ(describe([&] {
                  auto p = good;
                  // The same module on another protected Steam image would be refused; steam.exe
                  // may carry it because it is this plan's explicit client.
                  p.routes[indexOf("steam.exe")].dllOverrides["gameoverlayrenderer64"] = Mode::disabled;
                  router::validate(refingerprinted(p));
              }),
              "(no error)");
}

TEST(GraphicsExecutableRouterLoaderRoutes, ByStack) {
    // Asks which images need a loader route under each stack. The launch plan supplies the roles
    // and their declared overrides, the derived plan the selected stack.
    const auto dxmtPlan = launch({routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxmt)});
    const auto dxmtRoutes = router::derive(dxmtPlan, GraphicsStack::dxmt);
    EXPECT_EQ(router::loaderRouteExecutables(dxmtPlan, dxmtRoutes, std::nullopt), std::vector<std::string>{"game.exe"});

    // Declaring dxgi as builtin overrides the native mode that dxmt would give it, and the game
    // then drops out of the loader list.
    const auto declared = launch({routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxmt, {{"dxgi", Mode::builtin}})});
    EXPECT_TRUE(router::loaderRouteExecutables(declared, router::derive(declared, GraphicsStack::dxmt), std::nullopt).empty());

    const auto withClient = launch({routerRole(LaunchRole::steamClient, "steam.exe", GraphicsStack::dxmt),
                                    routerRole(LaunchRole::game, "game.exe", GraphicsStack::dxmt)});
    // The client comes first in the launch plan but last in the result, so the list is sorted by
    // name.
    EXPECT_EQ(router::loaderRouteExecutables(withClient, router::derive(withClient, GraphicsStack::dxmt, "steam.exe"), "steam.exe"),
              (std::vector<std::string>{"game.exe", "steam.exe"}));

    // Under this stack the helper counts as well as the game, and both path styles shrink to
    // lower-case basenames. steam.exe is left out unless it is named as the client.
    const auto metal = launch({routerRole(LaunchRole::game, "Bin\\Game.exe", GraphicsStack::d3dMetalUser),
                               routerRole(LaunchRole::helper, "Tools/Helper.exe", GraphicsStack::d3dMetalUser),
                               routerRole(LaunchRole::steamClient, "steam.exe", GraphicsStack::d3dMetalUser)});
    const auto metalRoutes = router::derive(metal, GraphicsStack::d3dMetalUser);
    EXPECT_EQ(router::loaderRouteExecutables(metal, metalRoutes, std::nullopt),
              (std::vector<std::string>{"game.exe", "helper.exe"}));
    EXPECT_EQ(router::loaderRouteExecutables(metal, metalRoutes, "steam.exe"),
              (std::vector<std::string>{"game.exe", "helper.exe", "steam.exe"}));

    for (auto stack : {GraphicsStack::wineD3D, GraphicsStack::dxvk, GraphicsStack::vkd3d, GraphicsStack::dxvkMacOS,
                       GraphicsStack::moltenVK, GraphicsStack::softwareCEF}) {
        // Only the selected stack changes in the copy, so the empty result depends on that field
        // and not on the roles or routes, which still describe a dxmt game.
        auto routes = dxmtRoutes;
        routes.selectedGameStack = stack;
        EXPECT_TRUE(router::loaderRouteExecutables(dxmtPlan, routes, std::nullopt).empty()) << toString(stack);
    }

    // derive would refuse this path, so the routes of another plan are passed instead. The error
    // therefore shows that the function checks role executables itself.
    const auto absolute = launch({routerRole(LaunchRole::helper, "C:\\x\\h.exe", GraphicsStack::d3dMetalUser)});
    EXPECT_EQ(describe([&] { router::loaderRouteExecutables(absolute, metalRoutes, std::nullopt); }),
              "The helper executable 'C:\\x\\h.exe' has no safe Wine AppDefaults basename.");
}

TEST(GraphicsExecutableRouterSessionEnvironment, SanitisesEveryGraphicsModule) {
    // Each row gives an environment before and after. Module names are matched without regard to
    // case or a .dll suffix, and only the matching names leave an entry: "D3D11.DLL,foo=n,b"
    // becomes "foo=n,b", with the mode list intact.
    struct Case {
        std::map<std::string, std::string> in;
        // A variable left with no entries disappears, as for "dxgi=n". Empty entries are dropped,
        // so "a;;b=n" gives "a;b=n". The variable name is matched in any case but keeps its
        // spelling, the space before mscoree survives, and WINEDLLPATH passes through although its
        // value looks like an override.
        std::map<std::string, std::string> out;
    } cases[] = {
        {{{"WINEDLLOVERRIDES", "d3d11,dxgi=n;winemenubuilder=d"}}, {{"WINEDLLOVERRIDES", "winemenubuilder=d"}}},
        {{{"WINEDLLOVERRIDES", "D3D11.DLL,foo=n,b"}}, {{"WINEDLLOVERRIDES", "foo=n,b"}}},
        {{{"WINEDLLOVERRIDES", "dxgi=n"}}, {}},
        {{{"WINEDLLOVERRIDES", ""}}, {}},
        {{{"WINEDLLOVERRIDES", "a;;b=n"}}, {{"WINEDLLOVERRIDES", "a;b=n"}}},
        {{{"WINEDLLOVERRIDES", "GAMEOVERLAYRENDERER64=d;x=b"}}, {{"WINEDLLOVERRIDES", "x=b"}}},
        {{{"WineDllOverrides", "d3d9=n; mscoree=d"}, {"WINEDLLPATH", "d3d9=n"}},
         {{"WineDllOverrides", " mscoree=d"}, {"WINEDLLPATH", "d3d9=n"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(router::sanitizingSessionEnvironment(c.in), c.out);
}

/*
 * Covers how a stack, a MoltenVK choice and optional launcher and game roles become one session
 * plan, and when that is refused. The resolution and composite tests install components into a
 * temporary support root, call resolve, and compare receipts, environment, DLL overrides and the
 * session identity, which is a SHA-256 over text lines. Refusals are checked by their message
 * text. The last two tests install nothing: one merges overrides into WINEDLLOVERRIDES, the other
 * feeds hand-built receipts, pins and a fake Wine engine to the compatibility rules.
 */
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>

using namespace kw;
namespace store = kw::GraphicsComponentStore;
namespace fs = std::filesystem;
using Mode = DLLOverrideMode;
using ID = GraphicsComponentID;

namespace {

using test::errorText;
void installComponent(ID id, const std::string& installedAt = "2026-01-05T10:20:30Z") { test::installGraphicsComponent(id, installedAt); }

// Also serves to damage an installed payload: the new bytes no longer match the file record in the
// receipt.
void writePlanFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A component as installation leaves it: every required file and a receipt listing them.

void installAll() {
    for (ID id : allGraphicsComponentIDs) installComponent(id);
}


// executable stays unset for a role that names no program. The MoltenVK choice defaults to
// automatic, so two roles agree on it unless a test makes them differ.
LaunchRolePlan sessionRole(LaunchRole kind, GraphicsStack stack, std::optional<std::string> executable = std::nullopt,
                    MoltenVKSelection moltenVK = MoltenVKSelection::automatic()) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.graphicsStack = stack;
    plan.executable = std::move(executable);
    plan.moltenVK = std::move(moltenVK);
    return plan;
}

// Reduces the receipts to their ids, which is enough to tell which components a plan rests on
// without repeating versions and digests in the case table.
std::set<ID> receiptIDs(const GraphicsStackSessionPlan& plan) {
    std::set<ID> ids;
    for (const auto& [id, receipt] : plan.componentReceipts) ids.insert(id);
    return ids;
}

// The case table compares variable names only. Values that matter, such as the DXMT program list,
// are checked in tests of their own.
std::set<std::string> keys(const std::map<std::string, std::string>& environment) {
    std::set<std::string> out;
    for (const auto& [key, value] : environment) out.insert(key);
    return out;
}

} // namespace

TEST(GraphicsStackSessionPlanResolution, EveryStackAndMoltenVKChoice) {
    test::TempSupportRoot root;
    installAll();
    const auto builtin = GraphicsStackSessionPlan::builtinD3DOverrides();
    // The two variables a plan sets when it uses the installed MoltenVK component, whichever stack
    // asked for it.
    const std::set<std::string> mvk = {"CX_ACTIVE_GRAPHICS_BACKEND", "CX_LIBVULKAN"};
    // A row holds the inputs and then the exact result, so an empty set is an expectation too:
    // wined3d takes no component even when an installed MoltenVK is requested. bundled leaves the
    // moltenvk stack without a component, while dxvk takes the installed one regardless. The vkd3d
    // row passes a version of one space, which is accepted as no particular version. dxgi is
    // native for dxvk and vkd3d but builtin for dxvk-macos.
    struct Case {
        GraphicsStack stack;
        MoltenVKSelection moltenVK;
        std::set<ID> components;
        std::set<std::string> environment;
        std::map<std::string, Mode> overrides;
    } cases[] = {
        {GraphicsStack::softwareCEF, MoltenVKSelection::automatic(), {}, {}, {}},
        {GraphicsStack::wineD3D, MoltenVKSelection::installed(), {}, {}, builtin},
        {GraphicsStack::moltenVK, MoltenVKSelection::bundled(), {}, {}, builtin},
        {GraphicsStack::moltenVK, MoltenVKSelection::automatic(), {ID::moltenVK}, mvk, builtin},
        {GraphicsStack::moltenVK, MoltenVKSelection::installed("1.4.1"), {ID::moltenVK}, mvk, builtin},
        {GraphicsStack::dxmt, MoltenVKSelection::bundled(), {ID::dxmt}, {"HALVORN_DXMT_DLL_PATH", "HALVORN_DXMT_EXES"}, builtin},
        {GraphicsStack::dxvk, MoltenVKSelection::bundled(), {ID::dxvk, ID::moltenVK}, mvk,
         {{"d3d8", Mode::nativeThenBuiltin}, {"d3d9", Mode::nativeThenBuiltin}, {"d3d10core", Mode::nativeThenBuiltin},
          {"d3d11", Mode::nativeThenBuiltin}, {"dxgi", Mode::nativeThenBuiltin}}},
        {GraphicsStack::dxvkMacOS, MoltenVKSelection::automatic(), {ID::dxvkMacOS, ID::moltenVK}, mvk,
         {{"d3d10core", Mode::nativeThenBuiltin}, {"d3d11", Mode::nativeThenBuiltin}, {"dxgi", Mode::builtin}}},
        {GraphicsStack::vkd3d, MoltenVKSelection::installed(" "), {ID::dxvk, ID::dxvkMacOS, ID::vkd3dProton, ID::moltenVK}, mvk,
         {{"d3d12", Mode::nativeThenBuiltin}, {"d3d12core", Mode::nativeThenBuiltin}, {"dxgi", Mode::nativeThenBuiltin}}},
    };
    for (const auto& c : cases) {
        // The same program list goes to each row; the expected names show that only the DXMT plan
        // turns it into a variable.
        const auto plan = GraphicsStackSessionPlan::resolve(c.stack, c.moltenVK, {"Game.exe"});
        const std::string name = toString(c.stack) + "/" + toString(c.moltenVK.source);
        EXPECT_EQ(receiptIDs(plan), c.components) << name;
        EXPECT_EQ(keys(plan.trustedEnvironment), c.environment) << name;
        EXPECT_EQ(plan.requiredDLLOverrides, c.overrides) << name;
        // A plan has an identity exactly when it rests on at least one component. The wined3d row
        // and the moltenvk row with the bundled library therefore have none.
        EXPECT_EQ(plan.sessionIdentity.has_value(), !c.components.empty()) << name;
        // No roles were passed, so these are single plans. prefixStack stays empty even for vkd3d,
        // which does set it as a member of a pair.
        EXPECT_TRUE(plan.compositePlans.empty() && !plan.prefixStack) << name;
    }

    // The documented identity lines of a DXVK-macOS plan.
    const auto plan = GraphicsStackSessionPlan::resolve(GraphicsStack::dxvkMacOS, MoltenVKSelection::automatic(), {});
    // This text is what gets hashed. No install time or path is in it, so reinstalling the same
    // archive gives the same identity. In the overrides line n,b stands for nativeThenBuiltin and
    // b for builtin, in order of DLL name.
    const std::string lines = "schema=2\nstack=dxvk-macos\nmoltenvk=auto:auto\ncomponent=dxvk-macos:1.10.3-20230507-repack:" +
                              store::manifest(ID::dxvkMacOS).provenance.archiveSHA256 + "\ncomponent=moltenvk:1.4.1:" +
                              store::manifest(ID::moltenVK).provenance.archiveSHA256 +
                              "\noverrides=d3d10core=n,b;d3d11=n,b;dxgi=b";
    EXPECT_EQ(plan.sessionIdentity, sha256::hex(lines));
}

TEST(GraphicsStackSessionPlanResolution, DXMTRoutesAndRefusals) {
    test::TempSupportRoot root;
    installAll();
    const auto a = GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(),
                                                     {"Game.exe", "game.EXE ", "Launcher.exe"});
    // "game.EXE " equals Game.exe once case and the trailing space are ignored, and the first
    // spelling is kept, so three names give two.
    EXPECT_EQ(a.trustedEnvironment.at("HALVORN_DXMT_EXES"), "Game.exe,Launcher.exe");
    const auto b = GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(),
                                                     {"Launcher.exe", "Game.exe"});
    // Neither the order of the names nor a repeat may change the identity, or two equal sessions
    // would look different.
    EXPECT_EQ(a.sessionIdentity, b.sessionIdentity);
    const auto none = GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(), {});
    // With no program named the variable is absent, not empty. The identity differs as well, so
    // the routed programs are part of it.
    EXPECT_FALSE(none.trustedEnvironment.count("HALVORN_DXMT_EXES"));
    EXPECT_NE(none.sessionIdentity, a.sessionIdentity);

    const std::string invalid = "DXMT is installed but failed verification: '";
    // A folder part, leading dots, an extension other than .exe, and no name at all. The message
    // quotes the name as it was given, so the last one shows an empty pair of quotes.
    for (const std::string bad : {"bin\\game.exe", "..game.exe", "game.bat", ""})
        EXPECT_EQ(errorText([&] { GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(), {bad}); }),
                  invalid + bad + "' is not a safe exact executable basename Use Repair in this game's Graphics settings.");

    // The requested version is compared as written: the leading space makes it differ from 1.4.1
    // and appears as a double space in the message. Only a wholly blank version, as in the vkd3d
    // row above, asks for no match.
    EXPECT_EQ(errorText([] { GraphicsStackSessionPlan::resolve(GraphicsStack::moltenVK, MoltenVKSelection::installed(" 1.4.1"), {}); }),
              "This profile requests MoltenVK  1.4.1, but the verified installed version is 1.4.1.");
}

TEST(GraphicsStackSessionPlanResolution, MissingAndInvalidComponents) {
    test::TempSupportRoot root;
    // Of the four components vkd3d needs, only dxvk-macos is left out, so the message has to name
    // that one.
    installComponent(ID::dxvk);
    installComponent(ID::vkd3dProton);
    installComponent(ID::moltenVK);
    EXPECT_EQ(errorText([] { GraphicsStackSessionPlan::resolve(GraphicsStack::vkd3d, MoltenVKSelection::automatic(), {}); }),
              "VKD3D-Proton needs DXVK macOS. Install it in this game's Graphics settings, then try again.");
    // Removing the whole version folder makes MoltenVK missing instead of invalid, which leads to
    // the install message and not the repair one.
    fs::remove_all(store::versionRoot(ID::moltenVK));
    EXPECT_EQ(errorText([] { GraphicsStackSessionPlan::resolve(GraphicsStack::dxvk, MoltenVKSelection::automatic(), {}); }),
              "DXVK needs MoltenVK. Install it in this game's Graphics settings, then try again.");

    // An invalid MoltenVK: "auto" does without it, "installed" refuses.
    installComponent(ID::moltenVK);
    // The receipt stays as it was while a file it lists changes, so the component is still
    // installed but fails verification.
    writePlanFile(store::payloadPath(ID::moltenVK) / "MoltenVK/LICENSE", "changed");
    const auto automatic = GraphicsStackSessionPlan::resolve(GraphicsStack::moltenVK, MoltenVKSelection::automatic(), {});
    // The outcome is the same as for the bundled library: no receipts and therefore no identity.
    EXPECT_TRUE(automatic.componentReceipts.empty());
    EXPECT_FALSE(automatic.sessionIdentity);
    // Only the opening of the message is looked for, because a detail about the failed check
    // follows it.
    EXPECT_NE(errorText([] { GraphicsStackSessionPlan::resolve(GraphicsStack::moltenVK, MoltenVKSelection::installed(), {}); })
                  .find("MoltenVK is installed but failed verification: "),
              std::string::npos);
}

TEST(GraphicsStackSessionPlanComposite, LauncherAndGameMembers) {
    test::TempSupportRoot root;
    installAll();
    const auto mvk = MoltenVKSelection::automatic();
    // The roles are what each row is refused for; the plain program list passed along with them is
    // valid. dxvk and vkd3d clash although vkd3d itself needs the dxvk component, because their
    // overrides differ and one prefix can hold only one family. "Bin\\" is cut to its last path
    // part, which leaves an empty name for the DXMT check.
    struct Refusal {
        const char* name;
        GraphicsStack game;
        std::vector<LaunchRolePlan> roles;
        std::string expected;
    } refusals[] = {
        {"two native families", GraphicsStack::vkd3d,
         {sessionRole(LaunchRole::launcher, GraphicsStack::dxvk), sessionRole(LaunchRole::game, GraphicsStack::vkd3d, "g.exe")},
         "This launcher and game need different prefix DLL families. Choose DXMT, Apple D3DMetal, or the same native "
         "family for both."},
        {"two MoltenVK choices", GraphicsStack::moltenVK,
         {sessionRole(LaunchRole::launcher, GraphicsStack::dxvk, std::nullopt, MoltenVKSelection::automatic()),
          sessionRole(LaunchRole::game, GraphicsStack::moltenVK, std::nullopt, MoltenVKSelection::installed())},
         "Choose the same MoltenVK version for this launcher and game, or start the game separately."},
        {"software game", GraphicsStack::softwareCEF,
         {sessionRole(LaunchRole::launcher, GraphicsStack::dxmt), sessionRole(LaunchRole::game, GraphicsStack::softwareCEF)},
         "The graphics session plan cannot prepare the unknown stack software-cef."},
        {"empty DXMT name", GraphicsStack::dxmt,
         {sessionRole(LaunchRole::launcher, GraphicsStack::wineD3D), sessionRole(LaunchRole::game, GraphicsStack::dxmt, "Bin\\")},
         "DXMT is installed but failed verification: '' is not a safe exact executable basename Use Repair in this "
         "game's Graphics settings."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(errorText([&] { GraphicsStackSessionPlan::resolve(c.game, mvk, {"game.exe"}, c.roles); }), c.expected) << c.name;

    // The allowed pair: vkd3d holds the prefix, the identity spans both members.
    const auto pair = GraphicsStackSessionPlan::resolve(
        GraphicsStack::vkd3d, mvk, {}, {sessionRole(LaunchRole::launcher, GraphicsStack::dxvkMacOS), sessionRole(LaunchRole::game, GraphicsStack::vkd3d, "g.exe")});
    // Both members are indexed below, so the test has to stop here if the count is wrong.
    ASSERT_EQ(pair.compositePlans.size(), 2u);
    EXPECT_EQ(pair.prefixStack, GraphicsStack::vkd3d);
    EXPECT_EQ(pair.stack, GraphicsStack::vkd3d);
    EXPECT_EQ(pair.trustedLibraryPaths.size(), 1u); // one MoltenVK folder shared
    // Each member adds one line with its stack name and its own identity, so a change in either
    // member changes the identity of the pair.
    EXPECT_EQ(pair.sessionIdentity, sha256::hex("dxvk-macos:" + *pair.compositePlans[0].sessionIdentity + "\nvkd3d:" +
                                                *pair.compositePlans[1].sessionIdentity));

    // A wined3d launcher with a DXMT game: no prefix family, the baseline member counts as such.
    const auto mixed = GraphicsStackSessionPlan::resolve(
        GraphicsStack::dxmt, mvk, {}, {sessionRole(LaunchRole::launcher, GraphicsStack::wineD3D, "L.exe"), sessionRole(LaunchRole::game, GraphicsStack::dxmt, "Bin\\Game.exe")});
    EXPECT_FALSE(mixed.prefixStack);
    // L.exe is absent because the launcher runs on wined3d and not DXMT. The game's path is cut to
    // its last part, since the list holds bare file names.
    EXPECT_EQ(mixed.trustedEnvironment.at("HALVORN_DXMT_EXES"), "Game.exe");
    // The dxmt line comes first although the wined3d launcher is the first role, so members do not
    // follow the order of the roles; in both pairs they stand in order of stack name. wined3d has
    // no identity to add, so the word baseline fills its line.
    EXPECT_EQ(mixed.sessionIdentity, sha256::hex("dxmt:" + *mixed.compositePlans[0].sessionIdentity + "\nwined3d:baseline"));

    // One member only: exactly the single plan.
    EXPECT_EQ(GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, mvk, {"Game.exe"},
                                                {sessionRole(LaunchRole::launcher, GraphicsStack::softwareCEF), sessionRole(LaunchRole::game, GraphicsStack::dxmt)}),
              GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, mvk, {"Game.exe"}));
}

TEST(GraphicsStackSessionPlanEnvironment, MergesOverridesIntoWineDLLOverrides) {
    // Filled in by hand, since the merge works from these fields and needs no installed component.
    GraphicsStackSessionPlan dxvk;
    dxvk.stack = GraphicsStack::dxvk;
    dxvk.requiredDLLOverrides = {{"d3d8", Mode::nativeThenBuiltin}, {"d3d9", Mode::nativeThenBuiltin},
                                 {"d3d10core", Mode::nativeThenBuiltin}, {"d3d11", Mode::nativeThenBuiltin},
                                 {"dxgi", Mode::nativeThenBuiltin}};
    // Entries for other DLLs keep their place and text, even mscoree with its empty value. D3D11=b
    // goes, because case is ignored and the plan sets that DLL itself. The plan's entries follow
    // in order of name.
    EXPECT_EQ(dxvk.applying({{"WINEDLLOVERRIDES", "mscoree=;D3D11=b;xaudio2_7=n,b"}}).at("WINEDLLOVERRIDES"),
              "mscoree=;xaudio2_7=n,b;d3d10core=n,b;d3d11=n,b;d3d8=n,b;d3d9=n,b;dxgi=n,b");
    // An entry naming several DLLs is kept whole, not split, and the plan's own d3d11 and dxgi
    // entries come after it.
    EXPECT_EQ(dxvk.applying({{"WINEDLLOVERRIDES", "d3d11,dxgi=n"}}).at("WINEDLLOVERRIDES"),
              "d3d11,dxgi=n;d3d10core=n,b;d3d11=n,b;d3d8=n,b;d3d9=n,b;dxgi=n,b");
    // With no earlier value the result must not begin with a stray semicolon.
    EXPECT_EQ(dxvk.applying({}).at("WINEDLLOVERRIDES"), "d3d10core=n,b;d3d11=n,b;d3d8=n,b;d3d9=n,b;dxgi=n,b");
    // A plan that requires no overrides hands the environment back unchanged, including an entry
    // for d3d11 that the dxvk plan would replace.
    GraphicsStackSessionPlan software;
    const std::map<std::string, std::string> env = {{"WINEDLLOVERRIDES", "d3d11=n"}};
    EXPECT_EQ(software.applying(env), env);
}

TEST(GraphicsRendererCompatibilityRules, KnownBadPairAndManagedDefault) {
    GraphicsComponentReceipt dxvk;
    dxvk.componentID = ID::dxvk;
    dxvk.version = "3.0.1";
    // Each digest repeats a different letter, so a comparison that mixed up two fields could not
    // match by accident.
    dxvk.provenance.archiveSHA256 = std::string(64, 'a');
    dxvk.files = {{"dxvk-3.0.1/x64/dxgi.dll", 5357582, std::string(64, 'b')}};
    GraphicsComponentReceipt moltenVK;
    moltenVK.componentID = ID::moltenVK;
    moltenVK.version = "1.4.1";
    moltenVK.provenance.archiveSHA256 = std::string(64, 'c');
    moltenVK.files = {{"MoltenVK/MoltenVK/dynamic/dylib/macOS/libMoltenVK.dylib", 10645264, std::string(64, 'd')}};
    // Copies a receipt's file record into a pin, so receipts and pins start out equal and a later
    // case can alter a single field.
    const auto probe = [](const GraphicsComponentFileRecord& file) {
        return GraphicsRendererCompatibility::ProbeFile{file.relativePath, file.byteCount, file.sha256};
    };
    // The two empty members at the end are the engine digests. They are filled in once the fake
    // engine exists; incompatibilityReason gives its answers without them.
    GraphicsRendererCompatibility::Pins pins{"3.0.1", std::string(64, 'a'), probe(dxvk.files[0]), "1.4.1",
                                             std::string(64, 'c'), probe(moltenVK.files[0]), {}, {}};

    using GraphicsRendererCompatibility::incompatibilityReason;
    EXPECT_EQ(incompatibilityReason(GraphicsStack::dxvk, dxvk, moltenVK, pins),
              "DXVK 3.0.1 is incompatible with the installed MoltenVK 1.4.1. For Direct3D 10/11 games, choose DXMT in "
              "Graphics settings.");
    // vkd3d rests on the dxvk component as well, so the same two receipts are refused for it too,
    // with advice that fits Direct3D 12.
    EXPECT_EQ(incompatibilityReason(GraphicsStack::vkd3d, dxvk, moltenVK, pins),
              "VKD3D's graphics-device component is incompatible with MoltenVK 1.4.1. Choose another Direct3D 12 route "
              "in Graphics settings; DXMT supports Direct3D 10/11 only.");
    // None of these stacks uses the dxvk component, so the same receipts raise no objection.
    for (auto stack : {GraphicsStack::dxvkMacOS, GraphicsStack::dxmt, GraphicsStack::wineD3D})
        EXPECT_FALSE(incompatibilityReason(stack, dxvk, moltenVK, pins));
    // The match is exact. Version and digests still agree here, yet another size for the one
    // recorded file is enough to lift the refusal.
    auto resized = dxvk;
    resized.files[0].byteCount = 1;
    EXPECT_FALSE(incompatibilityReason(GraphicsStack::dxvk, resized, moltenVK, pins));
    // Everything except the schema number still equals the pins.
    auto schema2 = moltenVK;
    schema2.schemaVersion = 2;
    EXPECT_FALSE(incompatibilityReason(GraphicsStack::dxvk, dxvk, schema2, pins));
    // The program's own pins never match these made-up digests.
    EXPECT_FALSE(incompatibilityReason(GraphicsStack::dxvk, dxvk, moltenVK));

    test::FakeWineRuntime engine;
    engine.setNtdll("pinned engine ntdll");
    pins.engineNTDLLSHA256 = {sha256::hex("pinned engine ntdll")};
    // The ntdll digest comes from the text this test wrote, but the wineserver's content was made
    // by the fixture, so it is hashed from the file.
    pins.engineWineserverSHA256 = {sha256::hexOfFile(engine.wineserverPath())};
    using GraphicsRendererCompatibility::managedDefault;
    const auto d3d10 = GraphicsAPI::direct3D10;
    // dxvk gives way to DXMT only for Direct3D 10 and 11 on the pinned engine. The Direct3D 12 and
    // wined3d checks below return the stack that was passed in.
    EXPECT_EQ(managedDefault(d3d10, GraphicsStack::dxvk, engine.runtime(), pins), GraphicsStack::dxmt);
    EXPECT_EQ(managedDefault(GraphicsAPI::direct3D11, GraphicsStack::dxvk, engine.runtime(), pins), GraphicsStack::dxmt);
    EXPECT_EQ(managedDefault(GraphicsAPI::direct3D12, GraphicsStack::dxvk, engine.runtime(), pins), GraphicsStack::dxvk);
    EXPECT_EQ(managedDefault(GraphicsAPI::direct3D11, GraphicsStack::wineD3D, engine.runtime(), pins), GraphicsStack::wineD3D);
    // Without a known engine there is nothing to compare, and the stack stays as it was. The
    // remaining checks each take away one condition with the same result.
    EXPECT_EQ(managedDefault(d3d10, GraphicsStack::dxvk, std::nullopt, pins), GraphicsStack::dxvk);
    test::FakeWineRuntime crossover(WineRuntime::Kind::crossover);
    crossover.setNtdll("pinned engine ntdll");
    // The ntdll text equals the pin here too, so that digest is not what prevents the switch.
    EXPECT_EQ(managedDefault(d3d10, GraphicsStack::dxvk, crossover.runtime(), pins), GraphicsStack::dxvk);
    engine.removeNtdll();
    // A file that cannot be hashed counts as no match and does not raise an error.
    EXPECT_EQ(managedDefault(d3d10, GraphicsStack::dxvk, engine.runtime(), pins), GraphicsStack::dxvk);
    // Putting ntdll back leaves the wineserver's lost execute permission as the only difference
    // from the engine that matched.
    engine.setNtdll("pinned engine ntdll");
    engine.makeWineserverNonExecutable();
    EXPECT_EQ(managedDefault(d3d10, GraphicsStack::dxvk, engine.runtime(), pins), GraphicsStack::dxvk);
}

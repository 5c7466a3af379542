/*
 * Runs the engine choice on fixture trees and checks both the engine it returns and the binding
 * left in the bottle's settings file. Most cases go through ChoiceScene, which lays out the
 * engines, injects the renderer demand and takes the operation lock before asking for an engine.
 * The engine's folder name tells which layers were stacked on the base, so the expected values are
 * names such as base, "-fs1", "-tc1" and "-controller1" joined in order. Further cases cover
 * refusals, an unreachable component service, the restart question for a running launcher, and a
 * workspace that makes the choice through its own services. Step hooks are process-wide and have
 * to be cleared before the objects they capture go away.
 */
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngineChoiceScene.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace CR = ControllerRuntime;
using test::ChoiceScene;
using test::LauncherEngineFixture;
using test::aPlan;
using Demand = ManagedRendererDemand;

// Each row states a launcher kind, graphics stack, demand and present binding, and the engine
// expected from them. The suffixes are read left to right: a Battle.net bottle on the base with
// dxvk first gets "-fs1", then "-tc1" on top, giving "LauncherRuntime-11-cp28-fs1-tc1". With
// software-cef the thread-context layer is left out, so Epic ends at "-notify2-fs1".
TEST(LauncherEngineChoice, DecisionTable) {
    struct Case {
        std::string name;
        LauncherKind kind;
        GraphicsStack graphics;
        Demand demand;
        bool plan;
        // Empty means that the bottle has no settings file naming an engine yet, as on a first
        // start.
        std::optional<std::string> bound;
        bool controller;
        std::string expected; // the engine returned and bound, or "error: <text>"
    };
    const std::string base = "LauncherRuntime-11-cp28";
    const std::vector<Case> cases = {
        {"gog first start, wined3d", LauncherKind::gog, GraphicsStack::wineD3D, Demand::unchanged, false, std::nullopt,
         true, base + "-tc1-controller1"},
        {"gog first start, no controller update", LauncherKind::gog, GraphicsStack::wineD3D, Demand::unchanged, false,
         std::nullopt, false, base + "-tc1"},
        {"gog software-cef", LauncherKind::gog, GraphicsStack::softwareCEF, Demand::unchanged, false, base, false, base},
        {"gog plan unchanged keeps its engine", LauncherKind::gog, GraphicsStack::wineD3D, Demand::unchanged, true, base,
         true, base},
        {"gog on tc1, dxvk, stays", LauncherKind::gog, GraphicsStack::dxvk, Demand::unchanged, false, base + "-tc1", false,
         base + "-tc1"},
        {"gog on tc1, GPTK game: back to the source", LauncherKind::gog, GraphicsStack::dxvk, Demand::original, true,
         base + "-tc1", false, base},
        {"battlenet dxvk: filesystem then tc1", LauncherKind::battlenet, GraphicsStack::dxvk, Demand::unchanged, false,
         base, false, base + "-fs1-tc1"},
        {"epic software-cef: notification filesystem", LauncherKind::epic, GraphicsStack::softwareCEF, Demand::unchanged,
         false, base, false, base + "-notify2-fs1"},
    };
    for (const auto& c : cases) {
        // A new scene for each row, since a run builds engine copies and rebinds the bottle, and
        // both would change the next row's starting point.
        ChoiceScene scene(true, c.controller);
        scene.demand = c.demand;
        const LauncherEntry entry = scene.record(c.kind, c.graphics, c.bound);
        EXPECT_EQ(scene.run(entry, c.plan ? aPlan : nullptr), c.expected) << c.name;
        if (!c.expected.starts_with("error")) {
            // The returned engine alone is not enough: the next launch reads the stored binding,
            // so the two must agree.
            EXPECT_EQ(scene.boundFolder(entry), c.expected) << c.name;
        }
        // Layers are built in staging folders beside the engines. None may remain, whether the row
        // built two layers or kept its engine.
        for (const auto& prefix : LauncherEngineCopies::stagingPrefixes())
            EXPECT_TRUE(test::entriesStartingWith(scene.fixture.root() / "Runtime", prefix).empty()) << c.name;
    }
}

// Checks the demand function that the scenes replace. No plan leaves the engine alone, a wineD3D
// and dxvk plan asks for the thread-context engine, and a plan with d3dMetalUser in both roles
// asks for the original one.
TEST(LauncherEngineChoice, TheStandardDemandIsTheWorkspacesRendererPolicy) {
    const auto demand = LauncherEngineChoiceServices::standard().demand;
    const auto planOn = [](std::vector<GraphicsStack> stacks) {
        LaunchPlan plan;
        for (const auto stack : stacks) {
            LaunchRolePlan role;
            // The first stack goes to the launcher role and the later ones to game roles, so a
            // list of two makes one of each.
            role.role = plan.roles.empty() ? LaunchRole::launcher : LaunchRole::game;
            role.graphicsStack = stack;
            plan.roles.push_back(role);
        }
        return plan;
    };
    EXPECT_EQ(demand(nullptr), Demand::unchanged);
    const LaunchPlan threadContext = planOn({GraphicsStack::wineD3D, GraphicsStack::dxvk});
    EXPECT_EQ(demand(&threadContext), Demand::threadContext);
    const LaunchPlan original = planOn({GraphicsStack::d3dMetalUser, GraphicsStack::d3dMetalUser});
    EXPECT_EQ(demand(&original), Demand::original);
    // The launcher role asks for the original engine and the game role for the thread-context one.
    // No single engine answers both, so the policy throws instead of picking a side.
    const LaunchPlan mixed = planOn({GraphicsStack::d3dMetalUser, GraphicsStack::dxmt});
    EXPECT_THROW(demand(&mixed), LauncherWorkspaceError);
}

// With software-cef and a controller manifest, a Battle.net bottle on the base gets the filesystem
// and controller layers. Binding it must also swap the advapi32.dll copies inside the prefix,
// because record() put Wine's own modules there.
TEST(LauncherEngineChoice, AFilesystemEngineReplacesTheBottlesModulesWithTheBinding) {
    ChoiceScene scene;
    const LauncherEntry entry = scene.record(LauncherKind::battlenet, GraphicsStack::softwareCEF, "LauncherRuntime-11-cp28");
    EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28-fs1-controller1");
    const Bottle bottle = scene.fixture.workspace().bottle(entry);
    auto delivered = LauncherEngineFixture::delivered();
    EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/system32/advapi32.dll"), delivered["x86_64-windows/advapi32.dll"]);
    EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/syswow64/advapi32.dll"), delivered["i386-windows/advapi32.dll"]);
    // A pending checkpoint would mean that the module swap was begun but not completed.
    EXPECT_FALSE(fs::exists(bottle.prefix / LauncherFileSecurity::checkpointFolder / "pending.json"));
    // Attestation comes before the graphics preflight, and both see the finished engine only: the
    // "-fs1" engine it was built from does not appear in the list.
    EXPECT_EQ(scene.activator,
              (std::vector<std::string>{
                  "attest LauncherRuntime-11-cp28-fs1-controller1 wine-11.0 (audited CP28 controller-1)",
                  "preflight LauncherRuntime-11-cp28-fs1-controller1"}));
}

// Three points at which a choice can stop: before any work, while a layer is being built, and
// after the rebind. In each case the bottle must end with the binding it started with.
TEST(LauncherEngineChoice, RefusalsKeepTheBindingAsItWas) {
    const std::string base = "LauncherRuntime-11-cp28";
    {
        ChoiceScene scene;
        // The idle check now reports a running environment, so the choice has to refuse with the
        // stop message.
        scene.active = true;
        const auto entry = scene.record(LauncherKind::gog, GraphicsStack::wineD3D, base);
        EXPECT_EQ(scene.run(entry), std::string("error: ") + LauncherWorkspace::stopEnvironmentMessage);
        EXPECT_EQ(scene.boundFolder(entry), base);
    }
    {
        // The settings file is edited while the first layer is being built.
        ChoiceScene scene;
        const auto entry = scene.record(LauncherKind::battlenet, GraphicsStack::softwareCEF, base);
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        // The added space changes the file's bytes but not its JSON meaning. The refusal therefore
        // depends on the exact contents, not on whether the named engine is still the same.
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            if (boundary == "launcherEngines.filesystem.cloned")
                writeFileAtomically(bottle.metadataURL(), test::slurp(bottle.metadataURL()) + " ");
        });
        EXPECT_EQ(scene.run(entry),
                  "error: The launcher's settings changed during engine selection. Its existing binding was retained.");
        // The hook captures this block's bottle by reference, so it must be gone before the block
        // ends.
        StepBoundary::setHookForTesting({});
        EXPECT_EQ(scene.boundFolder(entry), base);
    }
    {
        // The graphics preflight fails after the rebind: the previous file comes back byte for byte.
        ChoiceScene scene(true, false);
        const auto entry = scene.record(LauncherKind::gog, GraphicsStack::wineD3D, base);
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        // Whole contents are kept for the comparison, as a rewritten file could name the same
        // engine and still have lost or reordered other fields.
        const std::string before = test::slurp(bottle.metadataURL());
        scene.preflightFailure = [] { throw LauncherWorkspaceError::message("preflight refused"); };
        EXPECT_EQ(scene.run(entry), "error: preflight refused");
        EXPECT_EQ(test::slurp(bottle.metadataURL()), before);
    }
}

// Separates two failures that both leave the component undelivered. An unreachable service falls
// back to the engine already bound, with a progress line; a busy delivery lock ends in an error.
TEST(LauncherEngineChoice, WithoutTheComponentServiceABottleKeepsItsVerifiedEngine) {
    // Nothing published and the service unreachable: a Battle.net bottle on the base engine with
    // Wine's own modules keeps it, and says so.
    ChoiceScene scene(false, false);
    const auto entry = scene.record(LauncherKind::battlenet, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
    EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28");
    EXPECT_NE(std::find(scene.lines.begin(), scene.lines.end(),
                        "Compatibility update unavailable; using installed launcher support."),
              scene.lines.end());
    // A held delivery lock is no outage: the error is reported.
    ChoiceScene busy(false, false);
    // The scene's copies are replaced by ones that wait only 0.3 seconds for the delivery lock, so
    // the busy case fails quickly.
    LauncherEngineCopies::Configuration configuration;
    configuration.delivery.origin = "https://127.0.0.1:9/engine/components/";
    configuration.delivery.lockWaitSeconds = 0.3;
    configuration.bundles = busy.fixture.tables();
    configuration.componentPins = busy.fixture.componentPins();
    busy.copies.emplace(busy.fixture.workspace(), configuration);
    // The first family was built on the copies object that emplace has just destroyed, so it has
    // to be rebuilt before anything uses it.
    busy.family.emplace(*busy.copies, CR::Manifests{std::nullopt, busy.fixture.threadContextManifest()});
    const auto held = busy.record(LauncherKind::battlenet, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
    // This is the delivery lock, not the library's operation lock, so run() still gets as far as
    // asking for the component.
    const test::LockHolder holder(busy.fixture.root() / LauncherComponentDelivery::lockFileName);
    // The second run after << happens only if the expectation fails, to show the text.
    EXPECT_TRUE(busy.run(held).starts_with("error: ")) << busy.run(held);
    EXPECT_EQ(busy.boundFolder(held), "LauncherRuntime-11-cp28");
}

// A restart is worth asking for only if the bottle needs a thread-context engine and that engine
// can be had. The question is put without the operation lock and without starting a bottle.
TEST(LauncherEngineChoice, ARunningLauncherRestartsOnlyForWhatItCanGet) {
    {
        ChoiceScene scene;
        scene.demand = Demand::threadContext;
        const auto entry = scene.record(LauncherKind::gog, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        EXPECT_TRUE(scene.choice().needsThreadContextRestart(entry, bottle, aPlan, {}, {}));
        // Same bottle, same plan pointer: only the demand changes, and with it the answer.
        scene.demand = Demand::unchanged;
        EXPECT_FALSE(scene.choice().needsThreadContextRestart(entry, bottle, aPlan, {}, {}));
    }
    {
        // No bundles are published here, so the demand is real but the layer cannot be obtained.
        // The answer is then no, since a restart would bring back the same engine.
        ChoiceScene offline(false, true);
        offline.demand = Demand::threadContext;
        const auto entry = offline.record(LauncherKind::gog, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
        std::vector<std::string> lines;
        EXPECT_FALSE(offline.choice().needsThreadContextRestart(entry, offline.fixture.workspace().bottle(entry), aPlan,
                                                                {}, [&](const std::string& l) { lines.push_back(l); }));
        // The vector holds two equal strings: the progress line is expected exactly twice for this
        // one question.
        EXPECT_EQ(lines, std::vector<std::string>(2, "Compatibility update unavailable; using the installed engine."));
    }
}

} // namespace
} // namespace kw

namespace kw {
namespace {

// Here the workspace itself prepares the engine, through the services made by
// launcherEngineCopyServices, where the other tests call the choice directly. The second workspace
// shares the scene's root, so it can use the record and base copy the scene made.
TEST(LauncherEngineCopyServices, TheWorkspacePreparesAndChecksThroughTheEngineCopies) {
    test::ChoiceScene scene(true, false);
    LauncherEngineCopies::Configuration copies;
    copies.delivery.origin = "https://127.0.0.1:9/engine/components/";
    copies.bundles = scene.fixture.tables();
    copies.componentPins = scene.fixture.componentPins();
    // Starts from the standard services with a fixed demand, then replaces the steps that would
    // work on a real Wine bottle. Module binding and the engine copies stay as they are in use.
    LauncherEngineChoiceServices services = LauncherEngineChoiceServices::standard(
        [](const LaunchPlan*) { return ManagedRendererDemand::unchanged; });
    services.graphicsPreflight = [](const LauncherEntry&, const Bottle&, const WineRuntime&,
                                    const GraphicsStackActivator::BindingCheck&) {};
    services.attestBaseline = [](const Bottle&, const WineRuntime&, const std::string&,
                                 const GraphicsStackActivator::BindingCheck&) {};
    services.isActive = [](const Bottle&) { return false; };
    const LauncherWorkspace workspace({scene.fixture.root(), scene.fixture.runtimePins, scene.fixture.notificationPins,
                                       scene.fixture.filesystemPins,
                                       launcherEngineCopyServices(copies, {std::nullopt, scene.fixture.threadContextManifest()},
                                                                  services),
                                       {}});
    const LauncherEntry entry = scene.record(LauncherKind::gog, GraphicsStack::wineD3D, std::nullopt);
    // The choice runs under the operation lock its caller holds, never taking it again.
    const WineRuntime engine = workspace.withMutation(
        [&](const WorkspaceLock& lock) { return workspace.prepareRuntime(lock, entry, nullptr, {}, {}); });
    EXPECT_EQ(engine.binDirectory.parent_path().filename(), "LauncherRuntime-11-cp28-tc1");
    // Reading the binding back gives an equal runtime, so the choice was stored and not only
    // returned.
    EXPECT_EQ(workspace.boundRuntime(workspace.bottle(entry)), engine);
    // Only the lock of this library will do.
    test::TempDir elsewhere("choice-elsewhere");
    // A workspace on another root hands out a lock that is valid, but for the wrong library.
    // Passing it on is a programming mistake, hence std::logic_error and not a workspace error
    // with a message for the user.
    const LauncherWorkspace other({elsewhere.path(), {}, {}, std::nullopt, nullptr, {}});
    EXPECT_THROW(other.withMutation(
                     [&](const WorkspaceLock& lock) { return workspace.prepareRuntime(lock, entry, nullptr, {}, {}); }),
                 std::logic_error);
}

} // namespace
} // namespace kw

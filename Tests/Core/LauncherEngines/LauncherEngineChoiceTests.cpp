#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace CR = ControllerRuntime;
using test::LauncherEngineFixture;
using Demand = ManagedRendererDemand;

const LaunchPlan* const aPlan = reinterpret_cast<const LaunchPlan*>(&aPlan); // only its presence matters here

// A data root with the managed engine and its base copy, the bundles published or not, a fake
// activator that records what it was asked, a toggled idle check and an injected demand.
struct ChoiceScene {
    LauncherEngineFixture fixture;
    bool withController = true;
    std::optional<LauncherEngineCopies> copies;
    std::optional<LauncherEngineFamily> family;
    bool active = false;
    Demand demand = Demand::unchanged;
    std::vector<std::string> activator;
    std::function<void()> preflightFailure;
    std::vector<std::string> lines;

    explicit ChoiceScene(bool bundles = true, bool controller = true) : withController(controller) {
        fixture.writeManagedEngine();
        copies.emplace(fixture.copies("https://127.0.0.1:9/engine/components/"));
        copies->prepareInstalledRuntime({});
        if (bundles) {
            for (const char* folder : {LauncherComponentBundles::notificationsFolder,
                                       LauncherComponentBundles::filesystemFolder,
                                       LauncherComponentBundles::threadContextFolder})
                fixture.publishBundle(folder);
            auto delivered = LauncherEngineFixture::delivered();
            for (const char* path : {CR::winebusPath, CR::sdlPath})
                fixture.dir().write(fs::path("Runtime/Controller-1") / path, delivered[path]);
            for (const char* path : {CR::winebusPath, CR::sdlPath})
                ::chmod((fixture.root() / "Runtime/Controller-1" / path).c_str(), 0755);
        }
        family.emplace(*copies, CR::Manifests{controller ? std::optional(fixture.controllerManifest()) : std::nullopt,
                                              fixture.threadContextManifest()});
    }

    LauncherEngineChoice choice() {
        LauncherEngineChoiceServices services;
        services.isActive = [this](const Bottle&) { return active; };
        services.demand = [this](const LaunchPlan*) { return demand; };
        services.graphicsPreflight = [this](const LauncherEntry&, const Bottle& bottle, const WineRuntime& runtime,
                                            const GraphicsStackActivator::BindingCheck& check) {
            check(bottle);
            activator.push_back("preflight " + runtime.binDirectory.parent_path().filename().string());
            if (preflightFailure) preflightFailure();
        };
        services.attestBaseline = [this](const Bottle& bottle, const WineRuntime& runtime, const std::string& version,
                                         const GraphicsStackActivator::BindingCheck& check) {
            check(bottle);
            activator.push_back("attest " + runtime.binDirectory.parent_path().filename().string() + " " + version);
        };
        return LauncherEngineChoice(*family, services);
    }

    // A record of the kind with an initialised bottle holding Wine's own modules, bound to
    // `folder` (none: not bound yet).
    LauncherEntry record(LauncherKind kind, GraphicsStack graphics, const std::optional<std::string>& folder) {
        LauncherEntry entry = fixture.workspace().add(kind);
        entry.graphics = graphics; // kept in memory: a stored record only holds the stacks a launcher may use
        const Bottle bottle = fixture.workspace().bottle(entry);
        const auto rel = fs::relative(bottle.prefix, fixture.root());
        fixture.dir().write(rel / "drive_c/windows/system32/advapi32.dll", LauncherEngineFixture::stockAdvapi64());
        fixture.dir().write(rel / "drive_c/windows/syswow64/advapi32.dll", LauncherEngineFixture::stockAdvapi32());
        fixture.dir().write(rel / "system.reg", "WINE REGISTRY Version 2\n");
        if (folder && folder->ends_with("-tc1")) {
            const auto manifest = fixture.threadContextManifest();
            const fs::path runtime = fixture.root() / "Runtime";
            LauncherThreadContextRuntime::prepare(runtime / "LauncherRuntime-11-cp28", runtime / "LauncherThreadContext-1",
                                                  runtime / *folder, LauncherThreadContextRuntime::Variant::base, manifest,
                                                  std::nullopt, {}, {}, {}, manifest);
        }
        if (folder) bind(bottle, *folder);
        return entry;
    }
    void bind(const Bottle& bottle, const std::string& folder) {
        writeFileAtomically(bottle.metadataURL(), R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" +
                                                      (fixture.root() / "Runtime" / folder / "bin/wine").string() + "\"}");
    }
    std::string boundFolder(const LauncherEntry& entry) {
        return family->boundRuntime(fixture.workspace().bottle(entry)).binDirectory.parent_path().filename().string();
    }
    std::string run(const LauncherEntry& entry, const LaunchPlan* plan = nullptr) {
        try {
            const auto chooser = choice();
            const WineRuntime engine = fixture.workspace().withMutation(
                [&] { return chooser.prepareRuntime(entry, plan, {}, [this](const std::string& l) { lines.push_back(l); }); });
            return engine.binDirectory.parent_path().filename().string();
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    }
};

TEST(LauncherEngineChoice, DecisionTable) {
    struct Case {
        std::string name;
        LauncherKind kind;
        GraphicsStack graphics;
        Demand demand;
        bool plan;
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
        ChoiceScene scene(true, c.controller);
        scene.demand = c.demand;
        const LauncherEntry entry = scene.record(c.kind, c.graphics, c.bound);
        EXPECT_EQ(scene.run(entry, c.plan ? aPlan : nullptr), c.expected) << c.name;
        if (!c.expected.starts_with("error")) {
            EXPECT_EQ(scene.boundFolder(entry), c.expected) << c.name;
        }
        for (const auto& prefix : LauncherEngineCopies::stagingPrefixes())
            EXPECT_TRUE(test::entriesStartingWith(scene.fixture.root() / "Runtime", prefix).empty()) << c.name;
    }
}

TEST(LauncherEngineChoice, AFilesystemEngineReplacesTheBottlesModulesWithTheBinding) {
    ChoiceScene scene;
    const LauncherEntry entry = scene.record(LauncherKind::battlenet, GraphicsStack::softwareCEF, "LauncherRuntime-11-cp28");
    EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28-fs1-controller1");
    const Bottle bottle = scene.fixture.workspace().bottle(entry);
    auto delivered = LauncherEngineFixture::delivered();
    EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/system32/advapi32.dll"), delivered["x86_64-windows/advapi32.dll"]);
    EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/syswow64/advapi32.dll"), delivered["i386-windows/advapi32.dll"]);
    EXPECT_FALSE(fs::exists(bottle.prefix / LauncherFileSecurity::checkpointFolder / "pending.json"));
    EXPECT_EQ(scene.activator,
              (std::vector<std::string>{
                  "attest LauncherRuntime-11-cp28-fs1-controller1 wine-11.0 (audited CP28 controller-1)",
                  "preflight LauncherRuntime-11-cp28-fs1-controller1"}));
}

TEST(LauncherEngineChoice, RefusalsKeepTheBindingAsItWas) {
    const std::string base = "LauncherRuntime-11-cp28";
    {
        ChoiceScene scene;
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
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            if (boundary == "launcherEngines.filesystem.cloned")
                writeFileAtomically(bottle.metadataURL(), test::slurp(bottle.metadataURL()) + " ");
        });
        EXPECT_EQ(scene.run(entry),
                  "error: The launcher's settings changed during engine selection. Its existing binding was retained.");
        StepBoundary::setHookForTesting({});
        EXPECT_EQ(scene.boundFolder(entry), base);
    }
    {
        // The graphics preflight fails after the rebind: the previous file comes back byte for byte.
        ChoiceScene scene(true, false);
        const auto entry = scene.record(LauncherKind::gog, GraphicsStack::wineD3D, base);
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        const std::string before = test::slurp(bottle.metadataURL());
        scene.preflightFailure = [] { throw LauncherWorkspaceError::message("preflight refused"); };
        EXPECT_EQ(scene.run(entry), "error: preflight refused");
        EXPECT_EQ(test::slurp(bottle.metadataURL()), before);
    }
}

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
    LauncherEngineCopies::Configuration configuration;
    configuration.delivery.origin = "https://127.0.0.1:9/engine/components/";
    configuration.delivery.lockWaitSeconds = 0.3;
    configuration.bundles = busy.fixture.tables();
    configuration.componentPins = busy.fixture.componentPins();
    busy.copies.emplace(busy.fixture.workspace(), configuration);
    busy.family.emplace(*busy.copies, CR::Manifests{std::nullopt, busy.fixture.threadContextManifest()});
    const auto held = busy.record(LauncherKind::battlenet, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
    const test::LockHolder holder(busy.fixture.root() / LauncherComponentDelivery::lockFileName);
    EXPECT_TRUE(busy.run(held).starts_with("error: ")) << busy.run(held);
    EXPECT_EQ(busy.boundFolder(held), "LauncherRuntime-11-cp28");
}

TEST(LauncherEngineChoice, ARunningLauncherRestartsOnlyForWhatItCanGet) {
    {
        ChoiceScene scene;
        scene.demand = Demand::threadContext;
        const auto entry = scene.record(LauncherKind::gog, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        EXPECT_TRUE(scene.choice().needsThreadContextRestart(entry, bottle, aPlan, {}, {}));
        scene.demand = Demand::unchanged;
        EXPECT_FALSE(scene.choice().needsThreadContextRestart(entry, bottle, aPlan, {}, {}));
    }
    {
        ChoiceScene offline(false, true);
        offline.demand = Demand::threadContext;
        const auto entry = offline.record(LauncherKind::gog, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
        std::vector<std::string> lines;
        EXPECT_FALSE(offline.choice().needsThreadContextRestart(entry, offline.fixture.workspace().bottle(entry), aPlan,
                                                                {}, [&](const std::string& l) { lines.push_back(l); }));
        EXPECT_EQ(lines, std::vector<std::string>(2, "Compatibility update unavailable; using the installed engine."));
    }
}

} // namespace
} // namespace kw

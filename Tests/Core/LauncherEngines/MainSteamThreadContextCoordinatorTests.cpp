/*
 * Exercises moving the main Steam bottle between its plain engine and copies that carry
 * thread-context and controller layers. MainScene builds the bottle and engine on disk and
 * supplies fake services that record their calls; run performs one preparation and returns an
 * engine folder name or an error text, while bound reads back what the bottle's metadata names.
 * Comparing the two shows whether a switch was really recorded. The last test kills the process at
 * successive steps to check that the binding stays usable.
 */
#include "Bottles/BottleManager.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/MainSteamThreadContextCoordinator.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace MS = MainSteamThreadContextCoordinator;
namespace CR = ControllerRuntime;
using test::LauncherEngineFixture;
using Demand = ManagedRendererDemand;

// Builds the smallest plan these tests need, a single game role, so the graphics stack is the only
// thing that varies between plans.
LaunchPlan plan(GraphicsStack stack) {
    LaunchPlan p;
    p.title = "Game";
    LaunchRolePlan role;
    role.role = LaunchRole::game;
    role.graphicsStack = stack;
    p.roles = {role};
    return p;
}

// The main bottle on the fixture's managed engine, bundles published, a fake activator.
struct MainScene {
    LauncherEngineFixture fixture;
    fs::path runtime = fixture.root() / "Runtime";
    Bottle bottle{"main", fixture.root() / "Bottles/main"};
    // active and demand are read through this when a service is called, so a test can change them
    // between runs on the same scene.
    bool active = false;
    Demand demand = Demand::threadContext;
    std::vector<std::string> activator, lines;
    // Runs after the preflight has been recorded, so a refused preflight still shows up in
    // activator.
    std::function<void()> preflightFailure;
    bool withController;

    // Without controller the manifest has no controller part, and results end in -tc1 instead of
    // -tc1-controller1. Without bundles no component is published locally, which is how the outage
    // is staged.
    explicit MainScene(bool controller = true, bool bundles = true) : withController(controller) {
        fixture.writeManagedEngine();
        if (bundles) {
            fixture.publishBundle(LauncherComponentBundles::threadContextFolder);
            auto delivered = LauncherEngineFixture::delivered();
            for (const char* path : {CR::winebusPath, CR::sdlPath}) {
                fixture.dir().write(fs::path("Runtime/Controller-1") / path, delivered[path]);
                ::chmod((runtime / "Controller-1" / path).c_str(), 0755);
            }
        }
        fs::create_directories(bottle.prefix / "drive_c");
        fixture.dir().write("Bottles/main/system.reg", "WINE REGISTRY Version 2\n");
        bindTo("HalvornRuntime-2.0");
    }
    // Records an engine in the bottle's metadata by the full path of its wine binary, the value
    // that bound later reduces to a folder name.
    void bindTo(const std::string& folder) {
        writeFileAtomically(bottle.metadataURL(), R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" +
                                                      (runtime / folder / "bin/wine").string() + "\"}");
    }
    WineRuntime engine(const std::string& folder) const {
        return {WineRuntime::Kind::wine, runtime / folder / "bin", runtime / folder / "bin/wine"};
    }
    MS::Client client(const LaunchPlan* p) {
        LauncherEngineCopies::Configuration copies;
        // The origin is on the local machine, so the tests do not depend on a remote server;
        // components come from the bundles published in the fixture.
        copies.delivery.origin = "https://127.0.0.1:9/engine/components/";
        copies.bundles = fixture.tables();
        LauncherEngineChoiceServices services;
        services.isActive = [this](const Bottle&) { return active; };
        services.demand = [this](const LaunchPlan*) { return demand; };
        // The binding check runs first, as a throw from it must stop the preflight before anything
        // is recorded. An entry reads like "preflight HalvornRuntime-2.0-tc1-controller1 Game
        // dxmt": engine folder, label name, graphics stack.
        services.graphicsPreflight = [this](const LauncherEntry& labels, const Bottle& b, const WineRuntime& e,
                                            const GraphicsStackActivator::BindingCheck& check) {
            check(b);
            activator.push_back("preflight " + e.binDirectory.parent_path().filename().string() + " " + labels.name +
                                " " + toString(labels.graphics));
            if (preflightFailure) preflightFailure();
        };
        services.attestBaseline = [this](const Bottle& b, const WineRuntime& e, const std::string& version,
                                         const GraphicsStackActivator::BindingCheck& check) {
            check(b);
            activator.push_back("attest " + e.binDirectory.parent_path().filename().string() + " " + version);
        };
        const CR::Manifests manifests{withController ? std::optional(fixture.controllerManifest()) : std::nullopt,
                                      fixture.threadContextManifest()};
        return MS::standardClient(fixture.root(), copies, manifests, services, bottle, p, {},
                                  [this](const std::string& l) { lines.push_back(l); });
    }
    // Builds a new client for each call, so state carries over between runs through the disk and
    // the scene, not through the client. A result of Runtime/HalvornRuntime-2.0-tc1/bin is
    // returned as HalvornRuntime-2.0-tc1, and an exception becomes its message after "error: ", so
    // both outcomes can be compared as strings.
    std::string run(const std::string& from, const LaunchPlan* p) {
        try {
            return client(p).prepare(engine(from), bottle, p, {}, [this](const std::string& l) { lines.push_back(l); })
                .binDirectory.parent_path().filename().string();
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    }
    // Reads the metadata afresh instead of trusting what run returned. It needs a recorded runtime
    // to exist, which the constructor provides through bindTo.
    std::string bound() const {
        return BottleManager(WineRuntime{}).recordedRuntime(bottle)->binDirectory.parent_path().filename().string();
    }
};

TEST(MainSteamThreadContextCoordinator, SwitchesWhileIdleAndSaysWhatItDid) {
    MainScene scene;
    const LaunchPlan eligible = plan(GraphicsStack::dxmt);
    EXPECT_EQ(scene.run("HalvornRuntime-2.0", &eligible), "HalvornRuntime-2.0-tc1-controller1");
    EXPECT_EQ(scene.bound(), "HalvornRuntime-2.0-tc1-controller1");
    EXPECT_EQ(scene.lines.back(), "Steam's thread compatibility support is ready.");
    EXPECT_EQ(scene.activator.back(), "preflight HalvornRuntime-2.0-tc1-controller1 Game dxmt");

    // And back for a game that needs the original engine.
    scene.demand = Demand::original;
    const LaunchPlan gptk = plan(GraphicsStack::d3dMetalUser);
    // Only the -tc1 part is dropped. The controller layer does not depend on the demand and has to
    // survive the way back.
    EXPECT_EQ(scene.run("HalvornRuntime-2.0-tc1-controller1", &gptk), "HalvornRuntime-2.0-controller1");
    EXPECT_EQ(scene.lines.back(), "Steam's original engine is restored for the selected settings.");

    // A plan on DXVK is not eligible: the engine stays without its thread-context layer.
    scene.demand = Demand::threadContext;
    const LaunchPlan dxvk = plan(GraphicsStack::dxvk);
    EXPECT_EQ(scene.run("HalvornRuntime-2.0-controller1", &dxvk), "HalvornRuntime-2.0-controller1");
}

TEST(MainSteamThreadContextCoordinator, OutOfScopeOrBusyBottlesAreNotChanged) {
    const LaunchPlan eligible = plan(GraphicsStack::wineD3D);
    {
        MainScene scene;
        scene.bottle.name = "other";
        EXPECT_EQ(scene.run("HalvornRuntime-2.0", &eligible), "HalvornRuntime-2.0");
        // The name is restored so that the engine's folder is the only reason left for standing
        // aside.
        scene.bottle.name = "main";
        EXPECT_EQ(scene.run("LauncherRuntime-11-cp28", &eligible), "LauncherRuntime-11-cp28"); // outside the family
    }
    {
        MainScene scene;
        scene.active = true;
        // The plan needs another engine while the bottle is in use, so the run has to fail instead
        // of starting the game on the wrong one.
        EXPECT_EQ(scene.run("HalvornRuntime-2.0", &eligible),
                  "error: Close Steam and its games, then try Play again to switch to the engine required by the "
                  "selected graphics settings.");
        // With no engine change demanded, only the controller layer is outstanding. That can wait,
        // so the busy bottle gets a message instead of an error and keeps its engine.
        scene.demand = Demand::unchanged;
        EXPECT_EQ(scene.run("HalvornRuntime-2.0", nullptr), "HalvornRuntime-2.0");
        EXPECT_EQ(scene.lines.back(), "Controller support will be prepared after Steam and its games close.");
        EXPECT_EQ(scene.bound(), "HalvornRuntime-2.0");
    }
}

TEST(MainSteamThreadContextCoordinator, AnOutageOrAFailedPreflightLeavesTheBindingAsItWas) {
    const LaunchPlan eligible = plan(GraphicsStack::dxmt);
    {
        MainScene scene(false, false);
        // The raw bytes are compared, which also catches a rewrite that names the same engine but
        // alters other metadata.
        const std::string before = test::slurp(scene.bottle.metadataURL());
        EXPECT_EQ(scene.run("HalvornRuntime-2.0", &eligible), "HalvornRuntime-2.0");
        EXPECT_EQ(scene.lines.back(), "Thread compatibility update unavailable; using Steam's verified installed engine.");
        EXPECT_EQ(test::slurp(scene.bottle.metadataURL()), before);
        // No copy could be made, so there was nothing to preflight.
        EXPECT_TRUE(scene.activator.empty());
    }
    {
        MainScene scene(false);
        const std::string before = test::slurp(scene.bottle.metadataURL());
        scene.preflightFailure = [] { throw LauncherWorkspaceError::message("preflight refused"); };
        // Unlike an outage, a refused preflight reaches the caller as an error, yet the metadata
        // must end up byte for byte as before.
        EXPECT_EQ(scene.run("HalvornRuntime-2.0", &eligible), "error: preflight refused");
        EXPECT_EQ(test::slurp(scene.bottle.metadataURL()), before);
        EXPECT_TRUE(fs::exists(scene.runtime / "HalvornRuntime-2.0-tc1")); // prepared copies stay
    }
}

TEST(MainSteamThreadContextCoordinator, AKilledSwitchWithAFailingPreflightLeavesAWorkingBinding) {
    const LaunchPlan eligible = plan(GraphicsStack::dxmt);
    int killPoints = 0;
    // Each round kills the child one step boundary later, on a fresh scene. With five boundaries,
    // rounds 1 to 5 end by signal, round 6 exits normally and ends the loop, and killPoints is 5.
    for (int killAt = 1;; ++killAt) {
        MainScene scene(false);
        scene.preflightFailure = [] { throw LauncherWorkspaceError::message("preflight refused"); };
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            // Installed after the fork, so only the child is killed. SIGKILL cannot be caught, so
            // no destructor or rollback code runs and the disk stays exactly as that step left it.
            StepBoundary::setHookForTesting([&](std::string_view) {
                if (++seen == killAt) ::raise(SIGKILL);
            });
            // The refused preflight comes back as a string, so a child that is not killed still
            // reaches the normal exit.
            scene.run("HalvornRuntime-2.0", &eligible);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFSIGNALED(status)) break;
        killPoints = killAt;
        // The binding names the engine before or the verified copy; the next launch works on it.
        const std::string bound = scene.bound();
        EXPECT_TRUE(bound == "HalvornRuntime-2.0" || bound == "HalvornRuntime-2.0-tc1") << killAt << " " << bound;
        // The next launch gets a working preflight and starts from whichever engine the killed run
        // left bound. It must finish the switch from either one, even with partial work still on
        // disk.
        scene.preflightFailure = {};
        EXPECT_EQ(scene.run(bound, &eligible), "HalvornRuntime-2.0-tc1") << killAt;
        EXPECT_EQ(scene.bound(), "HalvornRuntime-2.0-tc1") << killAt;
    }
    // Guards against an empty pass: if the hook were never reached, the first child would exit
    // normally and no interrupted state would have been checked.
    EXPECT_GE(killPoints, 5);
    std::cout << "main Steam switch with a failing preflight: " << killPoints << " kill points\n";
}

} // namespace
} // namespace kw

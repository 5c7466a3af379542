// The engine session's graphics half with the real activator and routing transaction: a fake
// runtime, a fixture bottle and a registry in memory. Steam is not installed in the bottle, so
// every call ends where the client would start, after the graphics work.

#include "Steam/SignInHelperWatches.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsActivation/GraphicsStackActivatorError.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamError.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/GraphicsActivationFixtures.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/InMemoryRegistryBackend.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;

const std::string versionKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game.exe";

struct GraphicsSession {
    test::TempSupportRoot support{"engine-graphics"};
    test::FakeWineRuntime fake;
    test::ActivationFixture activation{support / "fixture", false};
    const Bottle& bottle = activation.bottle;
    test::InMemoryRegistryBackend registry;
    GraphicsStackSessionPlan sessionPlan;
    GraphicsExecutableRoutingPlan routingPlan;
    std::vector<std::string> lines;
    SignInHelperWatches signInHelpers;

    GraphicsSession() {
        std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
        BottleMetadata metadata;
        metadata.runtimeBin = fake.runtime().wineBinary.string();
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(bottle.metadataURL()) << metadata.encode();

        for (const GraphicsComponentID id : allGraphicsComponentIDs) test::installGraphicsComponent(id);
        sessionPlan = GraphicsStackSessionPlan::resolve(GraphicsStack::dxmt, MoltenVKSelection::automatic(), {"game.exe"});
        LaunchRolePlan game;
        game.role = LaunchRole::game;
        game.executable = "game.exe";
        game.graphicsStack = GraphicsStack::dxmt;
        LaunchPlan launch;
        launch.steamAppID = 42;
        launch.title = "Stand In Game";
        launch.roles = {game};
        routingPlan = GraphicsExecutableRouter::derive(launch, sessionPlan);
    }

    // The call with both plans (or only the session plan) and one Windows-version route; what it
    // throws, which must be the missing Steam client when the graphics work went through.
    void ensure(bool withRoutes = true) {
        lines.clear();
        EngineSwitcher::ensureEngine(
            {.backend = "dxmt",
             .title = "Stand In Game",
             .managedRuntime = fake.runtime(),
             .bottle = bottle,
             .graphicsSessionPlan = sessionPlan,
             .graphicsRoutingPlan = withRoutes ? std::optional(routingPlan) : std::nullopt,
             .windowsVersionRoutes = withRoutes ? std::map<std::string, std::string>{{"game.exe", "win10"}}
                                                : std::map<std::string, std::string>{},
             .onLine = [this](const std::string& line) { lines.push_back(line); },
             .services = {.registry = &registry}}, signInHelpers);
    }

    bool said(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::size_t registryWrites() const {
        return registry.count("applyRoutes") + registry.count("importRegistry") + registry.count("setString") +
               registry.count("deleteKey") + registry.count("removeString");
    }
};

void expectSteamMissing(GraphicsSession& session) {
    try {
        session.ensure();
        ADD_FAILURE() << "Steam started in a bottle without it";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.kind(), SteamError::Kind::notInstalled) << error.description();
    }
}

TEST(EngineSessionGraphicsTests, PreparesTheStackAndTheRoutesThatAreNotInPlace) {
    GraphicsSession session;
    ASSERT_FALSE(session.sessionPlan.isPrepared(session.bottle));
    ASSERT_FALSE(GraphicsExecutableRouter::isPrepared(session.routingPlan, session.bottle, session.registry));

    expectSteamMissing(session);

    // DXMT's winemetal.dll is placed by the real activator, the routes and the Windows version
    // are in the registry, and the session went on as far as the tag.
    EXPECT_TRUE(session.sessionPlan.isPrepared(session.bottle));
    EXPECT_TRUE(session.activation.liveState().count("drive_c/windows/system32/winemetal.dll"));
    EXPECT_TRUE(GraphicsExecutableRouter::isPrepared(session.routingPlan, session.bottle, session.registry));
    const auto version = session.registry.values(versionKey);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->at("Version"), "win10");
    EXPECT_TRUE(session.said("==> Verifying this game's graphics-component activation\u2026"));
    EXPECT_TRUE(
        session.said("==> Applying per-executable graphics routes (Steam/CEF keep their resolved client route)\u2026"));
    EXPECT_TRUE(fs::exists(session.bottle.prefix / EngineSwitcher::activeEngineFileName));
}

TEST(EngineSessionGraphicsTests, LeavesAPreparedBottleAsItIs) {
    GraphicsSession session;
    expectSteamMissing(session);
    const auto before = session.activation.snapshot();
    const auto writes = session.registryWrites();

    expectSteamMissing(session);

    EXPECT_EQ(session.activation.snapshot(), before);
    EXPECT_EQ(session.registryWrites(), writes);
    EXPECT_TRUE(session.said("==> Reusing verified graphics-component activation receipt."));
    EXPECT_TRUE(session.said("==> Reusing verified per-executable graphics routes."));
    EXPECT_FALSE(session.said("==> Verifying this game's graphics-component activation\u2026"));
}

// A program of another launcher in the bottle: with routes the router's own check refuses
// before the registry is read; without them the graphics recovery refuses. Either way nothing
// of the bottle changes and Steam is never reached.
TEST(EngineSessionGraphicsTests, ABusyBottleIsRefusedWithNothingChanged) {
    for (const bool withRoutes : {true, false}) {
        SCOPED_TRACE(withRoutes ? "with routes" : "session plan only");
        GraphicsSession session;
        fs::create_directories(session.support / "bin");
        fs::create_symlink("/bin/sleep", session.support / "bin/game.exe");
        RunningProcess busy = ShellRunner::spawn(session.support / "bin/game.exe", {"30"},
                                                 {.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
                                                  .currentDirectory = session.bottle.driveC()});
        // Busy once /proc shows the program standing in the bottle.
        const fs::path cwd = "/proc/" + std::to_string(busy.pid()) + "/cwd";
        for (int i = 0; i < 400; ++i) {
            std::error_code ec;
            if (fs::read_symlink(cwd, ec) == fs::canonical(session.bottle.driveC())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto before = session.activation.snapshot();

        try {
            session.ensure(withRoutes);
            ADD_FAILURE() << "a busy bottle was accepted";
        } catch (const GraphicsExecutableRouterError& error) {
            EXPECT_TRUE(withRoutes);
            EXPECT_EQ(error.kind(), GraphicsExecutableRouterError::Kind::bottleBusy);
        } catch (const GraphicsStackActivatorError& error) {
            EXPECT_FALSE(withRoutes);
            EXPECT_EQ(error.kind(), GraphicsStackActivatorError::Kind::bottleBusy);
        }

        busy.terminate();
        busy.wait();
        EXPECT_EQ(session.activation.snapshot(), before);
        EXPECT_EQ(session.registryWrites(), 0u);
        EXPECT_EQ(session.registry.count("stringValues"), 0u);
        EXPECT_FALSE(fs::exists(session.bottle.prefix / EngineSwitcher::activeEngineFileName));
        EXPECT_FALSE(session.said("==> Verifying this game's graphics-component activation\u2026"));
    }
}

} // namespace
} // namespace kw

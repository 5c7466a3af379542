/*
 * Runs EngineSwitcher::ensureEngine for a wined3d session and checks two ways it refuses to start
 * one: the bottle's recorded Wine is absent or another one, or the runtime cannot serve the
 * requested synchronization mode. A fixture puts a fake runtime and a bottle on disk, and the
 * tests look at the thrown error, the lines sent to onLine and the calls the fake runtime
 * received. Together they pin an order: the mode is judged first, then reported, and only then is
 * the binding compared.
 */
#include "Steam/SignInHelperWatches.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

// A scripted runtime that passes the WineD3D availability check, and a bottle on disk.
struct EngineFixture {
    test::TempSupportRoot support{"engine-session"};
    test::FakeWineRuntime fake;
    Bottle bottle{"main", support / "Bottles/main"};
    std::vector<std::string> lines;
    SignInHelperWatches signInHelpers;

    EngineFixture() {
        fs::create_directories(fake.root() / "lib/wine/x86_64-windows");
        // The stubs must not be empty: a d3d11.dll of zero bytes counts as a missing WineD3D
        // component.
        for (const char* dll : {"d3d10core.dll", "d3d11.dll", "dxgi.dll"})
            std::ofstream(fake.root() / "lib/wine/x86_64-windows" / dll) << "MZ";
        fs::create_directories(bottle.driveC());
        std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
    }

    // Until this runs the bottle has no metadata file, which is the "no recorded binding" case.
    void bindTo(const std::string& wine) const {
        BottleMetadata metadata;
        metadata.runtimeBin = wine;
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(bottle.metadataURL()) << metadata.encode();
    }

    WineRuntime ensure(SyncMode mode) {
        return EngineSwitcher::ensureEngine({.backend = "wined3d",
                                             .title = "Stand In Game",
                                             .managedRuntime = fake.runtime(),
                                             .bottle = bottle,
                                             .sessionSynchronization = mode,
                                             .onLine = [this](const std::string& l) { lines.push_back(l); }}, signInHelpers);
    }
};

TEST(EngineSessionTests, ABottleBoundElsewhereIsRefusedWithNothingChanged) {
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "bound to another wine" : "no recorded binding");
        EngineFixture fixture;
        if (recorded) fixture.bindTo((fixture.support / "elsewhere/bin/wine").string());
        try {
            fixture.ensure(SyncMode::automatic);
            ADD_FAILURE() << "accepted";
        } catch (const EngineSwitcher::SwitchError& error) {
            EXPECT_EQ(error.description(),
                      "Stand In Game requested wined3d, but Halvorn could not activate that exact graphics stack. The "
                      "bottle's recorded Wine/wineserver binding changed before graphics preparation. Nothing was "
                      "modified or launched.");
        }
        // No call reached the fake runtime and no active engine file was written, which backs the
        // message's claim that nothing was modified or launched.
        EXPECT_TRUE(fixture.fake.calls().empty());
        EXPECT_FALSE(fs::exists(fixture.bottle.prefix / EngineSwitcher::activeEngineFileName));
        // The mode had already been settled and reported when the binding was refused, so exactly
        // this one line is expected.
        ASSERT_EQ(fixture.lines.size(), 1u);
        EXPECT_EQ(fixture.lines[0], "==> Wine synchronization: requested auto, effective disabled (runtime capability verified).");
    }
}

TEST(EngineSessionTests, UnservableSynchronisationIsRefusedFirst) {
    EngineFixture fixture;
    // The binding is correct here, so only the mode can cause the refusal.
    fixture.bindTo(fixture.fake.runtime().wineBinary.string());
    try {
        fixture.ensure(SyncMode::mSync);
        ADD_FAILURE() << "accepted";
    } catch (const WineProcessError& error) {
        EXPECT_EQ(error.mode(), SyncMode::mSync);
    }
    // Even the synchronization line is absent, so the refusal comes before the report.
    EXPECT_TRUE(fixture.lines.empty());
    EXPECT_TRUE(fixture.fake.calls().empty());
}

} // namespace
} // namespace kw

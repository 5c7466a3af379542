// The launcher engine transactions under power loss: each clone build (base, notification,
// filesystem, thread-context, controller) and the journaled replacement of a bottle's system
// files with its commit and its rollback, cut at every step boundary and after it returned, on a
// file system that keeps only what was synced. A clone is then published whole, byte for byte,
// or not at all; the bottle holds its old modules and binding or its new ones.

#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Support/KilledChild.hpp"
#include "Support/PowerLossSweep.hpp"
#include "SystemFileScene.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace LFS = LauncherFileSecurity;
using test::LauncherEngineFixture;
using test::Survived;
using SystemFileTree = test::SystemFileScene::Tree;

// One clone build, run on top of the ones before it in the table.
struct CloneBuild {
    std::string name;
    std::function<void()> build;
    std::vector<fs::path> published; // what it publishes, the engine itself last
};

TEST(LauncherEnginePowerLoss, CloneBuildsPublishWholeEnginesOrNothing) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    LauncherEngineFixture fixture;
    const auto copies = fixture.copies("https://127.0.0.1:9/engine/components/");
    const fs::path runtime = fixture.root() / "Runtime";
    // The installed engine lives in a support folder of its own, with a graphics component beside
    // it that the base clone copies too.
    const fs::path installed = fixture.root() / "Support/Runtime/HalvornRuntime-2.0";
    const fs::path component = runtime / "Components/dxvk/3.0.1";
    const fs::path threadContext = runtime / "LauncherRuntime-11-cp28-tc1";
    const fs::path controller = runtime / "LauncherRuntime-11-cp28-tc1-controller1";
    const auto tc = fixture.threadContextManifest();
    const ControllerRuntime::Manifests manifests{fixture.controllerManifest(), tc};

    const std::vector<CloneBuild> builds = {
        {"launcher engine base clone", [&] { copies.prepareRuntime(installed, {}); }, {component, copies.runtimeRoot()}},
        {"launcher engine notification clone", [&] { copies.prepareNotificationRuntime({}, {}, {}); },
         {copies.notificationRuntimeRoot()}},
        {"launcher engine filesystem clone", [&] { copies.prepareFilesystemRuntime(LauncherKind::epic, {}, {}, {}); },
         {copies.filesystemRuntimeRoot(LauncherKind::epic)}},
        {"launcher engine thread-context clone",
         [&] {
             LauncherThreadContextRuntime::prepare(copies.runtimeRoot(), runtime / "LauncherThreadContext-1", threadContext,
                                                   LauncherThreadContextRuntime::Variant::base, tc, std::nullopt, {}, {},
                                                   {}, tc);
         },
         {threadContext}},
        {"launcher engine controller clone",
         [&] {
             ControllerRuntime::prepare(threadContext, runtime / "Controller-1", controller,
                                        {LauncherThreadContextRuntime::Variant::base, true}, {}, {}, {}, manifests);
         },
         {controller}},
    };

    auto layOut = [&](size_t built) {
        fs::remove_all(runtime);
        fs::remove_all(fixture.root() / "Support");
        fixture.workspace().initialize();
        LauncherEngineFixture::writeEngine(installed);
        fixture.dir().write("Support/Runtime/Components/dxvk/3.0.1/x64/d3d11.dll", "dxvk d3d11");
        for (const char* bundle : {LauncherComponentBundles::notificationsFolder, LauncherComponentBundles::filesystemFolder,
                                   LauncherComponentBundles::threadContextFolder})
            fixture.publishBundle(bundle);
        auto delivered = LauncherEngineFixture::delivered();
        for (const char* path : {ControllerRuntime::winebusPath, ControllerRuntime::sdlPath})
            fixture.dir().write(fs::path("Runtime/Controller-1") / path, delivered[path]);
        for (size_t i = 0; i < built; ++i) builds[i].build();
    };

    for (size_t index = 0; index < builds.size(); ++index) {
        const CloneBuild& clone = builds[index];
        layOut(index + 1);
        std::map<fs::path, std::map<std::string, std::string>> whole;
        for (const auto& folder : clone.published) whole[folder] = test::treeSnapshot(folder);
        const auto tally = test::sweepPowerLoss(
            mount.crashFs(),
            {clone.name, [&] { layOut(index); }, clone.build, [] {},
             [&] {
                 bool mixed = false;
                 for (const auto& folder : clone.published)
                     if (fs::exists(folder)) {
                         const auto found = test::treeSnapshot(folder);
                         EXPECT_EQ(found, whole[folder]) << folder << " is published, but not whole";
                         mixed = mixed || found != whole[folder];
                     }
                 const Survived survived = mixed                                   ? Survived::other
                                           : fs::exists(clone.published.back()) ? Survived::fresh
                                                                                 : Survived::old;
                 // The next build finishes the rest, and the one after it sweeps what the cut left.
                 EXPECT_NO_THROW(clone.build());
                 for (const auto& folder : clone.published) EXPECT_EQ(test::treeSnapshot(folder), whole[folder]);
                 EXPECT_NO_THROW(copies.prepareRuntime(installed, {}));
                 for (const auto& prefix : LauncherEngineCopies::stagingPrefixes()) {
                     EXPECT_TRUE(test::entriesStartingWith(runtime, prefix).empty()) << prefix;
                     EXPECT_TRUE(test::entriesStartingWith(component.parent_path(), prefix).empty()) << prefix;
                 }
                 return survived;
             }});
        EXPECT_EQ(tally.other, 0u) << clone.name;
    }
}

// Run with a bottle bound to an older engine, whose binding a rollback writes back, and with one
// never bound, whose binding a rollback removes.
TEST(LauncherEnginePowerLoss, SystemFileReplacementLeavesTheOldModulesAndBindingOrTheNewOnes) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    for (const bool bound : {true, false}) {
        const std::string binding = bound ? " (bound before)" : " (never bound)";
        SCOPED_TRACE(binding);
        test::SystemFileScene scene;
        scene.bound = bound;
        scene.lay();
        const auto before = scene.state();
        scene.transaction();
        const auto after = scene.state();
        const fs::path journal = scene.bottle.prefix / LFS::checkpointFolder / "pending.json";

        // Recovery's outcome, with the staged files a cut left before the journal existed taken
        // out: the next preparation removes them.
        auto recovered = [&] {
            EXPECT_FALSE(fs::exists(journal)) << "recovery left its journal";
            auto state = scene.state();
            for (auto it = state.begin(); it != state.end();)
                it = it->first.find(LFS::stagedFilePrefix) != std::string::npos ? state.erase(it) : std::next(it);
            return state;
        };
        // Whatever was left, the next replacement finishes, and leaves nothing of its own behind.
        auto finishes = [&] {
            EXPECT_NO_THROW(scene.transaction());
            EXPECT_EQ(scene.state(), after);
            for (const char* folder : {"system32", "syswow64"})
                EXPECT_EQ(test::entriesStartingWith(scene.bottle.prefix / "drive_c/windows" / folder, "."),
                          std::vector<std::string>{})
                    << folder;
        };
        auto judged = [](const SystemFileTree& state, const SystemFileTree& old, const SystemFileTree& fresh) {
            if (state == old) return Survived::old;
            if (state == fresh) return Survived::fresh;
            std::string found;
            for (const auto& [path, entry] : state) found += "\n  " + path + " = " + entry;
            ADD_FAILURE() << "neither the modules and binding before nor those after:" << found;
            return Survived::other;
        };

        const auto replaced = test::sweepPowerLoss(
            mount.crashFs(), {"system-file replacement with its commit" + binding, [&] { scene.lay(); },
                              [&] { scene.transaction(); }, [&] { scene.recover(); },
                              [&] {
                                  const Survived survived = judged(recovered(), before, after);
                                  finishes();
                                  return survived;
                              }});
        EXPECT_EQ(replaced.other, 0u);

        // A replacement killed after its commit, before its journal went, is taken back whole,
        // modules and binding; that rollback is then cut in turn. Whatever the cut, recovery
        // takes the bottle back to what it was before.
        const auto rolledBack = test::sweepPowerLoss(
            mount.crashFs(),
            {"system-file replacement rollback" + binding,
             [&] {
                 scene.lay();
                 ASSERT_EQ(test::runInChild([&] {
                               StepBoundary::setHookForTesting([](std::string_view boundary) {
                                   if (boundary == "launcherFileSecurity.prepare.removeJournal") ::raise(SIGKILL);
                               });
                               scene.transaction();
                           }),
                           test::ChildEnd::killed);
                 ASSERT_TRUE(fs::exists(journal));
             },
             [&] { scene.recover(); }, [&] { scene.recover(); },
             [&] {
                 const Survived survived = judged(recovered(), after, before);
                 finishes();
                 return survived;
             }});
        EXPECT_EQ(rolledBack.other, 0u);
    }
}

} // namespace
} // namespace kw

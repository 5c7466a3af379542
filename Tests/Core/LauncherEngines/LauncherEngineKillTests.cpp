// Crash safety of the launcher engine transactions: each runs in a child that is SIGKILLed at its
// n-th step boundary (before every write, rename and journal write); then recovery or the next
// call must leave the state before or the state after, byte for byte, and the next run must work.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "LauncherEngineChoiceScene.hpp"
#include "SystemFileScene.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/KillAtStep.hpp"
#include "Support/KilledChild.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace LFS = LauncherFileSecurity;
using test::LauncherEngineFixture;
using Tree = std::map<std::string, std::string>;

// Runs `body` in a child killed at its `killAt`-th boundary. True when the kill happened, false
// when the body finished first (every boundary has been covered).
bool runKilledAt(int killAt, const std::function<void()>& body) {
    const auto run = test::runKilledAtStep(body, killAt - 1);
    if (run.killed()) return true;
    EXPECT_EQ(run.end, test::ChildEnd::finished) << "the transaction failed on its own";
    return false;
}

using KillScene = test::SystemFileScene;

TEST(LauncherEngineKillSweep, SystemFileReplacementWithItsCommit) {
    Tree before, after;
    {
        KillScene scene;
        before = scene.state();
        scene.transaction();
        after = scene.state();
    }
    int killPoints = 0;
    for (int killAt = 1;; ++killAt) {
        for (const bool recoverFirst : {true, false}) {
            KillScene scene;
            if (!runKilledAt(killAt, [&] { scene.transaction(); })) goto done;
            if (recoverFirst) {
                // Recovery alone: the state before, or the state after when the journal was gone.
                scene.recover();
                // (Staged files a kill left before the journal existed go at the next preparation.)
                Tree recovered = scene.state();
                for (auto it = recovered.begin(); it != recovered.end();)
                    it = it->first.find(LFS::stagedFilePrefix) != std::string::npos ? recovered.erase(it)
                                                                                     : std::next(it);
                EXPECT_TRUE(recovered == before || recovered == after) << "killed at boundary " << killAt;
            }
            // The next transaction works and finishes the change.
            scene.transaction();
            EXPECT_EQ(scene.state(), after) << "killed at boundary " << killAt;
            EXPECT_FALSE(fs::exists(scene.bottle.prefix / LFS::checkpointFolder / "pending.json"));
            EXPECT_TRUE(test::entriesStartingWith(scene.bottle.prefix / "drive_c/windows/system32",
                                                  LFS::stagedFilePrefix)
                            .empty());
        }
        killPoints = killAt;
    }
done:
    // Two preserved copies, two stages, the journal, two replacements, the commit and its write,
    // the journal's removal.
    EXPECT_GE(killPoints, 9);
    std::cout << "system-file replacement: " << killPoints << " kill points\n";
}

// Runs `body` in a child that dies at the `occurrence`-th pass of `boundary`: right there, or in
// the middle of the first file write after it.
test::ChildEnd runKilledAtNamed(const std::string& boundary, int occurrence, bool inTheNextWrite,
                                const std::function<void()>& body) {
    return test::runInChild([&] {
        int seen = 0;
        StepBoundary::setHookForTesting([&](std::string_view reached) {
            if (reached != boundary || ++seen != occurrence) return;
            if (inTheNextWrite) test::killAtNextFileWrite();
            else ::raise(SIGKILL);
        });
        body();
    });
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A kill in the middle of an atomic write leaves the writer's temporary beside its destination;
// in the bottle's system folders the next transaction removes it.
TEST(LauncherEngineKillSweep, WritesKilledHalfwayLeaveNothingInTheSystemFolders) {
    Tree after;
    {
        KillScene scene;
        scene.transaction();
        after = scene.state();
    }
    struct Case {
        std::string name;
        std::string boundary; // the write after its occurrence is cut
        int occurrence;
        bool inRecovery; // the transaction was killed before its commit; its recovery is cut
        std::string leftover; // what the cut write left
    };
    const std::vector<Case> cases = {
        {"staging the 32-bit module", "launcherFileSecurity.prepare.stage", 1, false, "syswow64/..halvorn-filesystem-"},
        {"staging the 64-bit module", "launcherFileSecurity.prepare.stage", 2, false, "system32/..halvorn-filesystem-"},
        {"restoring the 64-bit module", "launcherFileSecurity.restore.module", 1, true, "system32/.advapi32.dll.tmp-"},
        {"restoring the 32-bit module", "launcherFileSecurity.restore.module", 2, true, "syswow64/.advapi32.dll.tmp-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KillScene scene;
        if (c.inRecovery) {
            ASSERT_EQ(runKilledAtNamed("launcherFileSecurity.prepare.commit", 1, false, [&] { scene.transaction(); }),
                      test::ChildEnd::killed);
            ASSERT_EQ(runKilledAtNamed(c.boundary, c.occurrence, true,
                                       [&] {
                                           LFS::recoverPending(scene.bottle, {scene.oldEngine, scene.engine},
                                                               scene.components, [] { return false; }, {});
                                       }),
                      test::ChildEnd::killed);
        } else {
            ASSERT_EQ(runKilledAtNamed(c.boundary, c.occurrence, true, [&] { scene.transaction(); }),
                      test::ChildEnd::killed);
        }
        const fs::path windows = scene.bottle.prefix / "drive_c/windows";
        const fs::path leftover = fs::path(c.leftover);
        const auto names = folderNames(windows / leftover.parent_path());
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name.starts_with(leftover.filename().string());
        })) << "the cut write left nothing";

        scene.transaction();
        EXPECT_EQ(scene.state(), after);
        for (const char* folder : {"system32", "syswow64"})
            EXPECT_EQ(folderNames(windows / folder), std::vector<std::string>{"advapi32.dll"}) << folder;
    }
}

// A user's files beside the modules are never taken for ours, however close their names.
TEST(LauncherEngineKillSweep, TheSweepTakesOnlyItsOwnNames) {
    KillScene scene;
    const fs::path system32 = scene.bottle.prefix / "drive_c/windows/system32";
    const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const std::vector<std::string> ours = {
        ".halvorn-filesystem-" + uuid,
        "..halvorn-filesystem-" + uuid + ".tmp-0123456789ab",
        ".advapi32.dll.tmp-0123456789ab",
    };
    const std::vector<std::string> others = {
        ".halvorn-filesystem-notes",
        ".halvorn-filesystem-" + uuid + ".bak",
        "..halvorn-filesystem-" + uuid + ".tmp-0123",
        ".advapi32.dll.tmp-0123456789ab.bak",
        ".kernel32.dll.tmp-0123456789ab",
        "advapi32.dll.tmp-0123456789ab",
    };
    for (const auto& name : ours) scene.dir.write(fs::path("bottle/drive_c/windows/system32") / name, "left");
    for (const auto& name : others) scene.dir.write(fs::path("bottle/drive_c/windows/system32") / name, "mine");
    LFS::removeStaleStagedFiles(scene.bottle);
    std::vector<std::string> expected = others;
    expected.push_back("advapi32.dll");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(system32), expected);
}

// A game start whose plan leaves the engine as it is, after a first start killed anywhere: the
// launcher never runs on a bottle whose modules and binding disagree, and no journal is left.
TEST(LauncherEngineKillSweep, AGameStartAfterAKilledStartFindsTheBottleWhole) {
    int killPoints = 0;
    int recovered = 0;
    for (int killAt = 1;; ++killAt) {
        test::ChoiceScene scene;
        const LauncherEntry entry = scene.record(LauncherKind::battlenet, GraphicsStack::softwareCEF,
                                                 "LauncherRuntime-11-cp28");
        const Bottle bottle = scene.fixture.workspace().bottle(entry);
        const fs::path journal = bottle.prefix / LFS::checkpointFolder / "pending.json";
        if (!runKilledAt(killAt, [&] { scene.run(entry); })) break;
        killPoints = killAt;
        recovered += fs::exists(journal) ? 1 : 0;

        const std::string engine = scene.run(entry, test::aPlan);
        ASSERT_FALSE(engine.starts_with("error")) << killAt << ": " << engine;
        EXPECT_EQ(scene.boundFolder(entry), engine) << killAt;
        EXPECT_FALSE(fs::exists(journal)) << killAt;
        const bool replaced = engine.starts_with("LauncherRuntime-11-cp28-fs1");
        auto delivered = LauncherEngineFixture::delivered();
        EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/system32/advapi32.dll"),
                  replaced ? delivered["x86_64-windows/advapi32.dll"] : LauncherEngineFixture::stockAdvapi64())
            << killAt << " " << engine;
        EXPECT_EQ(test::slurp(bottle.prefix / "drive_c/windows/syswow64/advapi32.dll"),
                  replaced ? delivered["i386-windows/advapi32.dll"] : LauncherEngineFixture::stockAdvapi32())
            << killAt << " " << engine;
        // The next start without a plan finishes the change.
        EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28-fs1-controller1") << killAt;
    }
    EXPECT_GE(recovered, 3); // kills that left a journal for the game start to recover
    std::cout << "start, then a game start: " << killPoints << " kill points, " << recovered << " with a journal\n";
}

TEST(LauncherEngineKillSweep, CloneBuildsPublishWholeEnginesOrNothing) {
    int killPoints = 0;
    for (int killAt = 1;; ++killAt) {
        LauncherEngineFixture fixture;
        fixture.writeManagedEngine();
        fixture.publishBundle(LauncherComponentBundles::notificationsFolder);
        fixture.publishBundle(LauncherComponentBundles::filesystemFolder);
        const auto copies = fixture.copies("https://127.0.0.1:9/engine/components/");
        const auto build = [&] {
            copies.prepareInstalledRuntime({});
            copies.prepareFilesystemRuntime(LauncherKind::epic, {}, {}, {});
        };
        if (!runKilledAt(killAt, build)) break;
        killPoints = killAt;
        // Whatever was published verifies; the next call finishes the rest and sweeps the staging.
        for (const auto& [folder, pins] :
             std::vector<std::pair<fs::path, LauncherWorkspace::Pins>>{
                 {copies.runtimeRoot(), fixture.runtimePins},
                 {copies.notificationRuntimeRoot(), fixture.notificationPins},
                 {copies.filesystemRuntimeRoot(LauncherKind::epic), copies.filesystemRuntimePins(LauncherKind::epic)}})
            if (fs::exists(folder)) {
                EXPECT_NO_THROW(fixture.workspace().verifiedRuntime(folder, pins)) << killAt;
            }
        build();
        fixture.workspace().withMutation([&](const WorkspaceLock& lock) { copies.prepareInstalledRuntime(lock, {}); });
        copies.prepareRuntime(fixture.root() / "Runtime/HalvornRuntime-2.0", {});
        for (const auto& prefix : LauncherEngineCopies::stagingPrefixes())
            EXPECT_TRUE(test::entriesStartingWith(fixture.root() / "Runtime", prefix).empty()) << killAt << prefix;
    }
    EXPECT_GE(killPoints, 6);
    std::cout << "clone builds (base, notification, filesystem): " << killPoints << " kill points\n";
}

TEST(LauncherEngineKillSweep, ThreadContextAndControllerClonesPublishWholeOrNothing) {
    int killPoints = 0;
    for (int killAt = 1;; ++killAt) {
        LauncherEngineFixture fixture;
        const fs::path runtime = fixture.root() / "Runtime";
        const fs::path base = runtime / "LauncherRuntime-11-cp28";
        LauncherEngineFixture::writeEngine(base);
        fixture.publishBundle(LauncherComponentBundles::threadContextFolder);
        auto delivered = LauncherEngineFixture::delivered();
        for (const char* path : {ControllerRuntime::winebusPath, ControllerRuntime::sdlPath})
            fixture.dir().write(fs::path("Runtime/Controller-1") / path, delivered[path]);
        const auto tc = fixture.threadContextManifest();
        const ControllerRuntime::Manifests manifests{fixture.controllerManifest(), tc};
        const auto build = [&] {
            LauncherThreadContextRuntime::prepare(base, runtime / "LauncherThreadContext-1", runtime / "LauncherRuntime-11-cp28-tc1",
                                                  LauncherThreadContextRuntime::Variant::base, tc, std::nullopt, {}, {}, {}, tc);
            ControllerRuntime::prepare(runtime / "LauncherRuntime-11-cp28-tc1", runtime / "Controller-1",
                                       runtime / "LauncherRuntime-11-cp28-tc1-controller1",
                                       {LauncherThreadContextRuntime::Variant::base, true}, {}, {}, {}, manifests);
        };
        if (!runKilledAt(killAt, build)) break;
        killPoints = killAt;
        // No half clone under a final name: whatever is published verifies; the next run finishes.
        if (fs::exists(runtime / "LauncherRuntime-11-cp28-tc1")) {
            EXPECT_NO_THROW(LauncherThreadContextRuntime::verify(runtime / "LauncherRuntime-11-cp28-tc1",
                                                                 LauncherThreadContextRuntime::Variant::base, tc, tc))
                << killAt;
        }
        build();
        EXPECT_NO_THROW(ControllerRuntime::verify(runtime / "LauncherRuntime-11-cp28-tc1-controller1",
                                                  {LauncherThreadContextRuntime::Variant::base, true},
                                                  *manifests.current));
    }
    EXPECT_GE(killPoints, 7);
    std::cout << "thread-context and controller clones: " << killPoints << " kill points\n";
}

} // namespace
} // namespace kw

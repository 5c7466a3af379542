// Crash safety of the launcher engine transactions: each runs in a child that is SIGKILLed at its
// n-th step boundary (before every write, rename and journal write); then recovery or the next
// call must leave the state before or the state after, byte for byte, and the next run must work.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace LFS = LauncherFileSecurity;
using test::LauncherEngineFixture;
using Tree = std::map<std::string, std::string>;

// Runs `body` in a child killed at its `killAt`-th boundary. True when the kill happened, false
// when the body finished first (every boundary has been covered).
bool runKilledAt(int killAt, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int seen = 0;
        StepBoundary::setHookForTesting([&](std::string_view) {
            if (++seen == killAt) ::raise(SIGKILL);
        });
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the transaction failed on its own";
    return false;
}

Tree withoutCheckpoint(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.starts_with(".halvorn-compatibility") ? tree.erase(it) : std::next(it);
    return tree;
}

struct KillScene {
    test::TempDir dir{"lfs-kill"};
    Bottle bottle{"launcher", dir / "bottle"};
    WineRuntime oldEngine{WineRuntime::Kind::wine, dir / "old/bin", dir / "old/bin/wine"};
    WineRuntime engine{WineRuntime::Kind::wine, dir / "fs1/bin", dir / "fs1/bin/wine"};
    LauncherEngineFixture fixture;
    std::vector<LFS::Component> components = LFS::components(fixture.componentPins());

    static std::string metadata(const WineRuntime& runtime) {
        return R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" + runtime.wineBinary.string() + "\"}";
    }
    KillScene() {
        dir.write("bottle/drive_c/windows/system32/advapi32.dll", LauncherEngineFixture::stockAdvapi64());
        dir.write("bottle/drive_c/windows/syswow64/advapi32.dll", LauncherEngineFixture::stockAdvapi32());
        dir.write("bottle/system.reg", "WINE REGISTRY Version 2\n");
        dir.write("bottle/kestrelwick.json", metadata(oldEngine));
        auto delivered = LauncherEngineFixture::delivered();
        dir.write("fs1/bin/wine", "wine");
        dir.write("fs1/lib/wine/i386-windows/advapi32.dll", delivered["i386-windows/advapi32.dll"]);
        dir.write("fs1/lib/wine/x86_64-windows/advapi32.dll", delivered["x86_64-windows/advapi32.dll"]);
    }
    void transaction() const {
        LFS::prepare(bottle, engine, components, [] { return false; }, {}, {}, [this] {
            StepBoundary::reach("test.commit.write");
            writeFileAtomically(bottle.metadataURL(), metadata(engine));
        });
    }
    // The bottle's files, with this scene's own folder written as "<dir>" so scenes compare.
    Tree state() const {
        Tree tree = withoutCheckpoint(test::treeSnapshot(bottle.prefix));
        for (auto& [path, entry] : tree)
            for (size_t at; (at = entry.find(dir.path().string())) != std::string::npos;)
                entry.replace(at, dir.path().string().size(), "<dir>");
        return tree;
    }
};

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
                LFS::recoverPending(scene.bottle, {scene.oldEngine, scene.engine}, scene.components,
                                    [] { return false; }, {});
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
        fixture.workspace().withMutation(
            [&] { copies.prepareInstalledRuntime({}, LauncherEngineCopies::OperationLock::heldByCaller); });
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

/*
 * Checks how a workspace finds its engine and when it refuses to hand one out. Small shell scripts
 * stand in for the engine's programs, and pins are a map from a path inside the engine folder to
 * the SHA-256 of the file expected there. An engine that is incomplete, changed, or replaced by a
 * link or FIFO is refused with a fixed sentence. The last test covers the one bottle that may keep
 * an engine path from its saved record, and the refusals of the others while no managed engine is
 * installed.
 */
#include "Core/Launchers/LauncherTesting.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::refusal;
using test::workspaceAt;

TEST(LauncherWorkspaceEnginesTests, TheBaseEngineIsVerifiedAgainstItsPins) {
    test::TempDir dir("engines");
    const fs::path engine = dir / LauncherWorkspace::baseRuntimeFolder;
    const std::string notReady = "The launcher engine is not ready. Install the launcher or repair the engine first.";
    EXPECT_EQ(refusal([&] { workspaceAt(dir.path()).runtime(); }), notReady);
    // The polls ask without an exception while the engine is not in place.
    EXPECT_FALSE(workspaceAt(dir.path()).runtimeIfInPlace());
    // With wine alone the engine still counts as not in place; wineserver is required as well.
    dir.write(fs::relative(engine / "bin/wine", dir.path()), "#!/bin/sh\n");
    fs::permissions(engine / "bin/wine", fs::perms::owner_all);
    EXPECT_EQ(refusal([&] { workspaceAt(dir.path()).runtime(); }), notReady);
    EXPECT_FALSE(workspaceAt(dir.path()).runtimeIfInPlace());
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        dir.write(fs::relative(engine / program, dir.path()), "#!/bin/sh\n");
        fs::permissions(engine / program, fs::perms::owner_all);
    }
    // The pin is taken from the script just written, so this engine matches it and both lookups
    // must give the same paths.
    const std::string wineDigest = sha256::hexOfFile(engine / "bin/wine");
    LauncherWorkspace pinned({dir.path(), {{"bin/wine", wineDigest}}, {}, std::nullopt, nullptr, {}});
    const WineRuntime runtime = pinned.runtime();
    EXPECT_EQ(runtime.wineBinary, engine / "bin/wine");
    EXPECT_EQ(runtime.binDirectory, engine / "bin");
    const auto inPlace = pinned.runtimeIfInPlace();
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->wineBinary, runtime.wineBinary);
    EXPECT_EQ(inPlace->binDirectory, runtime.binDirectory);

    // This pin has the length of a digest but not the file's value. A changed engine throws from
    // runtimeIfInPlace too; its empty answer is kept for an engine that is not in place.
    LauncherWorkspace changed({dir.path(), {{"bin/wine", std::string(64, '0')}}, {}, std::nullopt, nullptr, {}});
    EXPECT_EQ(refusal([&] { changed.runtime(); }), "The launcher engine changed. Launch was stopped: bin/wine");
    EXPECT_EQ(refusal([&] { changed.runtimeIfInPlace(); }), "The launcher engine changed. Launch was stopped: bin/wine");
    // The digest is that of a real engine file, so the refusal comes from the pinned path climbing
    // out of the engine folder and not from a mismatch.
    LauncherWorkspace escaping({dir.path(), {{"../../../outside", wineDigest}}, {}, std::nullopt, nullptr, {}});
    EXPECT_EQ(refusal([&] { escaping.runtime(); }), LauncherWorkspace::leavesEnvironmentMessage);
    EXPECT_EQ(refusal([&] { escaping.runtimeIfInPlace(); }), LauncherWorkspace::leavesEnvironmentMessage);
}

TEST(LauncherWorkspaceEnginesTests, APlantedFIFOOrLinkAtAPinnedPathFailsAtOnce) {
    // Any program in a bottle can replace an engine file through its Z: drive.
    test::TempDir dir("engines");
    const fs::path engine = dir / LauncherWorkspace::baseRuntimeFolder;
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        dir.write(fs::relative(engine / program, dir.path()), "#!/bin/sh\n");
        fs::permissions(engine / program, fs::perms::owner_all);
    }
    const fs::path ntdll = engine / "lib/wine/x86_64-unix/ntdll.so";
    fs::create_directories(ntdll.parent_path());
    // A link to a file with the pinned bytes still fails: what it points at may change after the check.
    const fs::path pinnedBytes = engine / "lib/wine/x86_64-unix/ntdll.so.orig";
    dir.write(fs::relative(pinnedBytes, dir.path()), "the engine's ntdll");
    // The pin for bin/wine matches its file, so a failure can come only from the ntdll.so entry.
    const LauncherWorkspace pinned({dir.path(),
                                    {{"bin/wine", sha256::hexOfFile(engine / "bin/wine")},
                                     {"lib/wine/x86_64-unix/ntdll.so", sha256::hexOfFile(pinnedBytes)}},
                                    {},
                                    std::nullopt,
                                    nullptr,
                                    {}});
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        // In the first round nothing is there and remove does nothing; in the second it clears the
        // FIFO, without which the link could not be created.
        fs::remove(ntdll);
        if (fifo) ASSERT_EQ(::mkfifo(ntdll.c_str(), 0600), 0);
        else fs::create_symlink(pinnedBytes.filename(), ntdll);
        const std::string expected = "Could not read " + ntdll.string() + ": " +
                                     (fifo ? "it is not a regular file." : "it is a symbolic link.");
        // 0: refused with that sentence, 1: verified, 2: refused otherwise.
        EXPECT_EQ(test::exitCodeUnderWatchdog([&] {
                      // Opening a FIFO for reading can block until a writer appears. The call
                      // therefore runs under the watchdog and reports its outcome as a number, so
                      // a hang fails the test and does not stall the run.
                      try {
                          (void)pinned.runtime();
                          return 1;
                      } catch (const std::exception& error) {
                          return std::string(error.what()) == expected ? 0 : 2;
                      }
                  }),
                  0);
    }
}

TEST(LauncherWorkspaceEnginesTests, OnlyTheAdoptedEpicBottleKeepsItsOldEngine) {
    test::TempSupportRoot support;
    const LauncherWorkspace workspace;
    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    legacy.legacyRuntimeBin = "/opt/old-engine/bin/wine";
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(legacy)), std::nullopt); // no record yet
    workspace.initialize();
    // The answer comes from the saved record: before this save the entry in memory already held
    // the path, and the lookup still found nothing.
    workspace.save(legacy);
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(legacy)), "/opt/old-engine/bin/wine");
    // The bottle's name matches but its prefix lies elsewhere, so the name alone does not grant
    // the old engine.
    EXPECT_EQ(workspace.retainedLegacyRuntime(Bottle{"epic", support / "elsewhere/epic"}), std::nullopt);
    const LauncherEntry other("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic", LauncherKind::epic);
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(other)), std::nullopt);

    // Without the managed engine nothing is prepared and no binding is accepted.
    const auto prepare = [&](const CancellationCheck& isCancelled) {
        // prepareRuntime takes the lock as an argument, so it can be called only from inside
        // withMutation.
        workspace.withMutation(
            [&](const WorkspaceLock& lock) { workspace.prepareRuntime(lock, other, nullptr, isCancelled, {}); });
    };
    EXPECT_EQ(refusal([&] { prepare({}); }),
              "The launcher engine is not ready. Install the launcher or repair the engine first.");
    EXPECT_EQ(refusal([&] { workspace.boundRuntime(workspace.bottle(other)); }),
              "This environment has no valid launcher engine binding.");
    // The engine is still missing here, so getting CancellationError shows that cancellation is
    // checked before the engine is looked for.
    EXPECT_THROW(prepare([] { return true; }), CancellationError);
}

} // namespace
} // namespace kw

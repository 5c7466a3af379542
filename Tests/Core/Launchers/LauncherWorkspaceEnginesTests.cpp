#include "Core/Launchers/LauncherTesting.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        dir.write(fs::relative(engine / program, dir.path()), "#!/bin/sh\n");
        fs::permissions(engine / program, fs::perms::owner_all);
    }
    const std::string wineDigest = sha256::hexOfFile(engine / "bin/wine");
    LauncherWorkspace pinned({dir.path(), {{"bin/wine", wineDigest}}, {}, std::nullopt, nullptr, {}});
    const WineRuntime runtime = pinned.runtime();
    EXPECT_EQ(runtime.wineBinary, engine / "bin/wine");
    EXPECT_EQ(runtime.binDirectory, engine / "bin");

    LauncherWorkspace changed({dir.path(), {{"bin/wine", std::string(64, '0')}}, {}, std::nullopt, nullptr, {}});
    EXPECT_EQ(refusal([&] { changed.runtime(); }), "The launcher engine changed. Launch was stopped: bin/wine");
    LauncherWorkspace escaping({dir.path(), {{"../../../outside", wineDigest}}, {}, std::nullopt, nullptr, {}});
    EXPECT_EQ(refusal([&] { escaping.runtime(); }), LauncherWorkspace::leavesEnvironmentMessage);
}

TEST(LauncherWorkspaceEnginesTests, OnlyTheAdoptedEpicBottleKeepsItsOldEngine) {
    test::TempSupportRoot support;
    const LauncherWorkspace workspace;
    LauncherEntry legacy(LauncherWorkspace::legacyEpicID, "Epic Games", LauncherKind::epic);
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    legacy.legacyRuntimeBin = "/opt/old-engine/bin/wine";
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(legacy)), std::nullopt); // no record yet
    workspace.initialize();
    workspace.save(legacy);
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(legacy)), "/opt/old-engine/bin/wine");
    EXPECT_EQ(workspace.retainedLegacyRuntime(Bottle{"epic", support / "elsewhere/epic"}), std::nullopt);
    const LauncherEntry other("0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF", "Epic", LauncherKind::epic);
    EXPECT_EQ(workspace.retainedLegacyRuntime(workspace.bottle(other)), std::nullopt);

    // Without the managed engine nothing is prepared and no binding is accepted.
    EXPECT_EQ(refusal([&] { workspace.prepareRuntime(other, nullptr, {}, {}); }),
              "The launcher engine is not ready. Install the launcher or repair the engine first.");
    EXPECT_EQ(refusal([&] { workspace.boundRuntime(workspace.bottle(other)); }),
              "This environment has no valid launcher engine binding.");
    EXPECT_THROW(workspace.prepareRuntime(other, nullptr, [] { return true; }, {}), CancellationError);
}

} // namespace
} // namespace kw

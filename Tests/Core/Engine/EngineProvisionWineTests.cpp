/*
 * Runs real Wine end to end: provisioning unpacks the engine, the runtime it reports is used to
 * create a bottle, and a process in that bottle must echo a word back. The test skips itself where
 * Debian's wine64 is absent.
 */
#include "Bottles/BottleManager.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;

// A fresh support folder: provisioning installs the engine archive the build ships (Debian's Wine
// in the engine's layout), and a bottle made on that engine runs a Windows command.
TEST(EngineProvisionWine, TheShippedEngineRunsABottle) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    test::TempSupportRoot root("engine-wine");
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
    EngineProvisioner::provision([](const std::string&) {});
    ASSERT_TRUE(EngineProvisioner::engineInstalled());
    const auto runtime = EngineProvisioner::provisionedRuntime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->wineBinary, KWPaths::runtime() / "HalvornRuntime-2.0/bin/wine");

    // Destroyed before root, so the server is stopped while the support folder still exists, and
    // this also happens when a later ASSERT returns early.
    struct StopServer {
        fs::path prefix;
        ~StopServer() { test::WinePrefix::killServer(prefix); }
    } stop{KWPaths::bottles() / "main"};
    const BottleManager store(*runtime);
    const Bottle main = store.create("main");
    ASSERT_TRUE(main.exists());
    const WineProcess process(*runtime, main);
    const ShellResult result = process.run({"cmd", "/c", "echo", "engine-ok"}, {.timeoutSeconds = 120});
    EXPECT_EQ(result.exitCode, 0);
    // Searched for rather than compared whole, since the captured output also holds the line
    // ending.
    EXPECT_NE(result.output.find("engine-ok"), std::string::npos) << result.output;
}

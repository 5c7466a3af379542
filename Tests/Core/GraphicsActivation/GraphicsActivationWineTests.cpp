// Against a real prefix of Debian's Wine: a stack placed into system32 with fixture files, a
// Windows command run under the receipt's overrides, and the baseline put back byte for byte.

#include "GraphicsActivation/GraphicsStackActivator.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/GraphicsActivationFixtures.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace GSA = GraphicsStackActivator;

// The order matters: Wine's own digests are taken before activation, the command runs while DXVK
// is in place, and the server is killed before migration and restore, because both take the idle
// check and a running bottle would be refused.
TEST(GraphicsActivationWine, DXVKIntoARealPrefixAndBack) {
    if (!DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    TempSupportRoot support("activation-wine-support");
    TempDir dir("activation-wine");
    const Bottle bottle = WinePrefix::makePrivate(dir / "prefix", "activation");
    ActivationFixture payloads(dir / "payloads");
    const WineRuntime runtime = DebianWineRuntime::shared().runtime();
    // The activator asks whether the bottle is idle and isActive answers the opposite question,
    // hence the negation.
    const auto idle = [](const Bottle& b) { return !LauncherUninstallActivity::isActive(b); };

    // These digests are the test's own record of the original modules, kept apart from the
    // activator's baseline so that the restore is checked against something it did not write.
    std::map<std::string, std::string> wineOwn;
    for (const char* module : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"})
        wineOwn[module] = sha256::hexOfFile(bottle.prefix / "drive_c/windows/system32" / module);

    const auto receipt = GSA::activate(GraphicsStack::dxvk, bottle, std::nullopt, payloads.dxvk(), std::nullopt,
                                       std::nullopt, idle);
    EXPECT_EQ(sha256::hexOfFile(bottle.prefix / "drive_c/windows/system32/d3d11.dll"),
              sha256::hexOfFile(payloads.dxvk()->payloadRoot / "dxvk-3.0.1/x64/d3d11.dll"));

    WineProcess process(runtime, bottle);
    // The command gets the override string from the receipt just returned, so it runs with the
    // settings that belong to the placed files.
    process.extraEnvironment = {{"WINEDLLOVERRIDES", receipt.requiredWINEDLLOVERRIDES()}};
    const auto result = process.run({"cmd", "/c", "echo", "stack in place"},
                                    {.drainGraceSeconds = 1.0, .timeoutSeconds = 120.0});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("stack in place"), std::string::npos) << result.output;
    WinePrefix::killServer(bottle.prefix);
    // Wine's helper processes may take a moment to go after the server; the in-use check sees them.
    for (int i = 0; i < 100 && LauncherUninstallActivity::isActive(bottle); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above waits at most 100 times 100 ms, about ten seconds. If the bottle is still
    // active the test ends here, since the later calls would fail for being busy and say nothing
    // about versions or restoring.
    ASSERT_FALSE(LauncherUninstallActivity::isActive(bottle));

    // Debian's Wine 8 is no Wine 11: the baseline migration refuses it with the version it printed.
    std::ofstream(bottle.metadataURL()) << BottleMetadata{runtime.wineBinary.string(), "2026-01-05T10:20:30Z", {}}.encode();
    try {
        GSA::migrateWineD3DBaseline(bottle, runtime, idle);
        ADD_FAILURE() << "Wine 8 was accepted";
    } catch (const GraphicsStackActivatorError& error) {
        EXPECT_EQ(error.kind(), GraphicsStackActivatorError::Kind::unsupportedRuntimeVersion);
        // rfind with position 0 looks for the text at the start alone, so any Wine 8 release
        // matches.
        EXPECT_EQ(error.first().rfind("wine-8.", 0), 0u) << error.first();
    }

    GSA::restoreBaseline(bottle, idle);
    for (const auto& [module, digest] : wineOwn)
        EXPECT_EQ(sha256::hexOfFile(bottle.prefix / "drive_c/windows/system32" / module), digest) << module;
    // Where the installed module can be read, the restored file is also compared with it, a source
    // independent of the prefix.
    if (auto own = debianWineModule("d3d11.dll")) {
        EXPECT_EQ(sha256::hexOfFile(bottle.prefix / "drive_c/windows/system32/d3d11.dll"), sha256::hex(*own));
    }
    EXPECT_TRUE(GSA::isBaselineRestored(bottle));
    WinePrefix::killServer(bottle.prefix);
}

} // namespace
} // namespace kw::test

// Debian's Wine with its 32-bit half (wine32), on a machine whose kernel runs 32-bit code: a bottle
// made before (no Wine module in syswow64, only a graphics stack's 32-bit DLLs, its update
// timestamp current) gets Wine's 32-bit files from the prefix update, keeps what the user had and
// the graphics stack's DLLs byte for byte, and then runs a 32-bit program. Skipped, with the
// reason, where the machine cannot run 32-bit code.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/DebianWineRuntime.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::size_t entriesOf(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(BottleThirtyTwoBitHalfWine, AnOldBottleGetsSyswow64FromThePrefixUpdateAndRunsA32BitProgram) {
    if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
    test::TempSupportRoot support;
    test::TempDir dir{"wow64-wine"};
    const Bottle bottle = test::WinePrefix::makePrivate(dir / "old", "old");
    struct ServerEnd {
        fs::path prefix;
        ~ServerEnd() { test::WinePrefix::killServer(prefix); }
    } serverEnd{bottle.prefix};
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    ASSERT_TRUE(WineThirtyTwoBit::hasThirtyTwoBitHalf(runtime));

    // As a 64-bit-only engine left it, once a graphics stack had been activated: its 32-bit DLLs
    // (i386 modules that are not Wine's) are all syswow64 holds.
    const fs::path sysWow64 = BottleThirtyTwoBitHalf::sysWow64(bottle);
    fs::remove_all(sysWow64);
    std::map<std::string, std::string> graphics;
    for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d12.dll"}) {
        test::PEBuilder::x86().build().writeTo(sysWow64 / dll);
        graphics[dll] = test::slurp(sysWow64 / dll) + "graphics stack's " + dll;
        dir.write(fs::path("old/drive_c/windows/syswow64") / dll, graphics[dll]);
    }
    ASSERT_TRUE(fs::exists(BottleThirtyTwoBitHalf::updateTimestamp(bottle)));
    const fs::path save = dir.write("old/drive_c/users/Public/Documents/save.dat", "progress");
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(bottle));

    // Under an emulator beside other work Wine's update of the 32-bit half runs past the
    // product's bound (the same setup as a new bottle's); the bound's own effect is not under test.
    EXPECT_TRUE(BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, {}, {}, test::thirtyTwoBitEmulated() ? 2400.0 : 900.0));
    EXPECT_GT(entriesOf(sysWow64), 700U);
    EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(bottle));
    EXPECT_FALSE(fs::exists(BottleThirtyTwoBitHalf::marker(bottle)));
    EXPECT_EQ(test::slurp(save), "progress");
    // The activation's receipt still describes the bottle: Wine leaves DLLs that are not its own.
    for (const auto& [dll, bytes] : graphics) EXPECT_EQ(test::slurp(sysWow64 / dll), bytes) << dll;

    // Wine's own 32-bit command interpreter, from the filled syswow64. Under an emulator a 32-bit
    // program alone takes a minute or more to start, and several on a busy machine.
    const ShellResult result = WineProcess(runtime, bottle)
                                   .run({(sysWow64 / "cmd.exe").string(), "/c", "echo", "%PROCESSOR_ARCHITECTURE%"},
                                        {.timeoutSeconds = test::thirtyTwoBitEmulated() ? 600.0 : 120.0});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("x86"), std::string::npos) << result.output;
}

} // namespace
} // namespace kw

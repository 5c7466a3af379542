// Debian's Wine with its 32-bit half (wine32), on a machine whose kernel runs 32-bit code: a bottle
// made before (no Wine module in syswow64, only a graphics stack's 32-bit DLLs, its update
// timestamp current) gets Wine's 32-bit files from the prefix update, keeps what the user had and
// the graphics stack's DLLs byte for byte, and then runs a 32-bit program. Skipped, with the
// reason, where the machine cannot run 32-bit code. A bottle whose syswow64 is a file keeps Wine's
// update from adding the half on any machine: its 64-bit programs still run, its 32-bit ones are
// refused with what to do, and the update is not run again while nothing changed.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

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
    EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, {}, {},
                                                   BottleThirtyTwoBitHalf::Attempt::unlessTheFailureStands,
                                                   test::thirtyTwoBitEmulated() ? 2400.0 : 900.0),
              BottleThirtyTwoBitHalf::Fill::filled);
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

// Needs no 32-bit code: the update is not run where it could not make syswow64. The computer is told
// it runs 32-bit code, and the runtime gets stand-ins of its 32-bit half where wine32 is missing,
// so that the fill runs wherever Debian's Wine does.
TEST(BottleThirtyTwoBitHalfWine, WhereSyswow64IsAFileTheFailureIsKeptAndA64BitProgramStillRuns) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    test::TempSupportRoot support;
    test::TempDir dir{"wow64-file"};
    const test::DebianWineRuntime wine(dir / "runtime");
    const WineRuntime runtime = wine.runtime();
    if (!WineThirtyTwoBit::hasThirtyTwoBitHalf(runtime))
        for (const char* half : {"lib/wine/i386-unix/ntdll.so", "lib/wine/i386-windows/ntdll.dll"})
            dir.write(fs::path("runtime") / half, "stand-in");
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const Bottle bottle = test::WinePrefix::makePrivate(dir / "old", "old");
    struct ServerEnd {
        fs::path prefix;
        ~ServerEnd() { test::WinePrefix::killServer(prefix); }
    } serverEnd{bottle.prefix};
    const fs::path sysWow64 = BottleThirtyTwoBitHalf::sysWow64(bottle);
    fs::remove_all(sysWow64);
    dir.write("old/drive_c/windows/syswow64", "a file where the folder belongs");
    const fs::path save = dir.write("old/drive_c/users/Public/Documents/save.dat", "progress");
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(bottle));

    std::vector<std::string> lines;
    const auto collect = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, collect), BottleThirtyTwoBitHalf::Fill::failed);
    const std::string why = "has no 32-bit half: Wine's update could not add it, because drive_c/windows/syswow64 in "
                            "it is not a folder (" + sysWow64.string() + "). Move that out of the way, then try again.";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "==> The Windows environment 'old' " + why);
    // Wine's update, which would run its 32-bit setup against the file for as long as it is let,
    // did not run: the bottle is as it was.
    EXPECT_EQ(test::slurp(sysWow64), "a file where the folder belongs");
    EXPECT_EQ(test::slurp(save), "progress");
    EXPECT_TRUE(fs::exists(BottleThirtyTwoBitHalf::updateTimestamp(bottle)));
    EXPECT_FALSE(fs::exists(BottleThirtyTwoBitHalf::marker(bottle)));

    // The next preparation does not run the update again.
    lines.clear();
    EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, collect),
              BottleThirtyTwoBitHalf::Fill::keptFailureStands);
    EXPECT_EQ(lines, std::vector<std::string>{"==> The Windows environment 'old' " + why});

    // Wine's own 64-bit command interpreter runs; a 32-bit program gets the sentence, and Wine never sees it.
    const WineProcess process(runtime, bottle);
    const ShellResult result =
        process.run({(bottle.driveC() / "windows/system32/cmd.exe").string(), "/c", "echo", "%PROCESSOR_ARCHITECTURE%"},
                    {.timeoutSeconds = 120});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("AMD64"), std::string::npos) << result.output;
    const fs::path program32 = test::PEBuilder::x86().build().writeTo(dir / "Setup/Setup.exe");
    try {
        process.run({program32.string()}, {.timeoutSeconds = 120});
        ADD_FAILURE() << "the 32-bit program was started";
    } catch (const WineProcessError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Setup.exe is a 32-bit Windows program, and the Windows environment 'old' " + why);
    }
}

} // namespace
} // namespace kw

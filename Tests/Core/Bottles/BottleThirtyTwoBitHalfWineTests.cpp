// Debian's Wine with its 32-bit half (wine32), on a machine whose kernel runs 32-bit code: a bottle
// made before (an empty syswow64, its update timestamp current) gets Wine's 32-bit files from the
// prefix update, keeps what the user had, and then runs a 32-bit program. Skipped, with the reason,
// where the machine cannot run 32-bit code.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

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

    // As a 64-bit-only engine left it.
    const fs::path sysWow64 = BottleThirtyTwoBitHalf::sysWow64(bottle);
    fs::remove_all(sysWow64);
    fs::create_directories(sysWow64);
    ASSERT_TRUE(fs::exists(BottleThirtyTwoBitHalf::updateTimestamp(bottle)));
    const fs::path save = dir.write("old/drive_c/users/Public/Documents/save.dat", "progress");
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(bottle));

    EXPECT_TRUE(BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle));
    EXPECT_GT(entriesOf(sysWow64), 700U);
    EXPECT_FALSE(fs::exists(BottleThirtyTwoBitHalf::marker(bottle)));
    EXPECT_EQ(test::slurp(save), "progress");

    // Wine's own 32-bit command interpreter, from the filled syswow64.
    const ShellResult result = WineProcess(runtime, bottle)
                                   .run({(sysWow64 / "cmd.exe").string(), "/c", "echo", "%PROCESSOR_ARCHITECTURE%"},
                                        {.timeoutSeconds = 120});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("x86"), std::string::npos) << result.output;
}

} // namespace
} // namespace kw

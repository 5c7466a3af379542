// A bottle made before the engine had its 32-bit half gets a full syswow64 the next time it is
// prepared, through Wine's own prefix update, keeping the user's files and registry; a kill at
// any step leaves the old or the new bottle, and the next preparation finishes the job.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Bottles/BottleError.hpp"
#include "Support/KillAtStep.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

// A small i386 Windows module, as Wine's own and the graphics stacks' 32-bit DLLs are.
std::string thirtyTwoBitModule() {
    const auto bytes = test::PEBuilder::x86().build().bytes;
    return {bytes.begin(), bytes.end()};
}

// A runtime of scripts whose `wineboot -u` behaves as Wine's was measured to: it fills syswow64
// only when the prefix's update timestamp is gone, leaves the DLLs that are not its own in place
// (it overwrites only its own placeholders), and writes the timestamp again. With the file "fail" beside the scripts it changes nothing and
// exits 1.
struct UpdatingRuntime {
    test::TempDir dir{"wow64-runtime"};
    explicit UpdatingRuntime(bool withThirtyTwoBitHalf = true) {
        write("bin/wine", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "wine $*" >> "$state/calls"
[ -f "$state/fail" ] && exit 1
if [ "$1" = "wineboot" ] && [ "$2" = "-u" ] && [ ! -e "$WINEPREFIX/.update-timestamp" ]; then
  mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
  for m in ntdll.dll kernel32.dll kernelbase.dll user32.dll d3d11.dll dxgi.dll; do
    f="$WINEPREFIX/drive_c/windows/syswow64/$m"
    grep -qs "not Wine's" "$f" || cp "$state/i386.dll" "$f"
  done
  echo "HKLM wine.inf" >> "$WINEPREFIX/system.reg"
  echo 1676758560 > "$WINEPREFIX/.update-timestamp"
fi
exit 0
)SH", true);
        write("bin/wineserver", "#!/bin/sh\nexit 0\n", true);
        write("state/i386.dll", thirtyTwoBitModule());
        if (withThirtyTwoBitHalf) {
            write("lib/wine/i386-unix/ntdll.so", "\x7f" "ELF");
            write("lib/wine/i386-windows/ntdll.dll", "MZ");
        }
    }
    void write(const std::string& relative, const std::string& text, bool executable = false) const {
        const fs::path file = dir.write(relative, text);
        if (executable) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
    }
    WineRuntime runtime() const { return WineRuntime{WineRuntime::Kind::wine, dir / "bin", dir / "bin/wine"}; }
    std::string calls() const { return test::slurp(dir / "state/calls"); }
};

// What a 64-bit-only engine left in a bottle's syswow64: nothing, or the 32-bit DLLs of the
// graphics stacks activated since (DXVK's, VKD3D-Proton's, DXMT's), none of them Wine's.
enum class Leftover { nothing, graphicsDLLs };

const char* const graphicsDLLs[] = {"d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll",
                                    "d3d12.dll", "d3d12core.dll", "winemetal.dll"};

// A bottle as a 64-bit-only engine left it: system32 full, syswow64 without Wine's modules, the
// update timestamp current, and what the user put there.
struct OldBottle {
    test::TempDir dir{"wow64-bottle"};
    Bottle bottle{"main", dir / "main"};
    Leftover leftover;
    explicit OldBottle(Leftover leftoverIn = Leftover::nothing) : leftover(leftoverIn) {
        dir.write("main/system.reg", "HKLM user key\n");
        dir.write("main/user.reg", "HKCU user settings\n");
        dir.write("main/.update-timestamp", "1676758560\n");
        dir.write("main/drive_c/windows/system32/kernel32.dll", "MZ");
        dir.write("main/drive_c/users/me/Documents/save.dat", "progress");
        dir.write("main/drive_c/Program Files/Game/game.exe", "MZ game");
        fs::create_directories(BottleThirtyTwoBitHalf::sysWow64(bottle));
        if (leftover == Leftover::graphicsDLLs)
            for (const char* dll : graphicsDLLs) dir.write(fs::path("main/drive_c/windows/syswow64") / dll, graphicsDLL(dll));
    }
    static std::string graphicsDLL(const std::string& name) { return thirtyTwoBitModule() + "not Wine's: " + name; }
    std::size_t sysWow64Entries() const {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(BottleThirtyTwoBitHalf::sysWow64(bottle), error);
             !error && it != fs::directory_iterator(); ++it)
            ++count;
        return count;
    }
    // The user's files and registry, and a graphics stack's DLLs, whatever happened.
    void expectUserStateKept() const {
        EXPECT_EQ(test::slurp(dir / "main/drive_c/users/me/Documents/save.dat"), "progress");
        EXPECT_EQ(test::slurp(dir / "main/drive_c/Program Files/Game/game.exe"), "MZ game");
        EXPECT_EQ(test::slurp(dir / "main/user.reg"), "HKCU user settings\n");
        EXPECT_EQ(test::slurp(dir / "main/system.reg").rfind("HKLM user key\n", 0), 0U);
        if (leftover != Leftover::graphicsDLLs) return;
        for (const char* dll : graphicsDLLs)
            EXPECT_EQ(test::slurp(BottleThirtyTwoBitHalf::sysWow64(bottle) / dll), graphicsDLL(dll)) << dll;
    }
    bool marked() const { return fs::exists(BottleThirtyTwoBitHalf::marker(bottle)); }
};

TEST(BottleThirtyTwoBitHalf, TheUpdateRunsWhenSyswow64LacksWinesModulesAndThe32BitHalfCanRun) {
    struct Case {
        const char* name;
        Leftover leftover = Leftover::nothing;
        bool missing = false;      // no syswow64 folder at all
        std::optional<std::string> core = std::nullopt; // Wine's core modules in syswow64 beforehand
        bool kernel = true;
        bool half = true;
        bool systemWine = true;
        bool updates = false;
    };
    const std::string i386 = thirtyTwoBitModule();
    const Case cases[] = {
        {.name = "old bottle, engine and kernel can", .updates = true},
        {.name = "old bottle without a syswow64 folder", .missing = true, .updates = true},
        {.name = "graphics DLLs only, from a stack activated before", .leftover = Leftover::graphicsDLLs,
         .updates = true},
        {.name = "Wine's modules cut short", .core = "MZ", .updates = true},
        {.name = "kernel runs no 32-bit code", .leftover = Leftover::graphicsDLLs, .kernel = false},
        {.name = "engine without its 32-bit half", .leftover = Leftover::graphicsDLLs, .half = false},
        {.name = "computer without the system's 32-bit Wine", .leftover = Leftover::graphicsDLLs,
         .systemWine = false},
        {.name = "Wine's modules already there", .core = i386},
        {.name = "Wine's modules and graphics DLLs", .leftover = Leftover::graphicsDLLs, .core = i386},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempSupportRoot support;
        const test::ThirtyTwoBitCodeAnswer kernel(c.kernel, c.systemWine);
        const UpdatingRuntime wine(c.half);
        const OldBottle old(c.leftover);
        if (c.core)
            for (const char* module : BottleThirtyTwoBitHalf::coreModules)
                old.dir.write(fs::path("main/drive_c/windows/syswow64") / module, *c.core);
        if (c.missing) fs::remove(BottleThirtyTwoBitHalf::sysWow64(old.bottle));
        const bool heldWinesModules = BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle);
        EXPECT_EQ(BottleThirtyTwoBitHalf::needsFill(old.bottle), !heldWinesModules);
        std::vector<std::string> lines;

        const bool updated = BottleThirtyTwoBitHalf::fillIfNeeded(
            wine.runtime(), old.bottle, [&](const std::string& line) { lines.push_back(line); });

        EXPECT_EQ(updated, c.updates);
        EXPECT_EQ(wine.calls(), c.updates ? "wine wineboot -u\n" : "");
        EXPECT_EQ(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle), c.updates || heldWinesModules);
        EXPECT_FALSE(old.marked());
        EXPECT_EQ(!lines.empty(), c.updates);
        old.expectUserStateKept();
    }
}

TEST(BottleThirtyTwoBitHalf, AFailedUpdateKeepsItsMarkerAndTheNextPreparationRunsItAgain) {
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    const OldBottle old;
    wine.write("state/fail", "");
    try {
        BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle);
        ADD_FAILURE() << "a failed update passed for a filled bottle";
    } catch (const BottleError& error) {
        EXPECT_EQ(error.kind(), BottleError::Kind::initializationFailed);
        EXPECT_NE(std::string(error.what()).find("did not add the 32-bit half (wineboot exit code 1)"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(old.marked());
    EXPECT_TRUE(BottleThirtyTwoBitHalf::needsFill(old.bottle));
    old.expectUserStateKept();

    fs::remove(wine.dir / "state/fail");
    EXPECT_TRUE(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle));
    EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle));
    EXPECT_FALSE(old.marked());
}

TEST(BottleThirtyTwoBitHalf, AnUpdateCutShortInsideWineIsRunAgainInFull) {
    // What a kill inside Wine's update leaves: the marker, a few of syswow64's files and a
    // timestamp Wine wrote again. Without the marker the bottle would look done, or Wine would
    // skip the update for its timestamp.
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    const OldBottle old;
    old.dir.write("main/.halvorn/syswow64-update", "2026-12-16T20:00:00Z\n");
    old.dir.write("main/drive_c/windows/syswow64/ntdll.dll", "MZ");
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(old.bottle));

    EXPECT_TRUE(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle));
    EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle));
    EXPECT_FALSE(old.marked());
    EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(old.bottle));
    old.expectUserStateKept();
}

TEST(BottleThirtyTwoBitHalf, AKillAtEveryStepLeavesTheOldOrTheNewBottleAndTheNextPreparationFinishes) {
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    std::optional<OldBottle> old;
    const auto fill = [&] { BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old->bottle); };
    const std::vector<std::string> expected = {"syswow64-fill.marked", "syswow64-fill.timestamp-removed",
                                               "syswow64-fill.updated", "syswow64-fill.done"};

    for (const Leftover leftover : {Leftover::nothing, Leftover::graphicsDLLs}) {
        SCOPED_TRACE(leftover == Leftover::nothing ? "empty syswow64" : "graphics DLLs in syswow64");
        old.reset();
        old.emplace(leftover);
        const std::size_t before = old->sysWow64Entries();
        const auto whole = test::runKilledAtStep(fill, -1);
        ASSERT_FALSE(whole.killed());
        ASSERT_EQ(whole.boundaries, expected);

        for (std::size_t at = 0; at < expected.size(); ++at) {
            SCOPED_TRACE("killed at " + expected[at]);
            old.reset();
            old.emplace(leftover);
            const auto run = test::runKilledAtStep(fill, static_cast<long>(at));
            ASSERT_TRUE(run.killed());
            // The old bottle (syswow64 as it was) or the new one (Wine's modules there), never a
            // third: and the user's state either way.
            const bool filled = BottleThirtyTwoBitHalf::holdsWinesCoreModules(old->bottle);
            EXPECT_TRUE(filled || old->sysWow64Entries() == before) << old->sysWow64Entries();
            old->expectUserStateKept();
            EXPECT_EQ(old->marked(), expected[at] != "syswow64-fill.done");
            EXPECT_EQ(BottleThirtyTwoBitHalf::needsFill(old->bottle), expected[at] != "syswow64-fill.done");

            EXPECT_NO_THROW(fill());
            EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old->bottle));
            EXPECT_FALSE(old->marked());
            EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(old->bottle));
            old->expectUserStateKept();
        }
    }
}

} // namespace
} // namespace kw

// A bottle made before the engine had its 32-bit half gets a full syswow64 the next time it is
// prepared, through Wine's own prefix update, keeping the user's files and registry; a kill at
// any step leaves the old or the new bottle, and the next preparation finishes the job.

#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Bottles/BottleError.hpp"
#include "Support/KillAtStep.hpp"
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

// A runtime of scripts whose `wineboot -u` behaves as Wine's was measured to: it fills syswow64
// only when the prefix's update timestamp is gone, and writes the timestamp again. With the file
// "fail" beside the scripts it changes nothing and exits 1.
struct UpdatingRuntime {
    test::TempDir dir{"wow64-runtime"};
    explicit UpdatingRuntime(bool withThirtyTwoBitHalf = true) {
        write("bin/wine", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "wine $*" >> "$state/calls"
[ -f "$state/fail" ] && exit 1
if [ "$1" = "wineboot" ] && [ "$2" = "-u" ] && [ ! -e "$WINEPREFIX/.update-timestamp" ]; then
  mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
  for m in kernel32.dll ntdll.dll user32.dll; do echo MZ > "$WINEPREFIX/drive_c/windows/syswow64/$m"; done
  echo "HKLM wine.inf" >> "$WINEPREFIX/system.reg"
  echo 1676758560 > "$WINEPREFIX/.update-timestamp"
fi
exit 0
)SH", true);
        write("bin/wineserver", "#!/bin/sh\nexit 0\n", true);
        fs::create_directories(dir / "state");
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

// A bottle as a 64-bit-only engine left it: system32 full, syswow64 empty, the update timestamp
// current, and what the user put there.
struct OldBottle {
    test::TempDir dir{"wow64-bottle"};
    Bottle bottle{"main", dir / "main"};
    OldBottle() {
        dir.write("main/system.reg", "HKLM user key\n");
        dir.write("main/user.reg", "HKCU user settings\n");
        dir.write("main/.update-timestamp", "1676758560\n");
        dir.write("main/drive_c/windows/system32/kernel32.dll", "MZ");
        dir.write("main/drive_c/users/me/Documents/save.dat", "progress");
        dir.write("main/drive_c/Program Files/Game/game.exe", "MZ game");
        fs::create_directories(BottleThirtyTwoBitHalf::sysWow64(bottle));
    }
    std::size_t sysWow64Entries() const {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(BottleThirtyTwoBitHalf::sysWow64(bottle), error);
             !error && it != fs::directory_iterator(); ++it)
            ++count;
        return count;
    }
    // The user's files and registry, whatever happened.
    void expectUserStateKept() const {
        EXPECT_EQ(test::slurp(dir / "main/drive_c/users/me/Documents/save.dat"), "progress");
        EXPECT_EQ(test::slurp(dir / "main/drive_c/Program Files/Game/game.exe"), "MZ game");
        EXPECT_EQ(test::slurp(dir / "main/user.reg"), "HKCU user settings\n");
        EXPECT_EQ(test::slurp(dir / "main/system.reg").rfind("HKLM user key\n", 0), 0U);
    }
    bool marked() const { return fs::exists(BottleThirtyTwoBitHalf::marker(bottle)); }
};

TEST(BottleThirtyTwoBitHalf, TheUpdateRunsOnlyForAnEmptySyswow64WhenThe32BitHalfCanRun) {
    struct Case {
        const char* name;
        bool kernel;
        bool half;
        bool full; // syswow64 already holds Wine's files
        bool missing; // no syswow64 folder at all
        bool updates;
    };
    const Case cases[] = {
        {"old bottle, engine and kernel can", true, true, false, false, true},
        {"old bottle without a syswow64 folder", true, true, false, true, true},
        {"kernel runs no 32-bit code", false, true, false, false, false},
        {"engine without its 32-bit half", true, false, false, false, false},
        {"syswow64 already full", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempSupportRoot support;
        const test::ThirtyTwoBitCodeAnswer kernel(c.kernel);
        const UpdatingRuntime wine(c.half);
        const OldBottle old;
        if (c.full) old.dir.write("main/drive_c/windows/syswow64/kernel32.dll", "MZ");
        if (c.missing) fs::remove(BottleThirtyTwoBitHalf::sysWow64(old.bottle));
        std::vector<std::string> lines;

        const bool updated = BottleThirtyTwoBitHalf::fillIfNeeded(
            wine.runtime(), old.bottle, [&](const std::string& line) { lines.push_back(line); });

        EXPECT_EQ(updated, c.updates);
        EXPECT_EQ(wine.calls(), c.updates ? "wine wineboot -u\n" : "");
        EXPECT_EQ(old.sysWow64Entries(), c.updates ? 3U : c.full ? 1U : 0U);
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
    EXPECT_EQ(old.sysWow64Entries(), 3U);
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
    EXPECT_EQ(old.sysWow64Entries(), 3U);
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

    old.emplace();
    const auto whole = test::runKilledAtStep(fill, -1);
    ASSERT_FALSE(whole.killed());
    const std::vector<std::string> expected = {"syswow64-fill.marked", "syswow64-fill.timestamp-removed",
                                               "syswow64-fill.updated", "syswow64-fill.done"};
    ASSERT_EQ(whole.boundaries, expected);

    for (std::size_t at = 0; at < expected.size(); ++at) {
        SCOPED_TRACE("killed at " + expected[at]);
        old.reset();
        old.emplace();
        const auto run = test::runKilledAtStep(fill, static_cast<long>(at));
        ASSERT_TRUE(run.killed());
        // The old bottle (syswow64 empty) or the new one (full), never a third: and the user's
        // state either way.
        const std::size_t entries = old->sysWow64Entries();
        EXPECT_TRUE(entries == 0 || entries == 3) << entries;
        old->expectUserStateKept();
        EXPECT_EQ(old->marked(), expected[at] != "syswow64-fill.done");

        EXPECT_NO_THROW(fill());
        EXPECT_EQ(old->sysWow64Entries(), 3U);
        EXPECT_FALSE(old->marked());
        EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(old->bottle));
        old->expectUserStateKept();
    }
}

} // namespace
} // namespace kw

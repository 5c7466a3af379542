// A bottle made before the engine had its 32-bit half gets a full syswow64 the next time it is
// prepared, through Wine's own prefix update, keeping the user's files and registry; a kill at
// any step leaves the old or the new bottle, and the next preparation finishes the job. An update
// that cannot add the half is kept as a failure: the bottle's 64-bit programs still start, its
// 32-bit ones are refused with the failure's sentence, and the update runs again only once what it
// depended on changed (or the person retries).

#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Support/KillAtStep.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
// (it overwrites only its own placeholders), and writes the timestamp again. With the file "fail"
// beside the scripts it changes nothing and exits 1; with "hang" it outlasts any bound.
struct UpdatingRuntime {
    test::TempDir dir{"wow64-runtime"};
    explicit UpdatingRuntime(bool withThirtyTwoBitHalf = true) {
        write("bin/wine", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "wine $*" >> "$state/calls"
[ -f "$state/fail" ] && exit 1
[ -f "$state/hang" ] && exec sleep 60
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

using Fill = BottleThirtyTwoBitHalf::Fill;
using Cause = WineThirtyTwoBit::FillFailure::Cause;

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

        const Fill fill = BottleThirtyTwoBitHalf::fillIfNeeded(
            wine.runtime(), old.bottle, [&](const std::string& line) { lines.push_back(line); });

        EXPECT_EQ(fill, c.updates ? Fill::filled : Fill::notNeeded);
        EXPECT_EQ(wine.calls(), c.updates ? "wine wineboot -u\n" : "");
        EXPECT_EQ(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle), c.updates || heldWinesModules);
        EXPECT_FALSE(old.marked());
        EXPECT_EQ(!lines.empty(), c.updates);
        old.expectUserStateKept();
    }
}

TEST(BottleThirtyTwoBitHalf, AFailedUpdateIsKeptAndRunsAgainOnlyOnceWhatItDependedOnChanges) {
    struct Case {
        const char* name;
        std::function<void(const UpdatingRuntime&, const OldBottle&)> fail;
        Cause cause;
        std::string why; // after "has no 32-bit half: "
        // What the person or the engine's maker changes; the update then adds the half.
        std::function<void(const UpdatingRuntime&, const OldBottle&)> mend;
    };
    test::TempDir away{"wow64-away"};
    const Case cases[] = {
        {"syswow64 is a file",
         [](const UpdatingRuntime&, const OldBottle& old) {
             fs::remove(BottleThirtyTwoBitHalf::sysWow64(old.bottle));
             old.dir.write("main/drive_c/windows/syswow64", "not a folder");
         },
         Cause::notAFolder, "",
         [&](const UpdatingRuntime&, const OldBottle& old) {
             fs::rename(BottleThirtyTwoBitHalf::sysWow64(old.bottle), away / "syswow64");
         }},
        {"Wine's update fails",
         [](const UpdatingRuntime& wine, const OldBottle&) { wine.write("state/fail", ""); },
         Cause::failed,
         "Wine's update did not add it. Details are in the local log. The update runs again once the Wine engine "
         "or that environment's drive_c/windows/syswow64 changes.",
         // A new engine, its 32-bit half among what changed.
         [](const UpdatingRuntime& wine, const OldBottle&) {
             fs::remove(wine.dir / "state/fail");
             wine.write("lib/wine/i386-windows/ntdll.dll", "MZ, a newer build");
         }},
        {"Wine's update runs past its bound",
         [](const UpdatingRuntime& wine, const OldBottle&) { wine.write("state/hang", ""); },
         Cause::unfinished, "Wine's update did not finish in time. Try again: the update runs once more first.",
         [](const UpdatingRuntime& wine, const OldBottle&) { fs::remove(wine.dir / "state/hang"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempSupportRoot support;
        const test::ThirtyTwoBitCodeAnswer kernel(true);
        const UpdatingRuntime wine;
        const OldBottle old(c.cause == Cause::notAFolder ? Leftover::nothing : Leftover::graphicsDLLs);
        c.fail(wine, old);
        const std::string why = c.cause == Cause::notAFolder
            ? "Wine's update could not add it, because drive_c/windows/syswow64 in it is not a folder (" +
                  BottleThirtyTwoBitHalf::sysWow64(old.bottle).string() + "). Move that out of the way, then try again."
            : c.why;
        const std::string missing = "The Windows environment 'main' has no 32-bit half: " + why;
        const auto updates = [&] {
            const std::string calls = wine.calls();
            std::size_t count = 0;
            for (std::size_t at = calls.find("wineboot -u"); at != std::string::npos; at = calls.find("wineboot -u", at + 1))
                ++count;
            return count;
        };
        // A short bound only for the update that outlasts any: the others are not timed.
        const auto fill = [&](BottleThirtyTwoBitHalf::Attempt attempt, std::vector<std::string>* lines = nullptr) {
            return BottleThirtyTwoBitHalf::fillIfNeeded(
                wine.runtime(), old.bottle, [&](const std::string& line) { if (lines) lines->push_back(line); }, {},
                attempt, fs::exists(wine.dir / "state/hang") ? 1.0 : 900.0);
        };
        const WineProcess process(wine.runtime(), old.bottle);
        test::TempDir programs{"wow64-programs"};
        const fs::path program32 = test::PEBuilder::x86().build().writeTo(programs / "Setup.exe");
        const fs::path program64 = test::PEBuilder::x64().build().writeTo(programs / "Game.exe");

        // Where syswow64 is not a folder the update is not run at all: it could not make one.
        const std::size_t run = c.cause == Cause::notAFolder ? 0 : 1;
        std::vector<std::string> lines;
        EXPECT_EQ(fill(BottleThirtyTwoBitHalf::Attempt::unlessTheFailureStands, &lines), Fill::failed);
        EXPECT_EQ(updates(), run);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "==> " + missing);
        const auto kept = WineThirtyTwoBit::keptFillFailure(old.bottle);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->cause, c.cause);
        EXPECT_EQ(WineThirtyTwoBit::missingHalf(old.bottle, *kept), missing);
        // The marker of an update that ran stays for the next one.
        EXPECT_EQ(old.marked(), run == 1);
        old.expectUserStateKept();

        // The bottle's 64-bit programs start; its 32-bit ones get the failure's sentence first.
        EXPECT_NO_THROW(process.refuseUnrunnableThirtyTwoBitProgram(program64));
        try {
            process.refuseUnrunnableThirtyTwoBitProgram(program32);
            ADD_FAILURE() << "a 32-bit program was let through";
        } catch (const WineProcessError& error) {
            EXPECT_EQ(error.kind(), WineProcessError::Kind::thirtyTwoBitProgramUnavailable);
            EXPECT_EQ(std::string(error.what()),
                      "Setup.exe is a 32-bit Windows program, and the Windows environment 'main' has no 32-bit half: " +
                          why);
            EXPECT_FALSE(error.thirtyTwoBitGap());
        }
        // Not on a road whose fill has yet to run: that may add the half.
        EXPECT_NO_THROW(process.refuseUnrunnableThirtyTwoBitProgram(
            program32, WineProcess::KeptFillFailure::fillStillToRun));

        // Nothing changed: the next preparation does not run the update again, unless it did not
        // finish; the person's own retry runs it.
        const bool transient = c.cause == Cause::unfinished;
        EXPECT_EQ(fill(BottleThirtyTwoBitHalf::Attempt::unlessTheFailureStands),
                  transient ? Fill::failed : Fill::keptFailureStands);
        EXPECT_EQ(updates(), transient ? 2 : run);
        EXPECT_EQ(fill(BottleThirtyTwoBitHalf::Attempt::evenAfterAFailure), Fill::failed);
        EXPECT_EQ(updates(), transient ? 3 : 2 * run);
        EXPECT_EQ(WineThirtyTwoBit::keptFillFailure(old.bottle), kept);

        // Once what it depended on changed, the update runs and adds the half; nothing is refused.
        c.mend(wine, old);
        EXPECT_EQ(fill(BottleThirtyTwoBitHalf::Attempt::unlessTheFailureStands), Fill::filled);
        EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle));
        EXPECT_FALSE(old.marked());
        EXPECT_FALSE(WineThirtyTwoBit::keptFillFailure(old.bottle));
        EXPECT_NO_THROW(process.refuseUnrunnableThirtyTwoBitProgram(program32));
        old.expectUserStateKept();
    }
}

TEST(BottleThirtyTwoBitHalf, ADamagedFailureRecordLetsTheUpdateRunAgain) {
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    const OldBottle old;
    wine.write("state/fail", "");
    ASSERT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle), Fill::failed);
    // Empty, cut short, and of a cause this version does not know (with the key that holds now).
    const std::string key = BottleThirtyTwoBitHalf::failureKey(wine.runtime(), old.bottle);
    for (const std::string& damaged :
         std::vector<std::string>{"", "cause=not-a-folder\n", "cause=a-later-cause\nkey=" + key + "\n"}) {
        old.dir.write("main/.halvorn/syswow64-update-failed", damaged);
        EXPECT_EQ(WineThirtyTwoBit::keptFillFailure(old.bottle), (WineThirtyTwoBit::FillFailure{Cause::failed, ""}));
        EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle), Fill::failed) << damaged;
        EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle), Fill::keptFailureStands) << damaged;
    }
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

    EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old.bottle), Fill::filled);
    EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old.bottle));
    EXPECT_FALSE(old.marked());
    EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(old.bottle));
    old.expectUserStateKept();
}

// Runs the fill to its end on a fresh bottle, which must pass exactly `expected`, then on a fresh
// bottle for each of those boundaries kills it there and hands the boundary to `check`.
void killAtEveryStep(const UpdatingRuntime& wine, std::optional<OldBottle>& old, Leftover leftover,
                     const std::vector<std::string>& expected, const std::function<void(const std::string&)>& check) {
    const auto fill = [&] { BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old->bottle); };
    old.reset();
    old.emplace(leftover);
    const auto whole = test::runKilledAtStep(fill, -1);
    ASSERT_FALSE(whole.killed());
    ASSERT_EQ(whole.boundaries, expected);
    for (std::size_t at = 0; at < expected.size(); ++at) {
        SCOPED_TRACE("killed at " + expected[at]);
        old.reset();
        old.emplace(leftover);
        ASSERT_TRUE(test::runKilledAtStep(fill, static_cast<long>(at)).killed());
        old->expectUserStateKept();
        check(expected[at]);
        old->expectUserStateKept();
    }
}

TEST(BottleThirtyTwoBitHalf, AKillAtEveryStepLeavesTheOldOrTheNewBottleAndTheNextPreparationFinishes) {
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    std::optional<OldBottle> old;
    const std::vector<std::string> expected = {"syswow64-fill.marked", "syswow64-fill.timestamp-removed",
                                               "syswow64-fill.updated", "syswow64-fill.done"};

    for (const Leftover leftover : {Leftover::nothing, Leftover::graphicsDLLs}) {
        SCOPED_TRACE(leftover == Leftover::nothing ? "empty syswow64" : "graphics DLLs in syswow64");
        const std::size_t before = OldBottle(leftover).sysWow64Entries();
        killAtEveryStep(wine, old, leftover, expected, [&](const std::string& boundary) {
            // The old bottle (syswow64 as it was) or the new one (Wine's modules there), never a
            // third: and the user's state either way.
            const bool filled = BottleThirtyTwoBitHalf::holdsWinesCoreModules(old->bottle);
            EXPECT_TRUE(filled || old->sysWow64Entries() == before) << old->sysWow64Entries();
            EXPECT_EQ(old->marked(), boundary != "syswow64-fill.done");
            EXPECT_EQ(BottleThirtyTwoBitHalf::needsFill(old->bottle), boundary != "syswow64-fill.done");

            EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old->bottle),
                      boundary == "syswow64-fill.done" ? Fill::notNeeded : Fill::filled);
            EXPECT_TRUE(BottleThirtyTwoBitHalf::holdsWinesCoreModules(old->bottle));
            EXPECT_FALSE(old->marked());
            EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(old->bottle));
        });
    }
}

TEST(BottleThirtyTwoBitHalf, AKillAtEveryStepOfAFailedUpdateLeavesItToBeRunAgainOrKept) {
    test::TempSupportRoot support;
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    const UpdatingRuntime wine;
    wine.write("state/fail", "");
    std::optional<OldBottle> old;
    const std::vector<std::string> expected = {"syswow64-fill.marked", "syswow64-fill.timestamp-removed",
                                               "syswow64-fill.updated", "syswow64-fill.failure-kept"};
    killAtEveryStep(wine, old, Leftover::nothing, expected, [&](const std::string& boundary) {
        EXPECT_TRUE(old->marked());
        const bool kept = boundary == "syswow64-fill.failure-kept";
        EXPECT_EQ(WineThirtyTwoBit::keptFillFailure(old->bottle).has_value(), kept);

        // Without its record the failure is not known: the next preparation runs the update again.
        fs::remove(wine.dir / "state/calls");
        EXPECT_EQ(BottleThirtyTwoBitHalf::fillIfNeeded(wine.runtime(), old->bottle),
                  kept ? Fill::keptFailureStands : Fill::failed);
        EXPECT_EQ(wine.calls(), kept ? "" : "wine wineboot -u\n");
        EXPECT_TRUE(WineThirtyTwoBit::keptFillFailure(old->bottle));
    });
}

} // namespace
} // namespace kw

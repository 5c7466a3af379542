// 32-bit Windows programs: whether a runtime can run them here, and the refusal a program gets
// before anything starts where it cannot (the sentence names it and what is missing, never a
// Wine status code).

#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"
#include "Platform/ThirtyTwoBitCode.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThirtyTwoBit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Writes the smallest files that count as each half: an ntdll with just the opening bytes of its
// format. The directories come first because an ofstream does not create them and would fail
// without a word.
void addThirtyTwoBitHalf(const fs::path& modules, bool unix = true, bool windows = true) {
    if (unix) {
        fs::create_directories(modules / "i386-unix");
        // The literal is split because E is a hex digit: in one piece, the escape would swallow
        // it.
        std::ofstream(modules / "i386-unix/ntdll.so") << "\x7f" "ELF";
    }
    if (windows) {
        fs::create_directories(modules / "i386-windows");
        std::ofstream(modules / "i386-windows/ntdll.dll") << "MZ";
    }
}

// Where several things are missing, one gap is reported, in a fixed order: kernel, engine,
// systemWine. With no 32-bit code and no wine32 the answer is kernel; with no 32-bit half and no
// wine32 it is engine.
TEST(WineThirtyTwoBit, TheGapNamesTheKernelFirstThenTheEnginesHalfThenTheSystemsWine) {
    struct Case {
        const char* name;
        bool kernel;
        bool unixHalf;
        bool windowsHalf;
        const char* modules; // beneath the runtime root
        bool systemWine;     // this computer's own 32-bit Wine (on Debian, wine32)
        // Empty means that nothing is missing and 32-bit programs can run.
        std::optional<WineThirtyTwoBit::Gap> gap;
    };
    using Gap = WineThirtyTwoBit::Gap;
    const Case cases[] = {
        {"both halves, kernel runs 32-bit code", true, true, true, "lib/wine", true, std::nullopt},
        {"Debian's own tree", true, true, true, "lib/i386-linux-gnu/wine", true, std::nullopt},
        {"kernel without 32-bit code", false, true, true, "lib/wine", true, Gap::kernel},
        {"no 32-bit half at all", true, false, false, "lib/wine", true, Gap::engine},
        {"Unix half only", true, true, false, "lib/wine", true, Gap::engine},
        {"Windows half only (new WoW64, no display here)", true, false, true, "lib/wine", true, Gap::engine},
        {"neither", false, false, false, "lib/wine", true, Gap::kernel},
        {"the engine's i386 copies on a computer without wine32", true, true, true, "lib/wine", false,
         Gap::systemWine},
        {"no 32-bit half and no wine32", true, false, false, "lib/wine", false, Gap::engine},
        {"no 32-bit code and no wine32", false, true, true, "lib/wine", false, Gap::kernel},
    };
    for (const Case& c : cases) {
        // A new runtime for each case, so the halves written for one row cannot satisfy the next.
        test::FakeWineRuntime fake;
        addThirtyTwoBitHalf(fake.root() / c.modules, c.unixHalf, c.windowsHalf);
        // `gap` is given the kernel's answer but not `systemWine`, which reaches it through this
        // object. It therefore needs a name: a temporary would be gone before the call below.
        const test::ThirtyTwoBitCodeAnswer system(c.kernel, c.systemWine);
        EXPECT_EQ(WineThirtyTwoBit::gap(fake.runtime(), c.kernel), c.gap) << c.name;
    }
}

TEST(WineThirtyTwoBit, EachOfTheSystemsWineFilesIsNeeded) {
    // Debian's wine64 starts wine32's loader for a 32-bit program, and that loader runs libwine:i386's
    // modules: without any one of them the program fails inside Wine.
    const auto files = platform::thirtyTwoBitWineSystemFiles();
    // An empty list would let the loop pass without checking anything and make `files.front()`
    // below undefined.
    ASSERT_FALSE(files.empty());
    // Leaves out one file at a time. With files A, B and C, the pass for B writes A and C and
    // expects exactly {B}, so a file that the check forgot, or reported needlessly, shows up.
    // `relative_path` drops the leading slash, which keeps the writes beneath the temporary root.
    for (const fs::path& file : files) {
        test::TempDir root{"system-root"};
        for (const fs::path& other : files)
            if (other != file) root.write(other.relative_path(), "stand-in");
        EXPECT_EQ(platform::missingThirtyTwoBitWineSystemFiles(root.path()), std::vector<fs::path>{file});
    }
    test::TempDir whole{"system-root"};
    for (const fs::path& file : files) whole.write(file.relative_path(), "stand-in");
    EXPECT_TRUE(platform::missingThirtyTwoBitWineSystemFiles(whole.path()).empty());
    // A folder where the loader should be is no loader.
    fs::remove(whole / files.front().relative_path());
    // The file has to be removed first, since a directory cannot be created where a regular file
    // stands.
    fs::create_directories(whole / files.front().relative_path());
    EXPECT_EQ(platform::missingThirtyTwoBitWineSystemFiles(whole.path()), std::vector<fs::path>{files.front()});
}

TEST(WineThirtyTwoBit, TheStartedProgramIsTheFirstArgumentOrTheOneAfterStartUnix) {
    test::TempDir dir{"started"};
    // The space in the folder name checks that an argument is taken whole and not split.
    const std::string program = dir.write("Setup Files/SteamSetup.exe", "MZ").string();
    const std::string missing = (dir / "gone.exe").string();
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> program;
    };
    // "start" and "/unix" match in any case, and options between them are passed over: in START /d
    // C:\Games /UNIX program, the argument after /UNIX is taken. A file that follows another
    // command, such as the one after msiexec.exe /i, is not the started program.
    const Case cases[] = {
        {{program}, program},
        {{program, "/S"}, program},
        {{"start", "/unix", program, "-silent"}, program},
        {{"START", "/d", "C:\\Games", "/UNIX", program}, program},
        {{"start", "/unix"}, std::nullopt},
        {{"reg", "add", "HKCU\\Software\\X"}, std::nullopt},
        {{"wineboot", "-u"}, std::nullopt},
        {{"C:\\Program Files\\Steam\\steam.exe"}, std::nullopt},
        {{"msiexec.exe", "/i", program}, std::nullopt},
        {{missing}, std::nullopt},
        {{dir.path().string()}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = WineThirtyTwoBit::startedProgram(c.arguments);
        // Turned into an optional string so that both sides have the same type and a failure
        // prints the path.
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.program)
            << (c.arguments.empty() ? "(none)" : c.arguments.front());
    }
}

// A WineProcess of a fake runtime (with or without its 32-bit half) and a place for programs.
struct RefusalFixture {
    // Members are initialised in this order, and `process` and the programs use `fake` and `dir`,
    // so those two must stay first. The runtime starts without a 32-bit half; a test adds one
    // where it needs it.
    test::FakeWineRuntime fake;
    test::TempDir dir{"programs"};
    WineProcess process{fake.runtime(), Bottle{"main", dir / "prefix"}};
    fs::path program32 = test::PEBuilder::x86().build().writeTo(dir / "Steam Setup/SteamSetup.exe");
    fs::path program64 = test::PEBuilder::x64().build().writeTo(dir / "Game/Game-x64.exe");
    // .NET programs: "AnyCPU" (IL only) runs as a 64-bit process, "prefer 32-bit" as a 32-bit one.
    fs::path anyCPU = test::PEBuilder::dotNet(0x1).build().writeTo(dir / "Tool/Tool.exe");
    // Shares its file name with `program32` but not its folder, so one expected sentence fits
    // both.
    fs::path preferThirtyTwo = test::PEBuilder::dotNet(0x20003).build().writeTo(dir / "Managed/SteamSetup.exe");
};

TEST(WineThirtyTwoBit, AThirtyTwoBitProgramIsRefusedBeforeWineRunsWithASentenceNamingItAndTheGap) {
    struct Case {
        bool kernel;
        bool half;
        bool systemWine;
        // Set or empty together with `gap`: both are empty when the program is to run.
        std::optional<std::string> refusal;
        std::optional<WineThirtyTwoBit::Gap> gap;
    };
    const Case cases[] = {
        {false, true, true,
         "SteamSetup.exe is a 32-bit Windows program, and this computer cannot run 32-bit programs: its system "
         "runs no 32-bit code.",
         WineThirtyTwoBit::Gap::kernel},
        {true, false, true,
         "SteamSetup.exe is a 32-bit Windows program, and the Wine engine in use cannot run it: the engine has no "
         "32-bit half (Wine's 32-bit files were not installed where it was built).",
         WineThirtyTwoBit::Gap::engine},
        {true, true, false,
         "SteamSetup.exe is a 32-bit Windows program, and this computer cannot run it yet: Debian's 32-bit Wine (the "
         "wine32 package), which the engine starts 32-bit programs with, is not installed. Install it as root "
         "(dpkg --add-architecture i386, then apt update and apt install wine32) and try again.",
         WineThirtyTwoBit::Gap::systemWine},
        {true, true, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        RefusalFixture f;
        // Added after `process` was built, so the check has to look at the runtime's files when a
        // command starts.
        if (c.half) addThirtyTwoBitHalf(f.fake.root() / "lib/wine");
        const test::ThirtyTwoBitCodeAnswer kernel(c.kernel, c.systemWine);
        // Three ways to reach a 32-bit program: directly with an argument, through start /unix,
        // and as a .NET program that prefers 32-bit.
        const std::vector<std::vector<std::string>> commands = {
            {f.program32.string(), "/S"}, {"start", "/unix", f.program32.string()}, {f.preferThirtyTwo.string()}};
        for (const auto& command : commands) {
            // Forgets earlier commands, so the call log checked below speaks for this one.
            f.fake.clearCalls();
            // Both ways of starting a program must refuse alike. For `spawn`, the wait is inside
            // the try as well, so the exception is caught wherever it rises.
            for (const bool spawned : {false, true}) {
                try {
                    if (spawned)
                        f.process.spawn(command, 1024).wait();
                    else
                        f.process.run(command);
                    // Reached only when nothing was thrown, which is right just for the row
                    // without a refusal.
                    EXPECT_FALSE(c.refusal) << "not refused: " << command.front();
                    EXPECT_FALSE(f.fake.calls("wine").empty());
                } catch (const WineProcessError& error) {
                    // An ASSERT because the lines below dereference `c.refusal`, which is
                    // undefined when it is empty. An unexpected refusal ends the test here and
                    // prints its sentence.
                    ASSERT_TRUE(c.refusal) << error.what();
                    EXPECT_EQ(error.kind(), WineProcessError::Kind::thirtyTwoBitProgramUnavailable);
                    EXPECT_EQ(std::string(error.what()), *c.refusal);
                    EXPECT_EQ(error.thirtyTwoBitGap(), c.gap);
                    EXPECT_TRUE(f.fake.calls("wine").empty()) << "Wine ran before the refusal";
                }
            }
        }
    }
}

// An "AnyCPU" .NET program is among them: IL alone runs in the 64-bit process Wine starts for it.
TEST(WineThirtyTwoBit, SixtyFourBitProgramsWineCommandsAndUnreadableHeadersAreLeftToWine) {
    // No half is added and the kernel answer is false, the conditions under which a 32-bit program
    // is refused. Whatever passes here does so because it was not taken for one.
    RefusalFixture f;
    const test::ThirtyTwoBitCodeAnswer kernel(false);
    // Has an .exe name but no program header, so its kind cannot be told. Such a file goes to Wine
    // instead of being refused.
    const fs::path notAProgram = f.dir.write("readme.exe", "not a program");
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {f.program64.string()}, {"start", "/unix", f.program64.string()}, {f.anyCPU.string()},
             {"start", "/unix", f.anyCPU.string()}, {notAProgram.string()},
             {"wineboot", "--init"}, {"reg", "add", "HKCU\\Software\\X"}}) {
        f.fake.clearCalls();
        EXPECT_NO_THROW(f.process.run(command)) << command.front();
        // Exactly one call: the command reached Wine, and the check beforehand started no Wine
        // process of its own.
        EXPECT_EQ(f.fake.calls("wine").size(), 1U) << command.front();
    }
}

} // namespace
} // namespace kw

#include "Steam/BottleProcessScan.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/ScriptedProcessFacts.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kw {
namespace {

using Owner = BottleProcess::Owner;

const Bottle mainBottle{"main", "/support/Bottles/main"};

// A program shows only as Wine's loader (or Wine's wrapper script) with the program as its
// argument for the first seconds of its life; it must count by that program from the start.
TEST(BottleProcessScanTests, ProgramsAreToldByWhatTheLoaderRuns) {
    struct Case {
        const char* command;
        const char* program;
        Owner owner;
    };
    const Case cases[] = {
        // Starting: the loader, or the shell running Wine's wrapper script, shows the program.
        {"/usr/lib/wine/wine64 /support/Bottles/main/drive_c/game.exe --run-ms 2500", "game.exe", Owner::other},
        {"/bin/sh -e /usr/bin/wine /support/Bottles/main/drive_c/game.exe --run-ms 2500", "game.exe", Owner::other},
        {"/bin/sh /opt/runtime/bin/wine /home/u/My Games/Busy Tool.exe --run-ms 4000", "Busy Tool.exe", Owner::other},
        {"/usr/lib/wine/wine64-preloader /usr/lib/wine/wine64 C:\\Games\\Other.EXE -x", "Other.EXE", Owner::other},
        {"/usr/lib/wine/wine64 start /unix /support/Bottles/main/drive_c/game.exe", "game.exe", Owner::other},
        {"/usr/lib/wine/wine64 setup", "setup.exe", Owner::other},
        {"/usr/lib/wine/wine64 C:\\windows\\system32\\services.exe", "services.exe", Owner::wine},
        {"/usr/lib/wine/wine64 C:\\windows\\system32\\explorer.exe /desktop", "explorer.exe", Owner::wine},
        {"/usr/lib/wine/wine64 reg add HKCU\\Software\\Wine\\DllOverrides /v game.exe /d builtin /f", "reg.exe",
         Owner::wine},
        {"/usr/lib/wine/wine64 wineboot --init", "wineboot.exe", Owner::wine},
        {"/usr/lib/wine/wine64 C:\\Program Files (x86)\\Steam\\steam.exe -noservice", "steam.exe", Owner::steam},
        {"/usr/lib/wine/wine64 start /unix /support/Bottles/main/drive_c/Program Files (x86)/Steam/steam.exe "
         "-shutdown",
         "steam.exe", Owner::steam},
        // A 32-bit loader that binfmt_misc hands to a user-mode emulator: the emulator stands
        // first, for as long as the program runs.
        {"/usr/bin/qemu-i386-static /usr/lib/wine/wine Z:\\home\\u\\Downloads\\SteamSetup.exe", "SteamSetup.exe",
         Owner::other},
        {"/usr/bin/qemu-i386-static /usr/lib/wine/wine wineboot --init", "wineboot.exe", Owner::wine},
        {"/usr/bin/qemu-i386 /usr/lib/wine/wine-preloader /usr/lib/wine/wine iexplore /RegServer", "iexplore.exe",
         Owner::other},
        {"qemu-i386-static /usr/lib/wine/wine steam -silent", "steam.exe", Owner::steam},
        // Running: the program's own path.
        {"/support/Bottles/main/drive_c/game.exe --run-ms 2500", "game.exe", Owner::other},
        {"C:\\Games\\Other Game.exe -windowed", "Other Game.exe", Owner::other},
        {"C:\\windows\\system32\\wineboot.exe --init", "wineboot.exe", Owner::wine},
        {"steamwebhelper.exe --type=gpu", "steamwebhelper.exe", Owner::steam},
        // Wine's server and its wrapper.
        {"/usr/lib/wine/wineserver64 -p0", "wineserver64", Owner::wine},
        {"/bin/sh -e /usr/lib/wine/wineserver", "wineserver", Owner::wine},
        // A host program of the bottle is no one's own either.
        {"/bin/sh ./helper.sh", "helper.sh", Owner::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(programOfCommand(c.command), c.program);
        EXPECT_EQ(ownerOfProgram(programOfCommand(c.command)), c.owner);
        // The environment that follows the command line in a scan line is not read as arguments.
        EXPECT_EQ(programOfCommand(std::string(c.command) + " WINEPREFIX=/support/Bottles/main HOME=/x.exe"),
                  c.program);
    }
}

struct FactsWithExited : test::ScriptedProcessFacts {
    std::set<int32_t> exited;
    bool hasExited(int32_t pid) override { return exited.count(pid) > 0; }
};

TEST(BottleProcessScanTests, EveryProcessOfTheBottleCountsUnlessPositivelySteamsOrWines) {
    FactsWithExited facts;
    facts.environments =
        "10 /usr/lib/wine/wine64 C:\\Program Files (x86)\\Steam\\steam.exe -noservice WINEPREFIX=/support/Bottles/main\n"
        "11 /usr/lib/wine/wineserver64 -p0 WINEPREFIX=/support/Bottles/main\n"
        "12 /usr/lib/wine/wine64 /support/Bottles/main/drive_c/game.exe WINEPREFIX=/support/Bottles/main HOME=/\n"
        "13 [wine64] WINEPREFIX=/support/Bottles/main\n"
        "14 [explorer.exe] WINEPREFIX=/support/Bottles/main\n"
        "15 /usr/lib/wine/wine64 /support/Bottles/main2/drive_c/game.exe WINEPREFIX=/support/Bottles/main2\n"
        "16 /usr/lib/wine/wine64 C:\\Tools\\Tool.exe\n";
    facts.names.reset(); // not needed: the command lines tell
    facts.exited = {14};
    const auto processes = bottleProcesses(mainBottle, facts);
    ASSERT_TRUE(processes);
    EXPECT_EQ(*processes, (std::vector<BottleProcess>{{10, "steam.exe", Owner::steam},
                                                      {11, "wineserver64", Owner::wine},
                                                      {12, "game.exe", Owner::other},
                                                      {13, "wine64", Owner::other}}))
        << "a process whose command line cannot be read counts until it has exited";
    EXPECT_EQ(SteamLauncher::foreignWinePrograms(mainBottle, facts), (std::vector<std::string>{"game.exe", "wine64"}));

    facts.environments.reset();
    EXPECT_FALSE(bottleProcesses(mainBottle, facts));
}

// A bottle's program found by its name: by the environment that names the bottle, else by where it
// stands; the name question goes only to the processes that may be Wine's, never to every one.
TEST(BottleProcessScanTests, AProgramOfTheBottleIsFoundAmongTheNamesThatMayBeWines) {
    test::ScriptedProcessFacts facts;
    facts.names = "1 init\n2 sleep\n3 bash\n10 C:\\Steam\\steam.exe\n11 /usr/lib/wine/wine64-preloader\n";
    facts.environments = "10 C:\\Steam\\steam.exe WINEPREFIX=/support/Bottles/main\n";
    std::vector<std::string> asked;
    const auto isClient = [&](std::string_view name) {
        asked.emplace_back(name);
        return name.ends_with("steam.exe");
    };
    EXPECT_TRUE(hasBottleProcess(mainBottle, facts, isClient));
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Steam\\steam.exe", "/usr/lib/wine/wine64-preloader"}));
    EXPECT_FALSE(hasBottleProcess(Bottle{"Epic", "/support/Bottles/epic"}, facts, isClient));

    // Without the environment, its folder tells.
    facts.environments = "10 C:\\Steam\\steam.exe\n";
    facts.openFiles = "p10\nn/support/Bottles/epic/drive_c\n";
    EXPECT_TRUE(hasBottleProcess(Bottle{"Epic", "/support/Bottles/epic"}, facts, isClient));
    EXPECT_FALSE(hasBottleProcess(mainBottle, facts, isClient));
    facts.names.reset();
    EXPECT_FALSE(hasBottleProcess(mainBottle, facts, isClient));
}

} // namespace
} // namespace kw

// The observation's parsers on fixture text, and the whole observation on scripted facts.

#include "ManagedSessions/ManagedGameProcessObservation.hpp"

#include "Support/ScriptedProcessFacts.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace O = ManagedGameProcessObservation;
using PIDs = O::PIDs;

// Two bottles with the same game at the same relative path, so only the prefix tells them apart.
// The target points into "main".
struct Bottles {
    test::TempDir tmp{"observation"};
    // Temporary paths on macOS can run through a link, so the prefix is made canonical to compare
    // equal to resolved paths.
    fs::path prefix = fs::canonical(tmp.path()) / "main";
    fs::path other = fs::canonical(tmp.path()) / "other";
    fs::path game = prefix / "drive_c/Games/Game.exe";
    O::Target target;

    Bottles() {
        for (const auto& p : {prefix, other}) {
            fs::create_directories(p / "drive_c/Games");
            std::ofstream(p / "drive_c/Games/Game.exe") << "MZ";
        }
        target = {"L", "G", game, prefix};
    }
};

TEST(ManagedGameProcessObservationTests, CandidatesByNameOrLoader) {
    Bottles b;
    // Row 1 matches by file name regardless of case, and row 6 does so with forward slashes and
    // extra spaces. Rows 2 and 3 show a Wine loader in place of the game, so they stay candidates.
    // Row 4 is another program, 0 is no usable process id, 5 has no command and x7 is not a
    // number.
    const std::string table = "1 C:\\Games\\GAME.EXE\n"
                              "2 /usr/lib/wine/wine64\n"
                              "3 wine-preloader\n"
                              "4 /usr/bin/bash\n"
                              "0 game.exe\n"
                              "5 \n"
                              "  6   c:/games/game.exe  \n"
                              "x7 game.exe\n";
    EXPECT_EQ(O::candidatePIDs(table, b.target), (PIDs{1, 2, 3, 6}));
}

TEST(ManagedGameProcessObservationTests, ImagesMatchTheTargetsFile) {
    Bottles b;
    // A second path to the same folder, so process 11 matches by file identity and not by equal
    // text.
    fs::create_directory_symlink(b.prefix / "drive_c/Games", b.tmp / "linked");
    // A p line sets the current process and the n lines after it name its files. Process 10
    // matches on its second file, so the loader listed first must not end the search. Process 12
    // has the same game from the other bottle, which is a different file.
    const std::string images = "p10\nn/usr/lib/wine/wine64\nn" + b.game.string() + "\n" + "p11\nn" +
                               (b.tmp / "linked/Game.exe").string() + "\n" + "p12\nn" +
                               (b.other / "drive_c/Games/Game.exe").string() + "\n" + "p\nn" + b.game.string() +
                               "\n" + "p13\nn" + b.game.string() + "\n";
    EXPECT_EQ(O::matchingPIDs(images, {10, 11, 12}, b.target), (PIDs{10, 11}))
        << "13 is no candidate; an empty p line clears the current id";
    EXPECT_TRUE(O::matchingPIDs("", {10}, b.target).empty());
}

// A command is text that a process can shape, so it yields an image only if it is a plain path to
// an .exe on drive C or inside the prefix. Drive letter case and slash direction do not matter.
// Parent steps, empty components, wildcards, quotes, control characters, other drives and overlong
// text are refused.
TEST(ManagedGameProcessObservationTests, CommandImagesAreTrustedOnlyInsideThePrefix) {
    Bottles b;
    struct Case {
        std::string command;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"C:\\Games\\Game.exe", true},
        {"c:/Games/Game.exe", true},
        {b.game.string(), true},
        {"D:\\Games\\Game.exe", false},
        {"C:\\Games\\..\\Games\\Game.exe", false},
        {"C:\\Games\\\\Game.exe", false},
        {"C:\\Games\\Game.bat", false},
        {"C:\\Games\\Ga?me.exe", false},
        {"C:\\Games\\\"Game.exe", false},
        {"C:\\Games\\Ga\tme.exe", false},
        {"C:", false},
        {(b.other / "drive_c/Games/Game.exe").string(), false},
        {"C:\\" + std::string(4100, 'a') + ".exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(O::commandImage(c.command, b.prefix).has_value(), c.accepted) << c.command;
}

TEST(ManagedGameProcessObservationTests, CommandPathsOnlyFromOneLinePerProcess) {
    Bottles b;
    // Process 21 appears on two lines, which makes its command ambiguous, so it is dropped
    // although both lines name the target. Process 22 has one line but runs another file.
    const std::string table = "20 C:\\Games\\Game.exe\n21 C:\\Games\\Game.exe\n21 C:\\Games\\Game.exe\n22 C:\\Other.exe\n";
    EXPECT_EQ(O::commandPathPIDs(table, {20, 21, 22}, b.target), (PIDs{20}));
}

TEST(ManagedGameProcessObservationTests, OwnershipScoping) {
    Bottles b;
    // The first map gives the prefix a process declares, the second whether it is tied to the
    // bottle's server; an absent value means unknown. Process 4 is unknown in both.
    const std::map<int32_t, std::optional<fs::path>> prefixes = {
        {1, b.prefix}, {2, b.other}, {3, std::nullopt}, {4, std::nullopt}, {5, b.prefix}};
    const std::map<int32_t, std::optional<bool>> sockets = {{1, false}, {2, true}, {3, true}, {4, std::nullopt}, {5, true}};
    const auto owner = [&](int32_t pid) { return prefixes.at(pid); };
    const auto socket = [&](int32_t pid) { return sockets.at(pid); };
    // A known prefix decides alone: 1 stays without a socket and 2 goes despite having one.
    // Process 3 has no known prefix, so its socket decides.
    EXPECT_EQ(O::ownerScopedPIDs({1, 2, 3, 4}, b.target, owner, socket, false), (PIDs{1, 3}));
    // With the last argument true a matching prefix is no longer enough: 1 drops out for lack of a
    // socket, while 5 has both.
    EXPECT_EQ(O::ownerScopedPIDs({1, 2, 3, 5}, b.target, owner, socket, true), (PIDs{3, 5}));
    EXPECT_EQ(O::ownerScopedPIDs({2, 4}, b.target, owner, socket, false), std::nullopt) << "nothing kept, one undecided";
    // Process 2 is known to belong elsewhere, so the answer is a definite empty set and not an
    // undecided one.
    EXPECT_EQ(O::ownerScopedPIDs({2}, b.target, owner, socket, false), PIDs{});
}

// Serves process facts from memory. A process without a stored block reads as one whose
// environment is not available.
struct ObservedFacts : test::ScriptedProcessFacts {
    std::optional<std::string> images;
    std::map<int32_t, std::string> blocks;
    std::vector<std::optional<std::string>> tables; // answered in turn; the last repeats
    std::size_t tableReads = 0;

    std::optional<std::string> nameScan() override {
        const auto& answer = tables.at(std::min(tableReads, tables.size() - 1));
        ++tableReads;
        return answer;
    }
    std::optional<std::string> imageScan(const std::vector<int32_t>&) override { return images; }
    std::optional<std::string> argumentBlock(int32_t pid) override {
        if (!blocks.count(pid)) return std::nullopt;
        return blocks[pid];
    }
};

std::string environmentBlock(const fs::path& prefix) {
    using namespace std::string_literals;
    // The block holds the argument count, the program path, one argument and then the environment,
    // separated by zero bytes. The s suffix keeps those zeros; as a plain C string the text would
    // end at the first one.
    return "\1\0\0\0/usr/lib/wine/wine64\0game.exe\0WINEPREFIX="s + prefix.string() + "\0\0"s;
}

TEST(ManagedGameProcessObservationTests, TheSameGameInAnotherBottleNeverCounts) {
    Bottles b;
    ObservedFacts facts;
    // Both rows name the same Windows path, which maps onto the target's file in either case. The
    // image and the environment have to separate 31 from 30.
    facts.tables = {"30 C:\\Games\\Game.exe\n31 C:\\Games\\Game.exe\n"};
    facts.images = "p30\nn" + b.game.string() + "\np31\nn" + (b.other / "drive_c/Games/Game.exe").string() + "\n";
    facts.blocks[30] = environmentBlock(b.prefix);
    facts.blocks[31] = environmentBlock(b.other);
    EXPECT_EQ(O::runningPIDs(b.target, facts), (PIDs{30}));

    facts.blocks.erase(30); // no environment and no server to prove it: undecided
    EXPECT_EQ(O::runningPIDs(b.target, facts), std::nullopt);
    // A process table that could not be read is undecided, which callers must be able to tell from
    // "not running".
    facts.tables = {std::nullopt};
    facts.tableReads = 0;
    EXPECT_EQ(O::runningPIDs(b.target, facts), std::nullopt);
    // A readable table without candidates is a definite no, so the result is an empty set.
    facts.tables = {"1 /usr/bin/bash\n"};
    facts.tableReads = 0;
    EXPECT_EQ(O::runningPIDs(b.target, facts), PIDs{});
}

} // namespace
} // namespace kw

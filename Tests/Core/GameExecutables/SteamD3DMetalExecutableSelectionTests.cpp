/*
 * Exercises the step that turns a launch plan into installed files and checks them for Apple
 * graphics. validate asks a lookup for the game's folder, finds the files matching each role's
 * executable name, and passes them to the compatibility check. Tests of that whole path copy real
 * PE images into a temporary Steam layout; tests of the search alone use one-byte files, since it
 * matches names and file kinds and reads no header. Messages are compared in full, because their
 * wording tells apart a bad name, an unverified file and an ambiguous one.
 */
#include "Foundation/AtomicFile.hpp"
#include "GameExecutables/SteamD3DMetalExecutableSelection.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ToolkitImage.hpp"

#include "Foundation/ShellRunner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Selection = SteamD3DMetalExecutableSelection;

const fs::path kSource = fs::path(KW_TEST_SOURCE_DIR) / "Tests/Fixtures/D3DMetal/game.c";

// The x86-64 and i686 programs, built once per test state folder with mingw-w64; the ARM64 one
// is the x86-64 image with its machine field set to ARM64 (its PE32+ header pairs with it).
struct Programs {
    fs::path x64, x86, arm64;
    // Collects the compiler's output and stays empty when both builds worked; SetUp turns it into
    // a test failure.
    std::string error;
};

const Programs& programs() {
    // A function-local static, so the work is done once per process and the result shared by the
    // tests in it.
    static const Programs built = [] {
        Programs result;
        const fs::path folder = fs::path(KW_TEST_STATE_DIR) / "d3dmetal-fixtures";
        fs::create_directories(folder);
        // Test processes share this folder. The lock is taken before the existence checks, so two
        // of them do not build the same file at once.
        FileLock lock(folder / ".lock");
        result.x64 = folder / "x64.exe";
        result.x86 = folder / "x86.exe";
        result.arm64 = folder / "arm64.exe";
        for (const auto& [compiler, output] :
             {std::pair{"/usr/bin/x86_64-w64-mingw32-gcc-posix", result.x64}, std::pair{"/usr/bin/i686-w64-mingw32-gcc-posix", result.x86}}) {
            // An existing program is reused across runs, so a change to game.c takes effect only
            // once the old output is deleted.
            if (fs::exists(output)) continue;
            // Compiled under a .tmp name and renamed only on success, so an interrupted build
            // leaves nothing that the existence check above would accept.
            const auto run = ShellRunner::run(compiler, {"-O1", "-s", kSource.string(), "-o", output.string() + ".tmp"},
                                              {.timeoutSeconds = 120});
            if (run.exitCode != 0) result.error += run.output;
            else fs::rename(output.string() + ".tmp", output);
        }
        if (result.error.empty() && !fs::exists(result.arm64)) {
            std::string image = test::slurp(result.x64);
            // The offset of the PE signature is stored little-endian at 0x3C. Its low two bytes
            // are enough for offsets below 65536: bytes 80 00 give 0x80.
            const uint32_t pe = static_cast<uint8_t>(image[0x3C]) | static_cast<uint8_t>(image[0x3D]) << 8;
            // The machine field follows the 4-byte signature. With pe at 0x80, bytes 0x84 and 0x85
            // become 64 AA, which reads little-endian as 0xAA64, ARM64.
            image[pe + 4] = '\x64';
            image[pe + 5] = '\xAA';
            writeFileAtomically(result.arm64, image);
        }
        return result;
    }();
    return built;
}

// Returning a marker text when nothing is thrown lets one EXPECT_EQ cover both a wrong message and
// a missing error.
std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

const std::string messageB = "The Apple graphics executable path is invalid. Its saved profile was retained.";
// name is the request as it was written, backslashes included, not a path found on disk.
std::string messageC(const std::string& name) {
    return "The installed image " + name +
           " could not be verified for Apple graphics. Verify the game files in Steam; the saved profile was retained.";
}
// name is the single path piece that is ambiguous, such as "bin", not the whole request.
std::string messageD(const std::string& name) {
    return "More than one installed file matches " + name +
           " with different capitalization. The Apple graphics executable is ambiguous; the saved profile was retained.";
}

struct SelectionTest : ::testing::Test {
    test::TempSupportRoot root{"d3dsel"};
    // Each path here is built from the member above it, so the declaration order must be kept.
    Bottle bottle{"main", root / "Bottles/main"};
    fs::path driveC = bottle.prefix / "drive_c";
    fs::path game = driveC / "Program Files (x86)/Steam/steamapps/common/Game";

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test copies a program
        // that was not built.
        ASSERT_TRUE(programs().error.empty()) << programs().error;
        fs::create_directories(game);
        // An imported toolkit, so that the compatibility check has a route to check against.
        test::writeToolkitLibrary(root / "GPTK/2.0/lib", "2.0");
        const nlohmann::json record{{"version", "2.0"},       {"importedAt", "t"}, {"licenseAcceptedAt", "t"},
                                    {"sourceDMGName", "g.dmg"}, {"libDir", (root / "GPTK/2.0/lib").string()},
                                    {"hasWindowsDLLs", true}};
        root.dir().write("GPTK/current.json", record.dump());
    }
    // Overwrites on purpose: tests swap the architecture behind an unchanged path by placing
    // another program there.
    fs::path place(const fs::path& file, const fs::path& program) {
        fs::create_directories(file.parent_path());
        fs::copy_file(program, file, fs::copy_options::overwrite_existing);
        return file;
    }
    // The content is not a PE image, so such a file suits the search but would fail a header
    // check.
    fs::path touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        return file;
    }
    // Gives every role the D3DMetal stack; a test that needs another one changes it afterwards.
    LaunchPlan plan(std::vector<std::pair<LaunchRole, std::optional<std::string>>> roles) {
        LaunchPlan result;
        result.steamAppID = 4242;
        for (auto& [role, executable] : roles) {
            LaunchRolePlan rolePlan;
            rolePlan.role = role;
            rolePlan.executable = executable;
            rolePlan.graphicsStack = GraphicsStack::d3dMetalUser;
            result.roles.push_back(rolePlan);
        }
        return result;
    }
    // Stands in for the lookup of the installed game. nullopt plays a game that is not found, and
    // asked counts the calls, so a test can prove that no lookup took place. The counter must
    // outlive the returned function, which keeps only its pointer.
    Selection::GameRootLookup installedAt(std::optional<fs::path> folder, int* asked = nullptr) {
        return [folder, asked](int64_t appID, const Bottle&) {
            if (asked) ++*asked;
            EXPECT_EQ(appID, 4242);
            return folder;
        };
    }
};

TEST_F(SelectionTest, PlansWithoutD3DMetalOrOnlyTheClientNeedNoGame) {
    // Refusal texts for 32-bit programs depend on whether the system runs 32-bit code, so the
    // answer is fixed for the whole test.
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    int asked = 0;
    LaunchPlan other = plan({{LaunchRole::game, "Game.exe"}});
    other.roles[0].graphicsStack = GraphicsStack::dxmt;
    EXPECT_NO_THROW(Selection::validate(other, bottle, installedAt(std::nullopt, &asked)));
    EXPECT_EQ(asked, 0);

    const fs::path steam = driveC / "Program Files (x86)/Steam/steam.exe";
    place(steam, programs().x64);
    EXPECT_NO_THROW(Selection::validate(plan({{LaunchRole::steamClient, std::nullopt}}), bottle, installedAt(std::nullopt)));
    // The same path with a 32-bit image is refused. The client is therefore really checked,
    // although its role names no executable and the game lookup finds nothing.
    place(steam, programs().x86);
    EXPECT_EQ(messageOf([&] { Selection::validate(plan({{LaunchRole::steamClient, std::nullopt}}), bottle, installedAt(std::nullopt)); }),
              "steam.exe is 32-bit. Your imported Apple GPTK provides only 64-bit x86 graphics. Choose another renderer; "
              "the saved choice has not been changed.");

    EXPECT_EQ(messageOf([&] { Selection::validate(plan({{LaunchRole::game, "Game.exe"}}), bottle, installedAt(std::nullopt)); }),
              "The installed executable for Apple graphics could not be located. Verify the game files in Steam.");
    // The folder is known this time but the role names no file; both gaps end in the same message.
    EXPECT_EQ(messageOf([&] { Selection::validate(plan({{LaunchRole::game, std::nullopt}}), bottle, installedAt(game)); }),
              "The installed executable for Apple graphics could not be located. Verify the game files in Steam.");
}

// Play's check of the game's stack against its executable's architecture: only a stack without a
// 32-bit half refuses a 32-bit game, by the sentence naming the program; what cannot be found or
// named is left to the start.
TEST_F(SelectionTest, AThirtyTwoBitGameIsRefusedOnlyByAStackWithoutAThirtyTwoBitHalf) {
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    place(game / "Game.exe", programs().x86);
    const auto with = [&](GraphicsStack stack, std::optional<std::string> executable = "Game.exe") {
        LaunchPlan result = plan({{LaunchRole::game, executable}});
        result.roles[0].graphicsStack = stack;
        return result;
    };
    EXPECT_EQ(Selection::architectureRefusal(with(GraphicsStack::dxmt), bottle, installedAt(game)),
              "Game.exe is a 32-bit program, and DXMT has no 32-bit Unix library (i386-unix/winemetal.so) for the "
              "engine's 32-bit half. Choose another renderer; the saved choice has not been changed.");
    // D3DMetal is let through here although it cannot serve Game.exe either: a 32-bit program on
    // that stack is refused by validate.
    for (const auto stack : {GraphicsStack::dxvk, GraphicsStack::vkd3d, GraphicsStack::wineD3D, GraphicsStack::d3dMetalUser})
        EXPECT_EQ(Selection::architectureRefusal(with(stack), bottle, installedAt(game)), std::nullopt) << toString(stack);
    EXPECT_EQ(Selection::architectureRefusal(with(GraphicsStack::dxmt, std::nullopt), bottle, installedAt(game)), std::nullopt);
    EXPECT_EQ(Selection::architectureRefusal(with(GraphicsStack::dxmt), bottle, installedAt(std::nullopt)), std::nullopt);
    // The same name with a 64-bit image passes, so the refusal came from the header and not from
    // the name.
    place(game / "Game.exe", programs().x64);
    EXPECT_EQ(Selection::architectureRefusal(with(GraphicsStack::dxmt), bottle, installedAt(game)), std::nullopt);
}

TEST_F(SelectionTest, EveryFoundExecutableMustBe64BitX86) {
    const test::ThirtyTwoBitCodeAnswer kernel(true);
    place(game / "Game.exe", programs().x64);
    // Matches "game.exe" as well as the copy above it does, because names are compared without
    // regard to case.
    place(game / "Binaries/Win64/GAME.exe", programs().x64);
    EXPECT_NO_THROW(Selection::validate(plan({{LaunchRole::game, "game.exe"}}), bottle, installedAt(game)));
    struct Case {
        fs::path program;
        std::string kind;
    };
    for (const Case& c : {Case{programs().x86, "32-bit"}, Case{programs().arm64, "Windows ARM64"}}) {
        // The copy at the top stays 64-bit, so one unsuitable match is enough to refuse. The
        // message spells the name as on disk, GAME.exe, not as requested.
        place(game / "Binaries/Win64/GAME.exe", c.program);
        EXPECT_EQ(messageOf([&] { Selection::validate(plan({{LaunchRole::game, "game.exe"}}), bottle, installedAt(game)); }),
                  "GAME.exe is " + c.kind +
                      ". Your imported Apple GPTK provides only 64-bit x86 graphics. Choose another renderer; the saved "
                      "choice has not been changed.");
    }
}

TEST_F(SelectionTest, InvalidNamesAreRefusedBeforeTheDiskIsRead) {
    // The last two hold control characters: 0x01, and U+0085 as its UTF-8 bytes C2 85. The others
    // fail on "." or ".." pieces, a drive letter, a leading, doubled or trailing separator, a
    // wrong extension or an empty name.
    for (const char* name : {"..\\Game.exe", "C:\\Games\\Game.exe", "\\Game.exe", "bin//Game.exe", "bin/Game.exe/",
                             "Game.bat", "./Game.exe", "", "bin/Ga\x01me.exe", "bin/Ga\xC2\x85me.exe"}) {
        // The folder does not exist, so a search would end in messageC; messageB shows that the
        // name is judged first.
        EXPECT_EQ(messageOf([&] { Selection::executables(name, game / "missing", driveC, true); }), messageB) << name;
    }
}

TEST_F(SelectionTest, BareNamesAreFoundAnywhereInTheGameFolderSortedByPath) {
    const fs::path top = touch(game / "Game.exe");
    const fs::path deep = touch(game / "Binaries/Win64/Game.exe");
    touch(game / "Binaries/Win64/Game.exe.bak");
    // "Binaries/..." sorts before "Game.exe", so the deeper file comes first. The .bak file is
    // absent because the whole name must match.
    EXPECT_EQ(Selection::executables("game.EXE", game, driveC, false), (std::vector<fs::path>{deep, top}));
    EXPECT_EQ(messageOf([&] { Selection::executables("Other.exe", game, driveC, true); }), messageC("Other.exe"));
}

TEST_F(SelectionTest, RelativePathsResolvePieceByPieceUnderEachBase) {
    const fs::path inGame = touch(game / "bin/Game.exe");
    EXPECT_EQ(Selection::executables("bin\\Game.exe", game, driveC, false), std::vector<fs::path>{inGame});
    // The result carries the spelling found on disk, not that of the request.
    EXPECT_EQ(Selection::executables("BIN/game.exe", game, driveC, false), std::vector<fs::path>{inGame});

    // A game role looks only in the game folder; launcher and helper roles also under drive_c.
    const fs::path gameWin64 = touch(game / "Win64/Game.exe");
    const fs::path driveWin64 = touch(driveC / "Win64/Game.exe");
    EXPECT_EQ(Selection::executables("Win64/Game.exe", game, driveC, false), std::vector<fs::path>{gameWin64});
    EXPECT_EQ(Selection::executables("Win64/Game.exe", game, driveC, true), (std::vector<fs::path>{gameWin64, driveWin64}));
    fs::remove(gameWin64);
    // The copy under drive_c still exists, yet a lookup limited to the game folder does not fall
    // back to it.
    EXPECT_EQ(messageOf([&] { Selection::executables("Win64\\Game.exe", game, driveC, false); }), messageC("Win64\\Game.exe"));

    // The last piece must be a file and every other one a folder.
    touch(game / "data/Tool.exe/readme");
    EXPECT_EQ(messageOf([&] { Selection::executables("data/Tool.exe", game, driveC, false); }), messageC("data/Tool.exe"));
    touch(game / "file.exe");
    EXPECT_EQ(messageOf([&] { Selection::executables("file.exe/x.exe", game, driveC, false); }), messageC("file.exe/x.exe"));
}

TEST_F(SelectionTest, TwoSpellingsMustNameOneFile) {
    touch(game / "bin/Game.exe");
    touch(game / "Bin/Game.exe");
    // Needs a case-sensitive file system, where these are two folders. The exact spelling does not
    // win here, because the folders really differ.
    EXPECT_EQ(messageOf([&] { Selection::executables("bin/Game.exe", game, driveC, false); }), messageD("bin"));

    // One folder under two names (a link): the exact spelling wins, else the first listed.
    fs::remove_all(game / "Bin");
    fs::create_directory_symlink("bin", game / "Bin");
    EXPECT_EQ(Selection::executables("Bin/Game.exe", game, driveC, false), std::vector<fs::path>{game / "Bin/Game.exe"});
    EXPECT_EQ(Selection::executables("bin/Game.exe", game, driveC, false), std::vector<fs::path>{game / "bin/Game.exe"});
    // Neither name is spelled this way and the order of a directory listing is not fixed, so
    // either one is accepted, but not both.
    const auto first = Selection::executables("BIN/Game.exe", game, driveC, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0] == game / "bin/Game.exe" || first[0] == game / "Bin/Game.exe");

    // A candidate whose file name does not match is ignored, and no match is nullopt rather than
    // an error.
    EXPECT_EQ(Selection::uniqueCaseInsensitiveMatch("x.exe", {game / "bin/Game.exe"}), std::nullopt);
}

// A spelling that names nothing readable (a dangling link beside the real folder) cannot be
// compared with the other: the caller sees an unverified executable, never a raw system error.
TEST_F(SelectionTest, AnUnreadableSpellingLeavesTheExecutableUnverified) {
    touch(game / "bin/Game.exe");
    fs::create_directory_symlink(game / "gone", game / "Bin");
    EXPECT_EQ(messageOf([&] { Selection::executables("bin/Game.exe", game, driveC, false); }),
              messageC("bin/Game.exe"));
    try {
        // Called directly, the comparison throws a FileError naming the spelling it could not
        // read; executables turns that into messageC above.
        Selection::uniqueCaseInsensitiveMatch("bin", {game / "bin", game / "Bin"});
        ADD_FAILURE() << "compared an unreadable file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), game / "Bin");
        EXPECT_EQ(error.description(),
                  "Could not read the attributes of " + (game / "Bin").string() + ": No such file or directory.");
    }
}

TEST_F(SelectionTest, TheSearchStaysInsideTheGameFolderAndWithinItsLimits) {
    touch(game / "Game.exe");
    // A link loop is listed once: a/b/loop leads back to a.
    fs::create_directories(game / "a/b");
    // The target is relative to the link's own folder, so ".." inside a/b is a. Followed blindly,
    // it would give a/b/loop/b/loop and so on without end.
    fs::create_directory_symlink("..", game / "a/b/loop");
    EXPECT_EQ(Selection::executables("Game.exe", game, driveC, false), std::vector<fs::path>{game / "Game.exe"});
    // A link to the game folder itself is not beneath it.
    fs::create_directory_symlink(".", game / "self");
    EXPECT_EQ(messageOf([&] { Selection::executables("Game.exe", game, driveC, false); }),
              LauncherWorkspace::leavesEnvironmentMessage);
    fs::remove(game / "self");

    // A link leading out of the game folder ends the check.
    fs::create_directories(root / "elsewhere");
    // The linked folder is empty, so the link itself is what ends the search, even though Game.exe
    // is present.
    fs::create_directory_symlink(root / "elsewhere", game / "outside");
    EXPECT_EQ(messageOf([&] { Selection::executables("Game.exe", game, driveC, false); }),
              LauncherWorkspace::leavesEnvironmentMessage);
    fs::remove(game / "outside");

    // A non-empty folder twelve levels down.
    fs::path deep = game;
    for (int level = 1; level <= 12; ++level) deep /= "d";
    touch(deep / "file");
    EXPECT_EQ(messageOf([&] { Selection::executables("Game.exe", game, driveC, false); }), messageC("Game.exe"));
    fs::remove(deep / "file");
    // The twelve folders are still there, only empty now. The depth limit is thus set off by an
    // entry below the twelfth level, not by the folder itself.
    EXPECT_NO_THROW(Selection::executables("Game.exe", game, driveC, false));

    // More than 20,000 listed entries in all.
    fs::create_directories(game / "many");
    // "many" holds exactly 20,000 files; together with Game.exe and the folders left from above,
    // the total goes over the limit. The search then fails as a whole instead of returning the
    // Game.exe it could have found.
    for (int i = 0; i < 20'000; ++i) std::ofstream(game / "many" / std::to_string(i));
    EXPECT_EQ(messageOf([&] { Selection::executables("Game.exe", game, driveC, false); }), messageC("Game.exe"));
}

} // namespace
} // namespace kw

/*
 * Checks the address that asks Epic's launcher to start a game, and the command that hands this
 * address to the client. uri() builds the address from the game's folder, or from its executable
 * when no folder is known, and refuses paths it cannot express. command() checks the client and
 * the entry's kind and that the game stays inside the bottle, then adds fixed flags and a fixed
 * environment. The tests compare complete values, refusal texts included.
 */
#include "Publishers/EpicGameLaunch.hpp"

#include "Core/Launchers/LauncherTesting.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

constexpr char invalidPath[] = "Epic's game installation path is invalid. Refresh the library before trying again.";

// A missing folder and an empty one are different cases: nullopt falls back to the executable,
// while "" is refused.
LauncherGame game(const std::string& executable, std::optional<std::string> folder = std::nullopt) {
    LauncherGame g;
    g.id = "g";
    g.name = "Game";
    g.executable = executable;
    g.installationDirectory = std::move(folder);
    return g;
}

TEST(EpicGameLaunchTests, AddressesTable) {
    struct Row {
        LauncherGame game;
        std::string address; // empty: refused as invalid
    };
    const std::string prefix = "com.epicgames.launcher://apps/", suffix = "?action=launch&silent=true";
    // The relative path is put behind "C:/" and escaped as one piece, so ":" becomes %3A, "/"
    // becomes %2F and a space %20. Letters outside ASCII and the characters "_-.~" stay as they
    // are. A part named "..." is an ordinary name, unlike "..".
    const Row rows[] = {
        {game("x.exe", "Program Files/Epic Games/Example Game"),
         prefix + "C%3A%2FProgram%20Files%2FEpic%20Games%2FExample%20Game" + suffix},
        {game("Games/Solo/solo.exe"), prefix + "C%3A%2FGames%2FSolo%2Fsolo.exe" + suffix},
        {game("x", "Spiele/Größe Welt_1-2.3~"), prefix + "C%3A%2FSpiele%2FGröße%20Welt_1-2.3~" + suffix},
        {game("x", "ゲーム/日本"), prefix + "C%3A%2Fゲーム%2F日本" + suffix},
        {game("x", "Games//Double"), prefix + "C%3A%2FGames%2F%2FDouble" + suffix},
        {game("x", "Games/a+b&c?d#e%"), prefix + "C%3A%2FGames%2Fa%2Bb%26c%3Fd%23e%25" + suffix},
        {game("x", ""), ""},
        {game("x", "/Games/Abs"), ""},
        {game("x", "Games\\Back"), ""},
        {game("x", "C:/Games"), ""},
        {game("x", "Games/../Windows"), ""},
        {game("x", "Games/Tab\tName"), ""},
        {game("x", "Games/Mark\u200Ename"), ""},
        {game("x", "Games/..."), prefix + "C%3A%2FGames%2F..." + suffix},
    };
    for (const auto& row : rows) {
        // Follows the same precedence as uri(), so that a failure shows the path that was really
        // used.
        const std::string path = row.game.installationDirectory.value_or(row.game.executable);
        if (row.address.empty()) {
            EXPECT_EQ(refusal([&] { EpicGameLaunch::uri(row.game); }), invalidPath) << path;
        } else {
            EXPECT_EQ(EpicGameLaunch::uri(row.game), row.address) << path;
        }
    }
}

TEST(EpicGameLaunchTests, CommandRunsTheClientWithTheAddress) {
    TempDir dir("epic-game");
    const Bottle bottle{"launcher-x", dir.path() / "prefix"};
    fs::create_directories(bottle.driveC() / "Games/Solo");
    LauncherEntry entry("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Epic", LauncherKind::epic);
    // This argument must not turn up in the command: the expected list below holds just the two
    // fixed flags and the address.
    entry.arguments = {"-ignored"};
    const fs::path client = bottle.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EPICGAMESLAUNCHER.EXE";

    const auto spec = EpicGameLaunch::command(game("Games/Solo/solo.exe", "Games/Solo"), entry, bottle, client);
    EXPECT_EQ(spec.bottleName, "launcher-x");
    EXPECT_EQ(spec.executable, client);
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"-SkipBuildPatchPrereq", "-nocefaccelpaint",
                                                        "com.epicgames.launcher://apps/C%3A%2FGames%2FSolo?action=launch&silent=true"}));
    EXPECT_EQ(spec.environment, (std::map<std::string, std::string>{{"WINEDLLOVERRIDES", "mscoree=b"}}));
    EXPECT_EQ(spec.graphicsStack, GraphicsStack::dxmt);
    EXPECT_EQ(spec.moltenVK, MoltenVKSelection::automatic());
    EXPECT_TRUE(spec.createLog);
    // The condition is false only if all six optionals are empty, so setting a single one of them
    // fails the test.
    EXPECT_FALSE(spec.executableRoutingPlan || spec.managedLaunchPlan || spec.inheritedSessionSynchronization ||
                 spec.inheritedGraphicsRoles || spec.inheritedRouteExecutables || spec.launcherGraphicsRouteExecutables);

    const std::string chooseClient = "Choose Epic Games Launcher's executable first.";
    // The helper lies in the same folder as the client, so the refusal depends on the file name
    // and not on the location.
    EXPECT_EQ(refusal([&] { EpicGameLaunch::command(game("Games/Solo/solo.exe"), entry, bottle, client.parent_path() / "EpicWebHelper.exe"); }),
              chooseClient);
    LauncherEntry other = entry;
    other.kind = LauncherKind::gog;
    EXPECT_EQ(refusal([&] { EpicGameLaunch::command(game("Games/Solo/solo.exe"), other, bottle, client); }), chooseClient);

    // A link out of drive_c, and a ".." that climbs above it, meet the path check first.
    fs::create_directory_symlink(dir.path(), bottle.driveC() / "Escape");
    EXPECT_EQ(refusal([&] { EpicGameLaunch::command(game("x.exe", "Escape/Game"), entry, bottle, client); }),
              LauncherWorkspace::leavesEnvironmentMessage);
    // Two steps up from prefix/drive_c reach the temporary root, the place the Escape link points
    // to, so both cases name the same outside folder.
    EXPECT_EQ(refusal([&] { EpicGameLaunch::command(game("x.exe", "../../Game"), entry, bottle, client); }),
              LauncherWorkspace::leavesEnvironmentMessage);
}

} // namespace
} // namespace kw::test

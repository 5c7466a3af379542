/*
 * Checks how SteamGameProcessLog turns a Steam process log into a snapshot of one app's run: its
 * state, launcher, game, exit code and byte offsets. Most tests pass a log, a start offset and an
 * app ID to parse and compare the snapshot with expected values; the last one checks the
 * conversions of states and status codes to text. Logs come from fixture files, from files written
 * to a temporary folder, or from strings built in the test. The tests share no state, so they can
 * run in any order.
 */
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamGameProcessLog.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;
using State = SteamGameProcessState;

// The offset just after the fixture's "# launch" line: what the application noted before it
// handed the game to Steam.
uint64_t launchOffset(const std::string& text) {
    // If the marker is missing, find gives npos, the second search gives npos too, and adding 1
    // wraps to 0. A fixture without the line, or with no newline after it, is therefore parsed
    // from its start instead of failing here.
    const auto at = text.find("# launch");
    return text.find_first_of("\n", at) + 1;
}

// What one fixture should yield. An empty optional is itself an expectation: it is compared with
// the snapshot's optional, so a value the parser reports where none is listed fails the test. The
// table fills the fields by position, so their order matters.
struct Expected {
    State state;
    std::optional<std::string> launcher;
    std::optional<int32_t> launcherPID;
    std::optional<std::string> game;
    std::optional<int32_t> gamePID;
    std::optional<int32_t> exitCode;
    std::optional<std::string> exception;
};

TEST(SteamGameProcessLogTests, EachStateFromTheLaunchOffset) {
    const std::string dota = "C:\\Games\\Dota\\";
    // Exit codes are signed 32-bit values while the exception text shows the same bits unsigned:
    // -1073741819 + 4294967296 = 3221225477, which is 0xC0000005. A launcher that ends with 0
    // still counts as launcherRunning, since the game may yet appear, but one that ends with 1
    // means failed.
    const std::pair<const char*, Expected> cases[] = {
        {"preparing.txt", {State::preparing, {}, {}, {}, {}, {}, {}}},
        {"launcher-running.txt", {State::launcherRunning, dota + "Launcher.exe", 4321, {}, {}, {}, {}}},
        {"launcher-exit-0.txt", {State::launcherRunning, dota + "Launcher.exe", 4321, {}, {}, 0, {}}},
        {"launcher-exit-1.txt", {State::failed, dota + "Launcher.exe", 4321, {}, {}, 1, {}}},
        // A launcher ending cleanly after its game failed leaves the failure and its code.
        {"launcher-exit-0-after-game-failed.txt", {State::failed, dota + "Launcher.exe", 4321, dota + "game.exe", 4500, 5, {}}},
        {"game-running.txt", {State::gameRunning, dota + "Launcher.exe", 4321, dota + "game.exe", 4500, {}, {}}},
        {"game-exited.txt", {State::exited, {}, {}, dota + "game.exe", 4500, 0, {}}},
        {"game-crashed.txt", {State::failed, {}, {}, dota + "game.exe", 4500, -1073741819, "0xC0000005"}},
        {"run-ended.txt", {State::exited, {}, {}, dota + "game.exe", 4500, {}, {}}},
        {"restarted.txt", {State::launcherRunning, dota + "PlayDota.exe", 5321, {}, {}, {}, {}}},
        {"auxiliary-after-failure.txt", {State::preparing, {}, {}, {}, {}, {}, {}}},
        {"odd-numbers.txt", {State::gameRunning, {}, {}, dota + "Tool.EXE", 12, {}, {}}},
        {"crlf.txt", {State::failed, {}, {}, dota + "game.exe", 4500, INT32_MIN, "0x80000000"}},
    };
    for (const auto& [name, e] : cases) {
        const fs::path file = test::steamFixture(fs::path("gameprocess") / name);
        const std::string text = readFile(file);
        // Offsets count bytes of the file, so they are taken from the raw text, with any carriage
        // returns still in it.
        const uint64_t offset = launchOffset(text);
        const auto snapshot = SteamGameProcessLog::parse(file, offset, 570);
        EXPECT_EQ(snapshot.state, e.state) << name;
        EXPECT_EQ(snapshot.launcherExecutable, e.launcher) << name;
        EXPECT_EQ(snapshot.launcherProcessID, e.launcherPID) << name;
        EXPECT_EQ(snapshot.gameExecutable, e.game) << name;
        EXPECT_EQ(snapshot.gameProcessID, e.gamePID) << name;
        EXPECT_EQ(snapshot.exitCode, e.exitCode) << name;
        EXPECT_EQ(snapshot.exceptionCode(), e.exception) << name;
        EXPECT_EQ(snapshot.appID, 570);
        EXPECT_EQ(snapshot.startByteOffset, offset) << name;
        // The next offset is the full size of the log, not the length of the part read, so a
        // caller can pass it back as the next start.
        EXPECT_EQ(snapshot.nextByteOffset, text.size()) << name;
        // The bytes in memory give the same answer.
        EXPECT_EQ(SteamGameProcessLog::parse(std::string_view(text), offset, 570), snapshot) << name;
    }
}

TEST(SteamGameProcessLogTests, TheWholeLogReplaysEveryRun) {
    // From the start, the earlier run of the fixture (a game that failed with 7) is seen first,
    // and lines of app 57 never count for 570, nor lines of 570 for 57.
    const fs::path file = test::steamFixture("gameprocess/preparing.txt");
    const auto whole = SteamGameProcessLog::parse(file, 0, 570);
    EXPECT_EQ(whole.state, State::failed);
    EXPECT_EQ(whole.exitCode, 7);
    // The same bytes give app 57 a different run from the one app 570 sees.
    const auto other = SteamGameProcessLog::parse(file, 0, 57);
    EXPECT_EQ(other.state, State::gameRunning);
    EXPECT_EQ(other.gameProcessID, 200);
    EXPECT_EQ(other.launcherProcessID, 300); // a launcher after the game keeps the game running
    // 5700 begins with both 57 and 570, so this fails if IDs are matched by prefix instead of as
    // whole numbers.
    EXPECT_EQ(SteamGameProcessLog::parse(file, 0, 5700).gameProcessID, 301);
}

TEST(SteamGameProcessLogTests, OffsetsAtAndPastTheEnd) {
    test::TempDir dir("gameprocess");
    const fs::path file = dir.write("gameprocess_log.txt", "AppID 1 adding PID 2 as a tracked process game.exe\n");
    const uint64_t length = fs::file_size(file);
    // UINT64_MAX is there because adding anything to it would wrap to a small offset. The snapshot
    // keeps the start it was given but reports the real length as the next offset, which can
    // therefore be lower than the start.
    for (const uint64_t offset : {length, length + 100, UINT64_MAX}) {
        const auto snapshot = SteamGameProcessLog::parse(file, offset, 1);
        EXPECT_EQ(snapshot.state, State::preparing);
        EXPECT_EQ(snapshot.startByteOffset, offset);
        EXPECT_EQ(snapshot.nextByteOffset, length);
        EXPECT_EQ(snapshot.gameProcessID, std::nullopt);
    }
    EXPECT_EQ(SteamGameProcessLog::parse(std::string_view(), 5, 1).nextByteOffset, 0u);
    // The same file read from 0 does find the game, which shows that the preparing results above
    // come from the offset and not from the line.
    EXPECT_EQ(SteamGameProcessLog::parse(file, 0, 1).state, State::gameRunning);
    // Not UTF-8 after the offset: nothing is judged.
    const fs::path broken = dir.write("broken.txt", "AppID 1 adding PID 2 as a tracked process g\xFF.exe\n");
    // The byte 0xFF never occurs in valid UTF-8. The dot after it also ends the hex escape; a hex
    // digit there would become part of it.
    EXPECT_EQ(SteamGameProcessLog::parse(broken, 0, 1).state, State::preparing);
    // A file that can't be read throws, so it can't be mistaken for a log with no entries yet.
    EXPECT_THROW(SteamGameProcessLog::parse(dir / "missing.txt", 0, 1), FileError);
}

TEST(SteamGameProcessLogTests, APrimaryExecutableDecidesTheGame) {
    const std::string log = "AppID 9 adding PID 1 as a tracked process \"C:\\Games\\X\\Patcher.exe\"\n"
                            "AppID 9 adding PID 2 as a tracked process C:\\Games\\X\\Bin\\GAME.exe\n"
                            "AppID 9 adding PID 3 as a tracked process C:\\Games\\X\\EasyAntiCheat_Service.exe\n";
    // The primary path differs from the logged one in folder and letter case, yet PID 2 must still
    // be the game; Patcher.exe, which is not the primary, becomes the launcher. The explicit
    // string_view marks the string as log text, since a std::string also converts to a path.
    const auto withPrimary = SteamGameProcessLog::parse(std::string_view(log), 0, 9, std::string("C:\\Games\\X\\Game.exe"));
    EXPECT_EQ(withPrimary.launcherProcessID, 1);
    EXPECT_EQ(withPrimary.gameProcessID, 2);
    // Without one, Patcher.exe names no launcher and is taken for the game; the later game
    // replaces it and the service stays auxiliary.
    const auto without = SteamGameProcessLog::parse(std::string_view(log), 0, 9);
    EXPECT_EQ(without.launcherProcessID, std::nullopt);
    EXPECT_EQ(without.gameProcessID, 2);
}

TEST(SteamGameProcessLogTests, RolesByExecutableName) {
    struct Case {
        const char* path;
        const char* role; // "launcher", "game" or "auxiliary"
    };
    // playgame.exe and player.exe differ in role, so a name starting with "play" is not enough to
    // make a launcher. The last path checks that single quotes and forward slashes are accepted.
    const Case cases[] = {
        {"C:\\x\\playgame.exe", "launcher"},     {"C:\\x\\player.exe", "game"},
        {"C:\\x\\start_protected_game.exe", "launcher"}, {"C:\\x\\GameBootstrap.exe", "launcher"},
        {"C:\\x\\steamwebhelper.exe", "auxiliary"}, {"C:\\x\\BugReporter.exe", "auxiliary"},
        {"C:\\x\\UpdateService.exe", "auxiliary"}, {"C:\\x\\cefsubprocess.exe", "auxiliary"},
        {"'C:/x/Game.exe'", "game"},
    };
    for (const auto& c : cases) {
        const std::string log = std::string("AppID 3 adding PID 8 as a tracked process ") + c.path + "\n";
        const auto s = SteamGameProcessLog::parse(std::string_view(log), 0, 3);
        // Each log holds a single process, so the ID that is set reveals its role; auxiliary means
        // that neither is set.
        const char* role = s.gameProcessID ? "game" : s.launcherProcessID ? "launcher" : "auxiliary";
        EXPECT_STREQ(role, c.role) << c.path;
    }
}

TEST(SteamGameProcessLogTests, StatesAndStatusTexts) {
    // Each state must survive the trip to text and back, so a new state belongs in this list too.
    for (const State state : {State::preparing, State::launcherRunning, State::gameRunning, State::exited, State::failed})
        EXPECT_EQ(parseSteamGameProcessState(toString(state)), state);
    // Matching is by exact spelling: the capital letter is enough to give no state.
    EXPECT_EQ(parseSteamGameProcessState("Exited"), std::nullopt);
    // -1 has all 32 bits set, hence eight F digits; 0 shows that the text is padded to eight
    // digits.
    EXPECT_EQ(SteamGameProcessLog::hexadecimalWindowsStatus(-1), "0xFFFFFFFF");
    EXPECT_EQ(SteamGameProcessLog::hexadecimalWindowsStatus(0), "0x00000000");
}

} // namespace
} // namespace kw

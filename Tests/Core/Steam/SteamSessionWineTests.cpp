/*
 * Checks session markers and path mapping against a real Debian Wine, and skips when that is not
 * installed. The first test runs a long-lived program in each of two private prefixes, looks up
 * the wineserver of each bottle, writes markers built from those process ids, and checks which
 * server each marker matches, before and after one server is killed. The second has Wine's
 * winepath translate host paths and compares SteamLibrary's answers with it in both directions.
 * Servers come and go on their own time, so the first test polls for them instead of expecting
 * them at once.
 */
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamLibrary.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks every 100 ms until the predicate holds or the limit has passed. The extra call after the
// deadline catches a condition that came true during the last sleep, and makes sure the predicate
// runs at least once even with a limit of zero.
template <class Predicate> bool eventuallyWithin(Predicate&& predicate, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return predicate();
}

// Stops the servers from its destructor, so they also end when a failed ASSERT returns early from
// the test.
struct StopServers {
    std::vector<fs::path> prefixes;
    ~StopServers() {
        for (const auto& prefix : prefixes) test::WinePrefix::killServer(prefix);
    }
};

// The kernel separates the variables in environ with NUL bytes. Turning these into newlines lets a
// search include the end of a value, so that "WINEPREFIX=/x/first" followed by a newline does not
// match a prefix called /x/first2.
std::string environmentOf(int32_t pid) {
    std::string text = test::slurp("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : text)
        if (c == '\0') c = '\n';
    return text;
}

// Two real bottles on one runtime, each running a program: each bottle's marker names the
// server that serves that bottle, and neither matches the other's.
TEST(SteamSessionWineTests, EachBottlesMarkerNamesItsOwnServer) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    test::TempDir dir("steam-session");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    // Declared after the folder and therefore destroyed before it, while the prefixes are still in
    // place. The paths are listed before the prefixes are made, so a failure while making the
    // second still stops the first one's server.
    StopServers stop{{dir / "first", dir / "second"}};
    const Bottle first = test::WinePrefix::makePrivate(dir / "first", "first");
    const Bottle second = test::WinePrefix::makePrivate(dir / "second", "second");

    const WineProcess inFirst{runtime, first, {}, {}, {}, SyncMode::automatic};
    const WineProcess inSecond{runtime, second, {}, {}, {}, SyncMode::automatic};
    // Sixty pings, about a second apart, keep a process in the bottle for roughly a minute. A
    // wineserver without clients soon exits, and the lookups below need it alive.
    RunningProcess one = inFirst.spawn({"cmd", "/c", "ping -n 60 127.0.0.1 > nul"}, 4096);
    const test::ProgramEnd oneEnd(first.prefix, one);
    RunningProcess two = inSecond.spawn({"cmd", "/c", "ping -n 60 127.0.0.1 > nul"}, 4096);
    const test::ProgramEnd twoEnd(second.prefix, two);

    std::optional<int32_t> firstServer, secondServer;
    // Both ids are stored by the last poll, so once this assertion has passed the optionals can be
    // dereferenced.
    ASSERT_TRUE(eventuallyWithin([&] {
        firstServer = EngineSwitcher::activeWineserverPID(runtime, first);
        secondServer = EngineSwitcher::activeWineserverPID(runtime, second);
        return firstServer && secondServer;
    }));
    EXPECT_NE(*firstServer, *secondServer);
    EXPECT_NE(environmentOf(*firstServer).find("WINEPREFIX=" + first.prefix.string() + "\n"), std::string::npos);
    EXPECT_NE(environmentOf(*secondServer).find("WINEPREFIX=" + second.prefix.string() + "\n"), std::string::npos);

    // Both markers carry the same fingerprint, which leaves the server's process id as the one
    // thing that tells them apart.
    const std::string fingerprint = EngineSwitcher::sessionEnvironmentFingerprint({}, std::nullopt, std::string("auto"));
    for (const auto& [bottle, pid] : {std::pair{first, *firstServer}, std::pair{second, *secondServer}})
        writeFileAtomically(bottle.prefix / EngineSwitcher::sessionMarkerFileName,
                            *EngineSwitcher::sessionMarkerString(fingerprint, pid, SyncMode::automatic));
    const auto marker = [](const Bottle& bottle) {
        return std::optional<std::string>(readFile(bottle.prefix / EngineSwitcher::sessionMarkerFileName));
    };
    EXPECT_TRUE(EngineSwitcher::sessionMarkerMatches(marker(first), fingerprint,
                                                     EngineSwitcher::activeWineserverPID(runtime, first)));
    EXPECT_TRUE(EngineSwitcher::sessionMarkerMatches(marker(second), fingerprint,
                                                     EngineSwitcher::activeWineserverPID(runtime, second)));
    // The fingerprint is right here, so the mismatch can come from the process id alone.
    EXPECT_FALSE(EngineSwitcher::sessionMarkerMatches(marker(first), fingerprint, *secondServer));
    EXPECT_EQ(EngineSwitcher::activeSessionSynchronization(first, runtime), SyncMode::automatic);
    EXPECT_FALSE(EngineSwitcher::isSteamInteractive(first));

    // Once the first bottle's server is gone its marker describes no live session, while the
    // second bottle's still does.
    inFirst.killWineserver();
    one.waitFor(15);
    ASSERT_TRUE(eventuallyWithin([&] { return !EngineSwitcher::activeWineserverPID(runtime, first); }));
    EXPECT_EQ(EngineSwitcher::activeSessionSynchronization(first, runtime), std::nullopt);
    EXPECT_TRUE(EngineSwitcher::sessionMarkerMatches(marker(second), fingerprint,
                                                     EngineSwitcher::activeWineserverPID(runtime, second)));
    inSecond.killWineserver();
    two.waitFor(15);
}

// The mapping agrees with Wine's own winepath in a real prefix, both ways, for drive C and for
// drive Z, which Wine points at the host's root, outside the bottle.
TEST(SteamSessionWineTests, PathsMapLikeWineMapsThem) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    const Bottle& shared = test::WinePrefix::shared();
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    test::TempDir outside("steam-outside");
    // The order matters: the last location is the one outside the bottle, and the check on drive Z
    // at the end reads it as index 2.
    const std::vector<fs::path> locations = {shared.driveC() / "users", shared.driveC() / "Program Files (x86)" / "Steam",
                                             outside / "Games" / "Library"};

    // One winepath call takes the whole list and prints a line for each path, which saves a Wine
    // start per location.
    std::vector<std::string> arguments = {"winepath", "-w"};
    for (const auto& location : locations) arguments.push_back(location.string());
    const WineProcess process{runtime, shared, {}, {}, {}, SyncMode::automatic};
    const ShellResult result = process.run(arguments, {.timeoutSeconds = 60});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::vector<std::string> wine;
    // Windows programs commonly end lines with CR LF, and getline takes off just the LF, so the
    // lines are trimmed before they are compared.
    for (std::string line; std::getline(lines, line);)
        if (!trimmingWhitespaceAndNewlines(line).empty()) wine.push_back(trimmingWhitespaceAndNewlines(line));
    // The loop below uses one index for both lists, so it must not run when Wine gave fewer lines
    // than there are locations.
    ASSERT_EQ(wine.size(), locations.size()) << result.output;

    for (std::size_t i = 0; i < locations.size(); ++i) {
        EXPECT_EQ(SteamLibrary::windowsPath(locations[i], shared), wine[i]);
        // The way back starts from Wine's own answer, not from windowsPath, so two mistakes that
        // cancel each other out cannot pass.
        EXPECT_EQ(SteamLibrary::unixURL(wine[i], shared), locations[i]) << wine[i];
    }
    EXPECT_EQ(wine[2].substr(0, 3), "Z:\\"); // the host folder lies outside the bottle
}

} // namespace
} // namespace kw

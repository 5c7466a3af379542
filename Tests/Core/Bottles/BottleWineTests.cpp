#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Platform/ProcessFactsSnapshot.hpp"
#include "Wine/WineProcess.hpp"
#include "Core/Bottles/BottleErrorKind.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Support/XWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Activity = LauncherUninstallActivity;
using namespace std::chrono_literals;
using test::failureKind;

template <class Predicate> bool eventually(Predicate&& predicate, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return predicate();
}

std::string procText(const fs::path& file) {
    std::string text = test::slurp(file);
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// What an in-use answer stood on: every process whose environment, folder or image
// names the prefix, or that stands in a Wine server folder.
std::string processesOf(const Bottle& bottle) {
    std::string report;
    const std::string prefix = bottle.prefix.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const std::string cwd = fs::read_symlink(entry.path() / "cwd", ec).string();
        const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        const std::string command = procText(entry.path() / "cmdline");
        const std::string environment = procText(entry.path() / "environ");
        if (cwd.find(prefix) == std::string::npos && exe.find(prefix) == std::string::npos &&
            environment.find("WINEPREFIX=" + prefix) == std::string::npos && cwd.find("/server-") == std::string::npos)
            continue;
        const auto at = environment.find("WINEPREFIX=");
        report += pid + " [" + command.substr(0, 80) + "] cwd=" + cwd + " exe=" + exe + " " +
                  (at == std::string::npos ? "" : environment.substr(at, environment.find(' ', at) - at)) + "\n";
    }
    return report;
}

// True while a process whose command begins with `program` (any letter case) runs in the prefix.
// It must begin with it: the Unix-side "wine64 cmd /c <program>" names it from the first instant,
// long before the Windows program exists and has connected to the bottle's server.
bool runsProgram(const Bottle& bottle, const std::string& program) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string variable = "WINEPREFIX=" + bottle.prefix.string() + std::string(1, '\0');
    for (const auto& entry : fs::directory_iterator("/proc")) {
        if (test::slurp(entry.path() / "environ").find(variable) == std::string::npos) continue;
        if (lower(procText(entry.path() / "cmdline")).rfind(program, 0) == 0) return true;
    }
    return false;
}

// Stops the servers of the given prefixes however the test ends.
struct StopServers {
    std::vector<fs::path> prefixes;
    ~StopServers() {
        for (const auto& prefix : prefixes) test::WinePrefix::killServer(prefix);
    }
};

// One real bottle made with Debian's Wine goes through its whole life: created, listed, read,
// migrated while idle, guarded while a Windows program runs in it (and not while one runs in
// its sibling "main2"), then deleted.
TEST(BottleWineTests, BottleLifeWithRealWine) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    test::TempSupportRoot root("bottles-wine");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    const BottleManager store(runtime);

    std::vector<std::string> lines;
    StopServers stop{{KWPaths::bottles() / "main", KWPaths::bottles() / "main2"}};
    const Bottle main = store.create("main", "win10", [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(fs::exists(main.driveC()));
    ASSERT_TRUE(fs::exists(main.prefix / "system.reg"));
    // The version step ran inside wineboot's session and its change reached the registry on disk
    // (Debian's Wine boots prefixes as Windows 7).
    EXPECT_NE(test::slurp(main.prefix / "system.reg").find("\"CurrentVersion\"=\"10.0\""), std::string::npos);
    EXPECT_FALSE(lines.empty());
    const auto metadata = BottleMetadata::decode(test::slurp(main.metadataURL()));
    EXPECT_EQ(metadata.runtimeBin, runtime.wineBinary.string());
    EXPECT_EQ(store.list(), std::vector<Bottle>{main});
    EXPECT_EQ(store.recordedRuntime(main), runtime);
    EXPECT_FALSE(Activity::isActive(main));

    // A sibling whose name extends "main", sharing main's files through hard links.
    const Bottle main2 = store.bottle("main2");
    ASSERT_EQ(ShellRunner::run("/bin/cp", {"-al", main.prefix.string(), main2.prefix.string()}).exitCode, 0);
    EXPECT_EQ(store.list(), (std::vector<Bottle>{main, main2}));

    // Idle: the binding moves to another runtime root, with a backup.
    test::TempDir otherRoot("debian-runtime-2");
    const WineRuntime other = test::DebianWineRuntime(otherRoot.path()).runtime();
    const auto migration = store.migrateRuntime(other, main);
    ASSERT_TRUE(migration);
    EXPECT_EQ(migration->selectedWineBinary, other.wineBinary);
    EXPECT_TRUE(fs::exists(migration->metadataBackup));
    EXPECT_EQ(store.resolvedRuntime(main), other);

    // A Windows program in main2 leaves main idle. It is started with the prefix spelled with a
    // trailing "/", which no environment test matches: main2's server still gives it away.
    const WineProcess inMain2{runtime, Bottle{"main2", main2.prefix.string() + "/"}, {}, {}, {}, SyncMode::automatic};
    RunningProcess sibling = inMain2.spawn({"cmd", "/c", "ping -n 120 127.0.0.1 > nul"}, 4096);
    const test::ProgramEnd siblingEnd(main2.prefix, sibling);
    ASSERT_TRUE(eventually([&] { return Activity::isActive(main2); }));
    EXPECT_FALSE(Activity::isActive(main)) << processesOf(main);
    // The same answers read on the readers of a check someone waits on, and by the status poll,
    // which first asks each bottle's server lock.
    auto& facts = ProcessFacts::system();
    EXPECT_TRUE(Activity::isActive(main2, facts, Activity::waitedCheckReaders));
    EXPECT_FALSE(Activity::isActive(main, facts, Activity::waitedCheckReaders)) << processesOf(main);
    EXPECT_TRUE(eventually([&] { return facts.prefixServerLock(main2.prefix) == ProcessFacts::PrefixServer::running; }));
    EXPECT_EQ(facts.prefixServerLock(main.prefix), ProcessFacts::PrefixServer::absent);
    ProcessFacts::PassMemo memo;
    {
        ProcessFactsSnapshot poll(facts, memo);
        EXPECT_TRUE(Activity::isActive(main2, poll));
        EXPECT_FALSE(Activity::isActive(main, poll));
    }

    // One in main makes main busy: no migration, no deletion.
    const WineProcess inMain{other, main, {}, {}, {}, SyncMode::automatic};
    RunningProcess program = inMain.spawn({"cmd", "/c", "ping -n 120 127.0.0.1 > nul"}, 4096);
    const test::ProgramEnd programEnd(main.prefix, program);
    ASSERT_TRUE(eventually([&] { return Activity::isActive(main); }));
    EXPECT_TRUE(Activity::isActive(main, facts, Activity::waitedCheckReaders));
    EXPECT_TRUE(eventually([&] { return facts.prefixServerLock(main.prefix) == ProcessFacts::PrefixServer::running; }));
    {
        ProcessFactsSnapshot poll(facts, memo);
        EXPECT_TRUE(Activity::isActive(main, poll));
    }
    EXPECT_EQ(failureKind([&] { store.migrateRuntime(runtime, main); }),
              BottleError::Kind::runtimeMigrationRequiresIdleBottle);
    EXPECT_EQ(failureKind([&] { store.delete_("main"); }), BottleError::Kind::bottleInUse);
    EXPECT_TRUE(fs::exists(main.prefix / "system.reg"));

    // Its wineserver is identified once a program of the bottle runs: a starting server forks
    // itself into the background and for a moment there are two, but a client connects only
    // after the starter has gone. The identity then stays the same while the program runs.
    ASSERT_TRUE(eventually([&] { return runsProgram(main, "ping -n 120"); })) << processesOf(main);
    std::optional<Activity::SessionIdentity> session;
    ASSERT_TRUE(eventually([&] { return (session = Activity::wineSession(main, other)).has_value(); }))
        << processesOf(main);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(session->pid) + "/exe"), "/usr/lib/wine/wineserver64");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Activity::wineSession(main, other), session) << processesOf(main);

    inMain.killWineserver();
    inMain2.killWineserver();
    program.waitFor(15);
    sibling.waitFor(15);
    ASSERT_TRUE(eventually([&] { return !Activity::isActive(main) && !Activity::isActive(main2); }))
        << processesOf(main) << processesOf(main2);
    EXPECT_EQ(facts.prefixServerLock(main.prefix), ProcessFacts::PrefixServer::absent);
    EXPECT_EQ(facts.prefixServerLock(main2.prefix), ProcessFacts::PrefixServer::absent);

    store.delete_("main");
    store.delete_("main2");
    EXPECT_FALSE(fs::exists(main.prefix));
    EXPECT_FALSE(fs::exists(main2.prefix));
    EXPECT_TRUE(store.list().empty());
}

// Sets DISPLAY and XAUTHORITY for the test (Wine processes take them from the host, as from a
// desktop session) and puts back what was there.
class DisplayForTest {
public:
    DisplayForTest(const std::string& display, const std::string& authority) {
        for (const auto& [name, value] : {std::pair{"DISPLAY", display}, std::pair{"XAUTHORITY", authority}}) {
            const char* old = std::getenv(name);
            previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~DisplayForTest() {
        for (const auto& [name, value] : previous_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> previous_;
};

// A bottle made on a desktop opens no window of Wine's (its update notice named the prefix's full
// path over the application): no top-level window is mapped on an X server of the test's own
// while the bottle is created. A Windows program started in the new bottle afterwards does open
// its window there, so the watcher sees Wine's windows and the bottle draws as usual.
TEST(BottleWineTests, CreationOpensNoWindowOfWine) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    std::optional<test::XWindowWatcher> watcher;
    try {
        watcher.emplace();
    } catch (const std::runtime_error& error) {
        KW_SKIP_FOR_MISSING_TOOL(std::string("no X server for the test: ") + error.what());
    }
    DisplayForTest display(watcher->display(), watcher->authority());
    test::TempSupportRoot root("bottles-windows-wine");
    const BottleManager store(test::DebianWineRuntime::shared().runtime());
    StopServers stop{{KWPaths::bottles() / "quiet"}};

    const Bottle quiet = store.create("quiet", "win10");
    ASSERT_TRUE(quiet.exists());
    for (const auto& mapped : watcher->mapsSoFar()) {
        ADD_FAILURE() << "a window was mapped during the creation: \"" << mapped.name << "\" (" << mapped.windowClass
                      << ")";
    }

    const WineProcess process{store.runtime(), quiet};
    auto about = process.spawn({"winver"}, 0);
    std::optional<test::XWindowWatcher::Mapped> shown;
    {
        const test::ProgramEnd aboutEnd(quiet.prefix, about);
        shown = watcher->nextMap(std::chrono::seconds(90));
    }
    ASSERT_TRUE(shown.has_value()) << "the program in the new bottle opened no window";
}

} // namespace
} // namespace kw

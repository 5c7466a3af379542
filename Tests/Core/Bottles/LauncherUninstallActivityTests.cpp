#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineRuntime.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Platform/ProcessFactsSnapshot.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Activity = LauncherUninstallActivity;
using test::TempDir;

// Process facts as fixture text, counting what is asked.
struct FixtureFacts : ProcessFacts {
    std::optional<std::string> environments = "";
    std::optional<std::string> names = "";
    std::optional<std::string> sessions = "";
    std::optional<std::string> openFiles = "";
    std::set<int32_t> exited;
    bool prefixServer = false;
    // Passes over the process table: through tableScans, or one of its scans alone.
    int tablePasses = 0;
    int scansAlone = 0;
    int serverChecks = 0;
    int openFileScans = 0;

    std::optional<std::string> environmentScan() override {
        ++scansAlone;
        return environments;
    }
    std::optional<std::string> nameScan() override {
        ++scansAlone;
        return names;
    }
    TableScans tableScans(bool) override {
        ++tablePasses;
        return {environments, names};
    }
    std::optional<std::string> sessionScan() override { return sessions; }
    std::optional<std::string> openFileScan(const std::vector<int32_t>&) override {
        ++openFileScans;
        return openFiles;
    }
    bool hasExited(int32_t pid) override { return exited.count(pid) > 0; }
    bool hasPrefixServer(const fs::path&) override {
        ++serverChecks;
        return prefixServer;
    }
    std::vector<int32_t> serverAskedAmong;
    bool hasPrefixServerAmong(const fs::path& prefix, const std::vector<int32_t>& pids) override {
        serverAskedAmong.insert(serverAskedAmong.end(), pids.begin(), pids.end());
        return hasPrefixServer(prefix);
    }
};

const Bottle mainBottle{"main", "/support/Bottles/main"};

TEST(LauncherUninstallActivityTests, EnvironmentMatchesOnlyThisPrefix) {
    struct Case {
        const char* text;
        bool matches;
    } cases[] = {
        {"12 C:\\steam.exe WINEPREFIX=/support/Bottles/main HOME=/root", true},
        {"12 anything LANG=C WINEPREFIX=/support/Bottles/main", true},
        {"12 anything WINEPREFIX=/support/Bottles/main/", false},
        {"12 anything WINEPREFIX=/support/Bottles/main/drive_c HOME=/", false},
        {"12 anything WINEPREFIX=/support/Bottles/main-old HOME=/", false},
        {"12 anything WINEPREFIX=/support/Bottles/main2", false},
        {"12 anything WINEPREFIX=/Support/Bottles/main HOME=/", false},
        {"12 anything WINEPREFIX=Bottles/main HOME=/", false},
        {"12 anything HOME=/support/Bottles/main", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Activity::hasScopedEnvironment(c.text, mainBottle), c.matches) << c.text;
    EXPECT_TRUE(Activity::hasScopedEnvironment("1 a\n\n2 b WINEPREFIX=/support/Bottles/main\n", mainBottle));

    // Either form of a linked prefix counts.
    TempDir dir;
    fs::create_directories(dir / "real/main");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const Bottle linked{"main", dir / "link/main"};
    EXPECT_TRUE(Activity::hasScopedEnvironment("5 x WINEPREFIX=" + (dir / "real/main").string(), linked));
    EXPECT_TRUE(Activity::hasScopedEnvironment("5 x WINEPREFIX=" + (dir / "link/main").string() + " A=1", linked));
}

TEST(LauncherUninstallActivityTests, WineCandidateNames) {
    for (const char* name : {"wine", "wine64", "wine-preloader", "wine64-preloader", "wineserver", "wineboot",
                             "/usr/lib/wine/wine64", "C:\\windows\\system32\\services.exe", "STEAM.EXE",
                             "/opt/x/Steam.Exe", "steamwebhelper.exe --type=gpu"})
        EXPECT_TRUE(Activity::isWineCandidate(name)) << name;
    for (const char* name : {"wineserver64", "wineserverd", "sleep", "/usr/bin/wine/sleep", "exe", "", "winecfg"})
        EXPECT_FALSE(Activity::isWineCandidate(name)) << name;
}

TEST(LauncherUninstallActivityTests, TableLineReaders) {
    EXPECT_EQ(Activity::processID("  123 /bin/wine"), 123);
    EXPECT_EQ(Activity::processID("42\n"), 42);
    EXPECT_EQ(Activity::processID("7"), 7);
    EXPECT_EQ(Activity::processID("\t8\twine64 a b"), 8);
    EXPECT_EQ(Activity::processID("9 "), 9);
    EXPECT_FALSE(Activity::processID(""));
    EXPECT_FALSE(Activity::processID("   "));
    EXPECT_FALSE(Activity::processID("abc 12"));
    EXPECT_FALSE(Activity::processID("99999999999 x"));

    const auto paths = Activity::parseOpenFileScan("p12\nfcwd\nn/a b\nftxt\nn/b\np\nn/orphan\np13\nn/d\np14\n");
    EXPECT_EQ(paths, (std::map<int32_t, std::vector<std::string>>{{12, {"/a b", "/b"}}, {13, {"/d"}}}));
}

TEST(LauncherUninstallActivityTests, SessionIdentityOfTheOneScopedServer) {
    const fs::path server = "/opt/rt/bin/wineserver";
    const std::string environments = "100 /opt/rt/bin/wineserver WINEPREFIX=/support/Bottles/main\n"
                                     "101 C:\\steam.exe WINEPREFIX=/support/Bottles/main\n"
                                     "200 /opt/rt/bin/wineserver WINEPREFIX=/support/Bottles/epic\n";
    const std::string sessions = "  100 Sun Dec  3 18:24:14 2026 /opt/rt/bin/wineserver\n"
                                 "  101 Sun Dec  3 18:24:15 2026 C:\\steam.exe\n"
                                 "  200 Sun Dec  3 18:20:00 2026 /opt/rt/bin/wineserver\n";
    const auto identity = Activity::wineSession(environments, sessions, mainBottle, server);
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (Activity::SessionIdentity{100, "Sun Dec 3 18:24:14 2026"}));

    // A second scoped server makes the answer unknown.
    EXPECT_FALSE(Activity::wineSession(environments + "102 x WINEPREFIX=/support/Bottles/main\n",
                                       sessions + "102 Sun Dec  3 18:30:00 2026 /opt/rt/bin/wineserver\n", mainBottle,
                                       server));
    // Another runtime's server, or a relative command path, does not count.
    EXPECT_FALSE(Activity::wineSession(environments, sessions, mainBottle, "/opt/other/bin/wineserver"));
    EXPECT_FALSE(Activity::wineSession(environments, "100 Sun Dec  3 18:24:14 2026 bin/wineserver\n", mainBottle,
                                       "bin/wineserver"));

    const nlohmann::json json = *identity;
    EXPECT_EQ(json.dump(), R"({"pid":100,"startedAt":"Sun Dec 3 18:24:14 2026"})");
    EXPECT_EQ(json.get<Activity::SessionIdentity>(), *identity);
    EXPECT_THROW((void)nlohmann::json::parse(R"({"pid":1})").get<Activity::SessionIdentity>(), kw::DecodingError);
}

TEST(LauncherUninstallActivityTests, InUseDecisionsFromTheTables) {
    struct Case {
        const char* what;
        std::optional<std::string> environments;
        std::optional<std::string> names;
        std::optional<std::string> openFiles;
        std::set<int32_t> exited;
        bool active;
    } cases[] = {
        {"environment scan fails", std::nullopt, "", "", {}, true},
        {"name scan fails", "1 init", std::nullopt, "", {}, true},
        {"name scan empty", "1 init", "", "", {}, true},
        {"no Wine process", "1 init\n2 sleep 5", "1 init\n2 sleep", "", {}, false},
        {"candidate inside the prefix", "7 wine64-preloader", "7 wine64-preloader",
         "p7\nn/support/Bottles/main/drive_c\nn/usr/lib/wine/wine64-preloader", {}, true},
        {"Windows program image inside", "7 x", "7 C:\\GAME.EXE", "p7\nn/\nn/support/Bottles/main", {}, true},
        {"candidate outside", "7 x", "7 wine64-preloader", "p7\nn/tmp\nn/usr/lib/wine/wine64-preloader", {}, false},
        {"sibling prefix", "7 x", "7 game.exe", "p7\nn/support/Bottles/main2/drive_c", {}, false},
        {"another bottle's process", "7 game.exe WINEPREFIX=/support/Bottles/epic", "1 init\n7 game.exe",
         "p7\nn/support/Bottles/main/drive_c", {}, false},
        {"candidate exited since the scan", "7 x", "7 wineserver", "", {7}, false},
        {"candidate alive without paths", "7 x", "7 wineserver", "", {}, true},
        {"open-file scan fails", "7 x", "7 wineserver", std::nullopt, {}, true},
        {"unreadable table line", "1 init", "1 init\nnot-a-pid wine", "", {}, true},
        {"every process another bottle's", "7 game.exe WINEPREFIX=/support/Bottles/epic", "7 game.exe",
         "p7\nn/support/Bottles/main/drive_c", {}, true},
        {"another bottle's beside plain ones", "7 game.exe WINEPREFIX=/support/Bottles/epic", "1 init\n2 sleep\n7 game.exe",
         "p7\nn/support/Bottles/main/drive_c", {}, false},
        {"candidate in an unusual line", "1 init", "1 init\n  8 GAME.EXE", "p8\nn/support/Bottles/main/drive_c", {}, true},
        {"blank-named process", "1 init", "1 init\n8 ", "", {}, true},
    };
    for (const auto& c : cases) {
        FixtureFacts facts;
        facts.environments = c.environments;
        facts.names = c.names;
        facts.openFiles = c.openFiles;
        facts.exited = c.exited;
        EXPECT_EQ(Activity::isActive(mainBottle, facts), c.active) << c.what;
    }
}

// One pass over the process table gives every process's environment and name, whatever the
// answer; the prefix's server and the processes' open files are looked at only when needed.
TEST(LauncherUninstallActivityTests, InUseCheckDoesNoMoreWorkThanNeeded) {
    FixtureFacts matched;
    matched.environments = "9 anything WINEPREFIX=/support/Bottles/main";
    EXPECT_TRUE(Activity::isActive(mainBottle, matched));
    EXPECT_EQ(matched.serverChecks, 0);

    // The server is looked for only among the processes whose names may be Wine's, not with a
    // second look at every process.
    FixtureFacts served;
    served.environments = "1 init\n9 /usr/lib/wine/wineserver64 WINEPREFIX=/support/Bottles/main/\n"
                          "10 wineserver\n11 [kworker/0:1]\n12 bash -l WINEPREFIX=/elsewhere";
    served.names = "1 init\n9 /usr/lib/wine/wineserver64\n10 wineserver\n11 kworker/0:1\n12 bash";
    served.prefixServer = true;
    EXPECT_TRUE(Activity::isActive(mainBottle, served));
    EXPECT_EQ(served.openFileScans, 0);
    EXPECT_EQ(served.serverAskedAmong, (std::vector<int32_t>{9, 10}));

    FixtureFacts idle;
    idle.environments = "1 init";
    idle.names = "1 init\n2 bash";
    idle.prefixServer = true; // not asked: nothing could be the server
    EXPECT_FALSE(Activity::isActive(mainBottle, idle));
    EXPECT_EQ(idle.openFileScans, 0);
    EXPECT_EQ(idle.serverChecks, 0);

    FixtureFacts crowded;
    crowded.environments = "1 init";
    std::string names;
    for (int pid = 1; pid <= 2049; ++pid) names += std::to_string(pid) + " game.exe\n";
    crowded.names = names;
    EXPECT_TRUE(Activity::isActive(mainBottle, crowded));
    EXPECT_EQ(crowded.openFileScans, 0);

    for (const FixtureFacts* facts : {&matched, &served, &idle, &crowded}) {
        EXPECT_EQ(facts->tablePasses, 1);
        EXPECT_EQ(facts->scansAlone, 0);
    }
}

// Real processes read through this machine's process facts: a program named like a Wine
// process, standing in one bottle's folder.
class RealProcessTests : public ::testing::Test {
protected:
    TempDir dir{"inuse"};
    Bottle main{"main", dir / "Bottles/main"};
    Bottle main2{"main2", dir / "Bottles/main2"};
    std::vector<RunningProcess> children;

    void SetUp() override {
        fs::create_directories(main.driveC());
        fs::create_directories(main2.driveC());
        fs::create_directories(dir / "bin");
        fs::create_symlink("/bin/sleep", dir / "bin/wineserver");
    }
    void TearDown() override {
        for (auto& child : children) {
            child.terminate();
            child.wait();
        }
    }
    void start(const fs::path& cwd, std::map<std::string, std::string> environment = {}) {
        environment["PATH"] = "/usr/bin:/bin";
        children.push_back(ShellRunner::spawn(dir / "bin/wineserver", {"30"}, {.environment = environment, .currentDirectory = cwd}));
        // The child is ours once /proc shows its working folder.
        const std::string cwdLink = "/proc/" + std::to_string(children.back().pid()) + "/cwd";
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (fs::read_symlink(cwdLink, ec) == fs::canonical(cwd) &&
                fs::read_symlink("/proc/" + std::to_string(children.back().pid()) + "/exe", ec) == "/usr/bin/sleep")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(RealProcessTests, SeesAProgramByItsFolderAndNotItsSibling) {
    EXPECT_FALSE(Activity::isActive(main));
    start(main.driveC());
    EXPECT_TRUE(Activity::isActive(main));
    EXPECT_FALSE(Activity::isActive(main2));
}

TEST_F(RealProcessTests, SeesAProgramByItsEnvironmentAndIgnoresForeignOnes) {
    start(dir.path(), {{"WINEPREFIX", main2.prefix.string()}});
    EXPECT_TRUE(Activity::isActive(main2));
    EXPECT_FALSE(Activity::isActive(main));
    // Standing in main's folder, but serving main2: not main's.
    start(main.driveC(), {{"WINEPREFIX", main2.prefix.string()}});
    EXPECT_FALSE(Activity::isActive(main));
}

TEST_F(RealProcessTests, AnEndedProgramAwaitingItsParentIsNotInUse) {
    // A Wine-named child that has exited but is not reaped yet: no folder, no image, not alive.
    fs::create_directories(dir / "zbin");
    fs::create_symlink("/bin/true", dir / "zbin/wineserver");
    const std::string program = (dir / "zbin/wineserver").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp), 0);
    bool zombie = false;
    for (int i = 0; i < 400 && !zombie; ++i) {
        const std::string stat = test::slurp("/proc/" + std::to_string(pid) + "/stat");
        zombie = stat.find(") Z") != std::string::npos;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(zombie);
    EXPECT_FALSE(Activity::isActive(main));
    ::waitpid(pid, nullptr, 0);
}

// A process whose main thread ended while another thread still runs shows as a zombie, yet it
// runs; only a zombie without threads has exited.
// A child whose main thread has ended while a second thread sleeps on: it stands in `folder`
// (none: where the test runs) under the name `name` (none: the test program's). Returns once
// /proc shows its main thread as a zombie.
pid_t childWithEndedMainThread(const std::optional<fs::path>& folder = std::nullopt, const char* name = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (folder && ::chdir(folder->c_str()) != 0) ::_exit(1);
        if (name) ::prctl(PR_SET_NAME, name);
        pthread_t sleeper;
        ::pthread_create(&sleeper, nullptr, [](void*) -> void* { ::sleep(30); return nullptr; }, nullptr);
        ::syscall(SYS_exit, 0); // ends this thread only
    }
    bool zombie = false;
    for (int i = 0; pid > 0 && i < 400 && !zombie; ++i) {
        zombie = test::slurp("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(zombie);
    return pid;
}

TEST_F(RealProcessTests, AZombieMainThreadWithLiveThreadsStillRuns) {
    const pid_t pid = childWithEndedMainThread();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ProcessFacts::system().hasExited(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A Wine program shutting down loses its main thread while another thread lives; the facts of
// the main thread can no longer be read, those of the live thread can. Such a program elsewhere
// leaves the bottle idle; one standing in the bottle keeps it busy, also to a look at Wine
// programs alone (the status poll's, while the bottle's server runs), where it shows no image, as
// a kernel thread shows none.
TEST_F(RealProcessTests, AProgramWhoseMainThreadEndedIsJudgedByItsLiveThread) {
    const struct {
        const char* name;
        fs::path folder;
        bool busy;
    } cases[] = {{"elsewhere", dir.path(), false}, {"in the bottle", main.driveC(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = childWithEndedMainThread(c.folder, "game.exe");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Activity::isActive(main), c.busy);
        ProcessFactsSnapshot poll(ProcessFacts::system(), ProcessFactsSnapshot::Environments::winePrograms);
        EXPECT_EQ(Activity::isActive(main, poll), c.busy);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A wineserver stands in "<Wine's folder>/server-<device>-<inode of its prefix>". A server of a
// deleted prefix whose inode the bottle's folder now reuses stands in another Wine folder than
// the one the bottle names, and must not make the bottle busy.
TEST_F(RealProcessTests, SeesTheServerInItsOwnServerFolderOnly) {
    struct stat info {};
    ASSERT_EQ(::stat(main.prefix.c_str(), &info), 0);
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    struct Case {
        const char* wineFolder;   // the folder holding the server folder
        const char* recordedName; // <prefix>/wineserver, nullptr: no such file
        bool busy;
    } cases[] = {
        {"wine-Own123", "wine-Own123", true},
        {"wine-Own123", "wine-Own123\n", true},
        {"wine-Stale9", "wine-Own123", false},
        {".wine-0", nullptr, true},
        {".wine-0", "wine-Own123", true},
        {"wine-Stale9", nullptr, false},
        {"wine-Stale9", "garbled", true}, // a name it cannot read: fails closed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wineFolder) + " / " + (c.recordedName ? c.recordedName : "(none)"));
        const fs::path serverFolder = dir / "tmp" / c.wineFolder / name;
        fs::create_directories(serverFolder);
        std::error_code ec;
        fs::remove(main.prefix / "wineserver", ec);
        if (c.recordedName) dir.write("Bottles/main/wineserver", c.recordedName);
        start(serverFolder);
        EXPECT_EQ(Activity::isActive(main), c.busy);
        EXPECT_FALSE(Activity::isActive(main2));
        children.back().terminate();
        children.back().wait();
        children.pop_back();
        fs::remove_all(dir / "tmp", ec);
    }
}

TEST_F(RealProcessTests, SessionOfTheBottlesServer) {
    const WineRuntime runtime{WineRuntime::Kind::wine, dir / "bin", dir / "bin/wine"};
    EXPECT_FALSE(Activity::wineSession(main, runtime));
    start(dir.path(), {{"WINEPREFIX", main.prefix.string()}});
    const auto session = Activity::wineSession(main, runtime);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pid, children.back().pid());
    EXPECT_EQ(Activity::wineSession(main, runtime), session); // the same start time on a second look
    EXPECT_FALSE(Activity::wineSession(main2, runtime));
}

} // namespace
} // namespace kw

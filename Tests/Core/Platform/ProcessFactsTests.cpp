// The per-process facts read from this very process and a child: its environment block, start,
// folders, mapped images and the Unix sockets with the peers they name.

#include "Platform/ProcessFacts.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/LockHolder.hpp"
#include "Support/ProcessTable.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

namespace kw {
namespace {

// The stat line of `pid`, empty once it is gone.
std::string statOf(int32_t pid) { return test::processFile(pid, "stat"); }

// Whether `pid` ends, within a second, as a zombie (ended, not yet reaped).
bool becomesZombie(int32_t pid) {
    const auto isZombie = [pid] {
        const std::string line = statOf(pid);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    for (int i = 0; i < 500 && !isZombie(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return isZombie();
}

namespace fs = std::filesystem;

TEST(ProcessFactsTests, FactsOfThisProcess) {
    auto& facts = ProcessFacts::system();
    const int32_t self = ::getpid();
    ::setenv("KW_PROCESS_FACTS_MARK", "present", 1);

    const auto block = facts.argumentBlock(self);
    ASSERT_TRUE(block);
    uint32_t count = 0;
    std::memcpy(&count, block->data(), 4);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(block->substr(4, block->find('\0', 4) - 4), fs::read_symlink("/proc/self/exe").string());

    const auto start = facts.startIdentity(self);
    ASSERT_TRUE(start);
    EXPECT_EQ(facts.startIdentity(self), start);
    EXPECT_EQ(facts.currentFolder(self), fs::current_path());
    EXPECT_EQ(facts.executablePath(self), fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(facts.startIdentity(1'999'999'999));
    EXPECT_FALSE(facts.argumentBlock(0));

    const auto images = facts.imageScan({self});
    ASSERT_TRUE(images);
    EXPECT_EQ(images->rfind("p" + std::to_string(self) + "\n", 0), 0u);
    EXPECT_NE(images->find("n" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos);
}

TEST(ProcessFactsTests, WhichCommandLinesMayRunWine) {
    const struct {
        std::string commandLine;
        bool mayRunWine;
    } cases[] = {
        {std::string("/usr/lib/wine/wine64-preloader\0/usr/lib/wine/wine64\0steam.exe\0", 50), true},
        {"C:\\Program Files (x86)\\Steam\\STEAM.EXE -silent", true},
        {std::string("/bin/sh\0/usr/bin/wine\0game.exe\0", 33), true}, // Debian's wrapper script
        {"/usr/lib/wine/wineserver64 -p0", true},
        {"/opt/Engine/bin/WINE start /unix x", true},
        {"Z:\\games\\Launcher.Exe", true},
        {std::string("/usr/bin/sleep\030\0", 18), false},
        {"/usr/lib/systemd/systemd --user", false},
        {"/usr/bin/win", false},
        {"c++ -c /src/my-wine2/Core_Wine_0.cpp -o x.o", false},
        {"make -C /src/twine", false},
        {"/Applications/Wine Stable.app/Contents/Resources/start", true},
        {"4242 [wineserver]", true}, // a process whose command line could not be read
        {"17 [kworker/0:1-events]", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessFacts::mayRunWine(c.commandLine), c.mayRunWine) << c.commandLine;
}

// The shared table picks out, in one pass, what the in-use questions read: environments that name
// a prefix, and names that may be Wine's or come in any form but the plain "<pid> <name>".
TEST(ProcessFactsTests, TheSharedTablePicksTheLinesTheQuestionsRead) {
    const auto table = ProcessFacts::ProcessTable::make(
        {"1 /sbin/init\n7 [sleep]\n9 /usr/bin/wine64 game.exe WINEPREFIX=/b/main HOME=/h\n\n12 bash WINEPREFIX=/b/epic",
         "1 init\n7 sleep\n9 /usr/bin/wine64\n10 C:\\Game\\GAME.EXE\n\n 11 padded\n12\n13\ttabbed\n"
         "-14 negative\n0 zero\nx14 word\n15 \n16 twine\n017 leading-zero"});
    EXPECT_EQ(table->prefixLines(), (std::vector<std::string_view>{
                                        "9 /usr/bin/wine64 game.exe WINEPREFIX=/b/main HOME=/h", "12 bash WINEPREFIX=/b/epic"}));
    EXPECT_EQ(table->nameLinesToRead(),
              (std::vector<std::string_view>{"9 /usr/bin/wine64", "10 C:\\Game\\GAME.EXE", " 11 padded", "12", "13\ttabbed",
                                             "-14 negative", "0 zero", "x14 word", "15 "}));
    EXPECT_EQ(table->plainNamePids(), (std::vector<int32_t>{1, 7, 16, 17}));

    // What could not be read stays unread, and the picks point into the table's own texts.
    const auto unread = ProcessFacts::ProcessTable::make({std::nullopt, "1 init"});
    EXPECT_FALSE(unread->scans().environments);
    EXPECT_TRUE(unread->prefixLines().empty());
    const auto small = ProcessFacts::ProcessTable::make({"2 x WINEPREFIX=/p", "2 wine"});
    const std::string& names = *small->scans().names;
    EXPECT_EQ(small->nameLinesToRead().at(0).data(), names.data());
}

namespace {

// The line of `pid` in a scan; "" when it has none.
std::string lineOf(const std::optional<std::string>& scan, int32_t pid) {
    const std::string start = std::to_string(pid) + " ";
    std::size_t at = 0;
    while (scan && at < scan->size()) {
        const std::size_t end = std::min(scan->find('\n', at), scan->size());
        if (scan->compare(at, start.size(), start) == 0) return scan->substr(at, end - at);
        at = end + 1;
    }
    return std::string();
}

// Waits until the process runs `image`.
// Until `pid` runs `image` with its arguments in place: an exec shows the new executable link a
// moment before the new arguments, and a scan in between reads the short name alone.
void awaitImage(int32_t pid, const fs::path& image) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 400; ++i) {
        std::error_code ec;
        if (fs::read_symlink(proc + "/exe", ec) == image) {
            std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
            if (cmdline.get() != std::char_traits<char>::eof()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// `sleep` as programs of their own files in `dir`/bin, one for each name (as Wine installs its
// programs), and the path of each.
std::vector<std::string> sleepCopies(const fs::path& dir, std::initializer_list<const char*> names) {
    fs::create_directories(dir / "bin");
    std::vector<std::string> paths;
    for (const char* name : names) {
        fs::copy_file("/bin/sleep", dir / "bin" / name);
        paths.push_back((dir / "bin" / name).string());
    }
    return paths;
}

} // namespace

// The two scans of one pass: for Wine programs only, a program that cannot be Wine shows no
// environment, even one naming a bottle, and where its executable tells, only that executable's
// name. Everything else reads as the scans alone read it. Arguments and an environment of
// several reads' length come whole.
TEST(ProcessFactsTests, OnePassScansShowWineProgramsEnvironments) {
    test::TempDir dir("facts");
    // A server of its own file, as Wine installs it; the napper is sleep under another name.
    sleepCopies(dir.path(), {"wineserver"});
    fs::create_symlink("/bin/sleep", dir / "bin/napper");
    // sleep adds its arguments up: thirty seconds, then 0 written out past two reads' worth.
    std::vector<std::string> longArguments{"30"};
    std::string longArgumentsText = " 30";
    for (int i = 0; i < 9000; ++i) {
        longArguments.emplace_back("0");
        longArgumentsText += " 0";
    }
    const std::string longValue(20'000, 'v');
    std::map<std::string, RunningProcess> children;
    for (const char* name : {"wineserver", "napper", "sh"})
        children.emplace(name, ShellRunner::spawn(name == std::string("sh") ? fs::path("/bin/sh") : dir / "bin" / name,
                                                  name == std::string("napper") ? longArguments
                                                  : name == std::string("sh")   ? std::vector<std::string>{"-c", "sleep 30; exec wine notepad"}
                                                                                : std::vector<std::string>{"30"},
                                                  {.environment = ShellRunOptions::Environment{{"PATH", "/usr/bin:/bin"},
                                                                                {"KW_LONG", longValue},
                                                                                {"WINEPREFIX", "/bottles/x"}}}));
    awaitImage(children.at("wineserver").pid(), dir / "bin/wineserver");
    awaitImage(children.at("napper").pid(), fs::canonical("/bin/sleep"));

    auto& facts = ProcessFacts::system();
    const auto everyProcess = facts.tableScans(false);
    const auto winePrograms = facts.tableScans(true);
    ASSERT_TRUE(everyProcess.environments && everyProcess.names && winePrograms.environments && winePrograms.names);
    const int32_t server = children.at("wineserver").pid(), napper = children.at("napper").pid(),
                  shell = children.at("sh").pid();
    const std::string prefix = " WINEPREFIX=/bottles/x";
    EXPECT_NE(lineOf(everyProcess.environments, server).find(prefix), std::string::npos);
    EXPECT_NE(lineOf(everyProcess.environments, napper).find(prefix), std::string::npos);
    EXPECT_NE(lineOf(winePrograms.environments, server).find(prefix), std::string::npos);
    const std::string sleepName = fs::canonical("/bin/sleep").filename().string();
    EXPECT_EQ(lineOf(winePrograms.environments, napper), std::to_string(napper) + " [" + sleepName + "]");
    EXPECT_EQ(lineOf(winePrograms.names, napper), std::to_string(napper) + " " + sleepName);
    // A shell may be running Wine's wrapper script: it is read in full.
    EXPECT_NE(lineOf(winePrograms.environments, shell).find("/bin/sh -c sleep 30; exec wine notepad"), std::string::npos);
    EXPECT_NE(lineOf(winePrograms.environments, shell).find(prefix), std::string::npos);
    const std::string napperLine = lineOf(everyProcess.environments, napper);
    EXPECT_NE(napperLine.find((dir / "bin/napper").string() + longArgumentsText + " "), std::string::npos);
    EXPECT_NE(napperLine.find(" KW_LONG=" + longValue + " "), std::string::npos);
    EXPECT_EQ(lineOf(everyProcess.names, napper), std::to_string(napper) + " " + (dir / "bin/napper").string());
    for (const auto& scans : {everyProcess, winePrograms}) {
        EXPECT_EQ(lineOf(scans.names, server), std::to_string(server) + " " + (dir / "bin/wineserver").string());
        // Kernel threads keep their bracketed names; the scans alone read the same.
        EXPECT_EQ(lineOf(scans.environments, 2), lineOf(facts.environmentScan(), 2));
        EXPECT_EQ(lineOf(scans.names, 2), lineOf(facts.nameScan(), 2));
    }
    for (auto& [name, child] : children) {
        child.terminate();
        child.wait();
    }
}

// The in-use check's pass: every process's name as the full pass gives it, and the environment
// lines of the full pass that name a prefix, whether in the environment (one longer than the
// reader's first buffer) or in the arguments; a process that names none shows no such line. Read
// on one thread or on several, the table holds each process once, in order: with a crowd of
// sleepers the table spans several slices of readers.
TEST(ProcessFactsTests, PrefixScansKeepTheLinesThatNameAPrefix) {
    const std::string longValue(100'000, 'v');
    const auto environment = [](ShellRunOptions::Environment variables) {
        variables["PATH"] = "/usr/bin:/bin";
        return ShellRunOptions{.environment = std::move(variables)};
    };
    RunningProcess named = ShellRunner::spawn("/bin/sleep", {"30"},
                                              environment({{"KW_LONG", longValue}, {"WINEPREFIX", "/bottles/x"}}));
    RunningProcess plain = ShellRunner::spawn("/bin/sleep", {"30"}, environment({{"KW_LONG", longValue}}));
    RunningProcess argued = ShellRunner::spawn("/bin/sh", {"-c", "sleep 30; :", "WINEPREFIX=/bottles/y"}, environment({}));
    std::vector<RunningProcess> crowd;
    for (int i = 0; i < 64; ++i)
        crowd.push_back(ShellRunner::spawn("/bin/sleep", {"30"}, environment({{"WINEPREFIX", "/bottles/c" + std::to_string(i)}})));
    // Ended but not reaped: it has no image, as a kernel thread has none, yet keeps its line.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    for (const auto* child : {&named, &plain}) awaitImage(child->pid(), fs::canonical("/bin/sleep"));
    for (const auto& child : crowd) awaitImage(child.pid(), fs::canonical("/bin/sleep"));
    awaitImage(argued.pid(), fs::canonical("/bin/sh"));
    ASSERT_TRUE(becomesZombie(zombie));

    auto& facts = ProcessFacts::system();
    const auto full = facts.tableScans(false);
    ASSERT_TRUE(full.environments && full.names);
    for (const std::size_t readers : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("readers " + std::to_string(readers));
        const auto prefixes = facts.prefixScans(readers);
        ASSERT_TRUE(prefixes.environments && prefixes.names);
        for (const int32_t pid : {named.pid(), plain.pid(), argued.pid(), int32_t{zombie}}) {
            EXPECT_FALSE(lineOf(prefixes.names, pid).empty());
            EXPECT_EQ(lineOf(prefixes.names, pid), lineOf(full.names, pid));
        }
        EXPECT_NE(lineOf(prefixes.environments, named.pid()).find(" KW_LONG=" + longValue + " "), std::string::npos);
        EXPECT_NE(lineOf(prefixes.environments, named.pid()).find(" WINEPREFIX=/bottles/x"), std::string::npos);
        EXPECT_EQ(lineOf(prefixes.environments, named.pid()), lineOf(full.environments, named.pid()));
        EXPECT_EQ(lineOf(prefixes.environments, plain.pid()), "");
        EXPECT_NE(lineOf(prefixes.environments, argued.pid()).find("WINEPREFIX=/bottles/y"), std::string::npos);
        for (std::size_t i = 0; i < crowd.size(); ++i)
            EXPECT_NE(lineOf(prefixes.environments, crowd[i].pid()).find(" WINEPREFIX=/bottles/c" + std::to_string(i)),
                      std::string::npos);
        // A kernel thread keeps the name the full pass gives it.
        EXPECT_EQ(lineOf(prefixes.names, 2), lineOf(full.names, 2));
        // Each process once, in ascending order, in both texts.
        for (const auto& text : {*prefixes.names, *prefixes.environments}) {
            std::vector<int32_t> pids;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                pids.push_back(std::atoi(text.substr(at, end - at).c_str()));
                at = end + 1;
            }
            EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
            EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
            EXPECT_GE(pids.size(), crowd.size());
        }
    }
    for (auto* child : {&named, &plain, &argued}) {
        child->terminate();
        child->wait();
    }
    ::waitpid(zombie, nullptr, 0);
    for (auto& child : crowd) {
        child.terminate();
        child.wait();
    }
}

// The scans of Wine programs name each kernel thread as the full pass does, without reading its
// stat line, and read a process of ours that has no image (ended, not yet reaped) as the full pass
// reads it. The workqueue's workers are left out, whose names tell the work they do at the moment
// (and whether they are doing it), as is any other thread renamed between the full passes around it.
TEST(ProcessFactsTests, WineProgramsScanNamesKernelThreadsAsTheFullPass) {
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(becomesZombie(zombie));

    auto& facts = ProcessFacts::system();
    const auto before = facts.tableScans(false);
    const auto wine = facts.tableScans(true);
    const auto after = facts.tableScans(false);
    ASSERT_TRUE(before.names && before.environments && wine.names && wine.environments && after.names);
    // Kernel threads by their stat lines' flags (field 9, PF_KTHREAD).
    std::vector<int32_t> kernelThreads;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const int32_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        const std::string line = statOf(pid);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int number = 3; number <= 9 && fields >> field; ++number) {
        }
        if (std::strtoul(field.c_str(), nullptr, 10) & 0x00200000UL) kernelThreads.push_back(pid);
    }
    std::size_t compared = 0;
    for (const int32_t pid : kernelThreads) {
        const std::string name = lineOf(before.names, pid);
        if (name != lineOf(after.names, pid) || name.empty() || name.find(" kworker/") != std::string::npos) continue;
        SCOPED_TRACE("kernel thread " + std::to_string(pid));
        EXPECT_EQ(lineOf(wine.names, pid), name);
        EXPECT_EQ(lineOf(wine.environments, pid), lineOf(before.environments, pid));
        ++compared;
    }
    // Where the table shows the kernel's threads at all, kthreadd's name stays.
    if (!kernelThreads.empty()) {
        EXPECT_GT(compared, 0u);
    }
    EXPECT_FALSE(lineOf(wine.names, zombie).empty());
    EXPECT_EQ(lineOf(wine.names, zombie), lineOf(before.names, zombie));
    EXPECT_EQ(lineOf(wine.environments, zombie), lineOf(before.environments, zombie));
    ::waitpid(zombie, nullptr, 0);
}

// A program's name is its own to choose: a line break in it stays inside its process's line
// instead of making a line of its own, which the in-use check would read as a process.
TEST(ProcessFactsTests, LineBreakInAProgramNameKeepsToItsLine) {
    test::TempDir dir("facts-name");
    const fs::path program = dir / "nap\nforged";
    fs::copy_file("/bin/sleep", program);
    RunningProcess child = ShellRunner::spawn(program, {"30"});
    awaitImage(child.pid(), program);
    const auto scans = ProcessFacts::system().tableScans(true);
    ASSERT_TRUE(scans.environments && scans.names);
    EXPECT_EQ(lineOf(scans.names, child.pid()), std::to_string(child.pid()) + " nap forged");
    EXPECT_EQ(lineOf(scans.environments, child.pid()), std::to_string(child.pid()) + " [nap forged]");
    for (const auto& scan : {*scans.names, *scans.environments})
        EXPECT_EQ(scan.find("\nforged"), std::string::npos);
    child.terminate();
    child.wait();
}

// A process that is not Wine's at one pass and execs into Wine before the next is read in full
// at the next: nothing of the first pass is kept. Among many processes that are not Wine's.
TEST(ProcessFactsTests, WineProgramsScanSeesAProcessThatBecameWine) {
    test::TempDir dir("facts-exec");
    const std::string preloader = sleepCopies(dir.path(), {"wine64-preloader"}).front();
    std::vector<RunningProcess> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(ShellRunner::spawn("/bin/sleep", {"30"}));
    // Starts as sleep and becomes the preloader once its pipe is closed.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const std::string prefixEntry = "WINEPREFIX=/bottles/became";
    const char* const argv[] = {preloader.c_str(), "30", nullptr};
    const char* const envp[] = {prefixEntry.c_str(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        char byte;
        while (::read(gate[0], &byte, 1) > 0) {
        }
        ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(gate[0]);

    auto& facts = ProcessFacts::system();
    const auto before = facts.tableScans(true);
    ASSERT_TRUE(before.environments && before.names);
    // Ruled out by its image (this program's, until it execs).
    const std::string selfName = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(lineOf(before.environments, child), std::to_string(child) + " [" + selfName + "]");
    for (const auto& process : idle)
        EXPECT_EQ(lineOf(before.names, process.pid()), std::to_string(process.pid()) + " " +
                                                           fs::canonical("/bin/sleep").filename().string());

    ::close(gate[1]);
    awaitImage(child, preloader);
    const auto after = facts.tableScans(true);
    ASSERT_TRUE(after.environments && after.names);
    EXPECT_EQ(lineOf(after.environments, child), std::to_string(child) + " " + preloader + " 30 " + prefixEntry);
    EXPECT_EQ(lineOf(after.names, child), std::to_string(child) + " " + preloader);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (auto& process : idle) {
        process.terminate();
        process.wait();
    }
}

// A 32-bit Wine process on a machine whose binfmt_misc hands i386 programs to a user-mode
// emulator: its image is the emulator's and its command line the emulator's too, for its whole
// life. It is not ruled out by that image, and it is known by the Windows program its loader runs,
// as Wine names a program natively. The emulator here is a shell under the emulator's name, the
// loader a script under the loader's.
TEST(ProcessFactsTests, AProgramUnderAnEmulatorIsKnownByTheProgramItsLoaderRuns) {
    test::TempDir dir("facts-emulated");
    fs::create_directories(dir / "bin");
    const fs::path emulator = dir / "bin/qemu-i386-static";
    fs::copy_file("/bin/bash", emulator);
    const fs::path loader = dir / "bin/wine";
    std::ofstream(loader) << "sleep 30\nexit 0\n";
    const std::string program = "C:\\Program Files (x86)\\Steam\\bin\\cef\\steamwebhelper.exe";
    RunningProcess child = ShellRunner::spawn(emulator, {loader.string(), program, "--type=gpu"},
                                              {.environment = ShellRunOptions::Environment{
                                                   {"PATH", "/usr/bin:/bin"}, {"WINEPREFIX", "/bottles/emulated"}}});
    awaitImage(child.pid(), emulator);

    auto& facts = ProcessFacts::system();
    const std::string pid = std::to_string(child.pid());
    for (const bool winePrograms : {false, true}) {
        SCOPED_TRACE(winePrograms ? "Wine programs" : "every process");
        const auto scans = facts.tableScans(winePrograms);
        ASSERT_TRUE(scans.environments && scans.names);
        EXPECT_EQ(lineOf(scans.names, child.pid()), pid + " " + program);
        EXPECT_EQ(lineOf(scans.environments, child.pid()).rfind(pid + " " + emulator.string() + " " + loader.string() +
                                                                     " " + program + " --type=gpu ",
                                                                 0),
                  0u);
        EXPECT_NE(lineOf(scans.environments, child.pid()).find(" WINEPREFIX=/bottles/emulated"), std::string::npos);
    }
    // The table the questions of a moment share names it alike, whichever number of readers
    // takes it, and picks its line out for the questions that look for a Wine program by name.
    for (const std::size_t readers : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("readers " + std::to_string(readers));
        const auto table = facts.prefixTable(readers);
        ASSERT_TRUE(table && table->scans().names);
        EXPECT_EQ(lineOf(table->scans().names, child.pid()), pid + " " + program);
        const auto picked = table->nameLinesToRead();
        EXPECT_NE(std::find(picked.begin(), picked.end(), pid + " " + program), picked.end());
    }
    child.terminate();
    child.wait();
}

namespace {

// One pass over a listing through a memo, as a platform's pass asks it: each process listed is
// answered by the memo when it trusts it, else "read": ruled out under its name, or, without
// one, read in full. The names the memo answered with, by process.
struct Listed {
    int32_t pid;
    uint64_t instance;
    std::optional<std::string> ruledOutAs; // none: the process is read in full
};
std::map<int32_t, std::string> passOver(ProcessFacts::PassMemo& memo, const std::vector<Listed>& listing) {
    std::map<int32_t, std::string> answered;
    ProcessFacts::PassMemo::Pass pass(memo);
    for (const auto& process : listing) {
        if (const auto name = pass.trustedName(process.pid, process.instance))
            answered.emplace(process.pid, *name);
        else if (process.ruledOutAs)
            pass.ruledOut(process.pid, process.instance, *process.ruledOutAs);
    }
    return answered;
}

} // namespace

// A verdict is trusted once two passes in a row ruled the same instance out under the same name,
// never from one look; another instance under the same id, a new name, a read in full, a pass
// that no longer lists the process, or no instance at all starts it afresh.
TEST(ProcessFactsTests, PassMemoTrustsTwoLooksInARowAtTheSameInstance) {
    ProcessFacts::PassMemo memo;
    const std::vector<Listed> first = {{10, 100, "sleep"}, {11, 110, "cat"},   {12, 120, "tail"},
                                       {13, 130, "less"},  {14, 140, "top"},   {15, 0, "vim"}};
    EXPECT_TRUE(passOver(memo, first).empty());
    EXPECT_TRUE(passOver(memo, {{10, 100, "sleep"}, {11, 110, "dog"}, {12, 120, std::nullopt}, {14, 140, "top"},
                                {15, 0, "vim"}})
                    .empty());
    const struct {
        int32_t pid;
        uint64_t instance;
        bool trusted;
    } afterTwo[] = {
        {10, 100, true},  // the same twice
        {11, 110, false}, // renamed at the second look
        {12, 120, false}, // read in full at the second look
        {13, 130, false}, // not listed at the second pass
        {14, 140, true},
        {15, 0, false},   // no instance to know it by
        {10, 101, false}, // another process under a known id
    };
    for (const auto& c : afterTwo) EXPECT_EQ(memo.trusts(c.pid, c.instance), c.trusted) << c.pid << "/" << c.instance;

    // A new process under a trusted id is read, and must be seen twice itself; the process no
    // longer listed is forgotten, and one listed again is a first look.
    for (int pass = 0; pass < 2; ++pass) {
        const auto answered = passOver(memo, {{10, 101, "sleep"}, {13, 130, "less"}, {14, 140, "top"}});
        EXPECT_FALSE(answered.count(10));
        EXPECT_FALSE(answered.count(13));
        EXPECT_FALSE(memo.trusts(10, 100));
    }
    EXPECT_TRUE(memo.trusts(10, 101));
    EXPECT_TRUE(memo.trusts(13, 130));
    passOver(memo, {{10, 101, "sleep"}});
    EXPECT_FALSE(memo.trusts(14, 140));
    EXPECT_FALSE(memo.trusts(13, 130));
}

// Every trusted process is read again once in each run of rereadEvery passes, the processes
// spread over the passes by id; one that a due read no longer rules out is forgotten and read at
// every pass until two looks in a row trust it again.
TEST(ProcessFactsTests, PassMemoReadsEveryTrustedProcessAgainWithinItsPeriod) {
    constexpr uint32_t period = ProcessFacts::PassMemo::rereadEvery;
    ProcessFacts::PassMemo memo;
    std::vector<Listed> listing;
    for (int32_t pid = 300; pid < 300 + 3 * static_cast<int32_t>(period); ++pid)
        listing.push_back({pid, static_cast<uint64_t>(pid) * 7, "idle"});
    passOver(memo, listing);
    passOver(memo, listing);
    std::map<int32_t, int> reads;
    std::vector<std::size_t> readsPerPass;
    for (uint32_t pass = 0; pass < 2 * period; ++pass) {
        const auto answered = passOver(memo, listing);
        readsPerPass.push_back(listing.size() - answered.size());
        for (const auto& process : listing)
            if (const auto found = answered.find(process.pid); found == answered.end()) {
                ++reads[process.pid];
            } else {
                EXPECT_EQ(found->second, "idle");
            }
    }
    for (const auto& process : listing) EXPECT_EQ(reads[process.pid], 2) << process.pid;
    for (const std::size_t count : readsPerPass) EXPECT_EQ(count, 3u);

    // One became something read in full: the memo answers with its old name until its due
    // read, then lets go of it.
    Listed& changed = listing[5];
    changed.ruledOutAs.reset();
    uint32_t passes = 0;
    for (; passes < period && memo.trusts(changed.pid, changed.instance); ++passes) {
        const auto answered = passOver(memo, listing);
        if (answered.count(changed.pid)) {
            EXPECT_EQ(answered.at(changed.pid), "idle");
        }
    }
    EXPECT_FALSE(memo.trusts(changed.pid, changed.instance));
    EXPECT_GE(passes, 1u);
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(passOver(memo, listing).count(changed.pid));
}

namespace {

// The inode number the listing of /proc gives the entry of `pid`; 0 when it is not listed.
uint64_t listedInstance(int32_t pid) {
    uint64_t instance = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* listed = proc ? ::readdir(proc) : nullptr)
        if (std::to_string(pid) == listed->d_name) instance = listed->d_ino;
    if (proc) ::closedir(proc);
    return instance;
}

// A child of this program that stays this program, stopped, until it is released, then execs
// `program` with one environment entry.
struct GatedChild {
    pid_t pid = -1;
    bool stopped = false;
    GatedChild(const std::string& program, const std::string& environmentEntry) {
        const char* const argv[] = {program.c_str(), "30", nullptr};
        const char* const envp[] = {environmentEntry.c_str(), nullptr};
        pid = ::fork();
        if (pid == 0) {
            ::raise(SIGSTOP);
            ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        int status = 0;
        stopped = pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }
    void release() const { ::kill(pid, SIGCONT); }
    ~GatedChild() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    GatedChild(const GatedChild&) = delete;
    GatedChild& operator=(const GatedChild&) = delete;
};

} // namespace

// The repeated pass on the real table: a process is known by its /proc entry's inode number, the
// same at every listing while it lives. A child seen once before it execs into Wine is read in
// full at the next pass; one seen twice is read again, and shows as Wine, within rereadEvery
// passes, showing until then the line it gave when last read. Every other line is the fresh
// pass's; a trusted process that ends is forgotten.
TEST(ProcessFactsTests, RepeatedPassSeesAChildThatExecsIntoWine) {
    test::TempDir dir("facts-memo");
    const auto programs = sleepCopies(dir.path(), {"wine64-preloader", "wineserver"});
    const std::string& preloader = programs[0];
    const std::string& server = programs[1];
    std::vector<RunningProcess> idle;
    for (int i = 0; i < 24; ++i) idle.push_back(ShellRunner::spawn("/bin/sleep", {"30"}));
    for (const auto& process : idle) awaitImage(process.pid(), fs::canonical("/bin/sleep"));
    GatedChild once(server, "WINEPREFIX=/bottles/once");
    GatedChild twice(preloader, "WINEPREFIX=/bottles/twice");
    ASSERT_TRUE(once.stopped);
    ASSERT_TRUE(twice.stopped);
    const uint64_t instance = listedInstance(twice.pid);
    ASSERT_NE(instance, 0u);

    auto& facts = ProcessFacts::system();
    ProcessFacts::PassMemo memo;
    const std::string selfName = fs::read_symlink("/proc/self/exe").filename().string();
    const auto ruledOutLine = [&](int32_t pid) { return std::to_string(pid) + " [" + selfName + "]"; };
    const auto first = facts.wineProgramScans(memo);
    ASSERT_TRUE(first.environments && first.names);
    EXPECT_EQ(lineOf(first.environments, once.pid), ruledOutLine(once.pid));
    EXPECT_EQ(lineOf(first.environments, twice.pid), ruledOutLine(twice.pid));

    // Seen once, then Wine's server: the next pass reads it in full.
    once.release();
    awaitImage(once.pid, server);
    const auto second = facts.wineProgramScans(memo);
    ASSERT_TRUE(second.environments && second.names);
    EXPECT_EQ(lineOf(second.environments, once.pid), std::to_string(once.pid) + " " + server + " 30 WINEPREFIX=/bottles/once");
    EXPECT_EQ(lineOf(second.names, once.pid), std::to_string(once.pid) + " " + server);
    EXPECT_EQ(lineOf(second.environments, twice.pid), ruledOutLine(twice.pid));
    EXPECT_TRUE(memo.trusts(twice.pid, instance));
    EXPECT_EQ(listedInstance(twice.pid), instance);

    // The sleepers read as a fresh pass reads them, from the memo or not.
    const auto fresh = facts.tableScans(true);
    const auto memoised = facts.wineProgramScans(memo);
    ASSERT_TRUE(fresh.environments && fresh.names && memoised.environments && memoised.names);
    for (const auto& process : idle) {
        EXPECT_TRUE(memo.trusts(process.pid(), listedInstance(process.pid())));
        EXPECT_EQ(lineOf(memoised.names, process.pid()), lineOf(fresh.names, process.pid()));
        EXPECT_EQ(lineOf(memoised.environments, process.pid()), lineOf(fresh.environments, process.pid()));
    }

    // Seen twice, then Wine's preloader: read again within the period, its old line until then.
    twice.release();
    awaitImage(twice.pid, preloader);
    const std::string execd = std::to_string(twice.pid) + " " + preloader + " 30 WINEPREFIX=/bottles/twice";
    uint32_t passes = 0;
    for (std::string line; line != execd && passes <= ProcessFacts::PassMemo::rereadEvery; ++passes) {
        const auto scans = facts.wineProgramScans(memo);
        ASSERT_TRUE(scans.environments);
        line = lineOf(scans.environments, twice.pid);
        if (line != execd) {
            EXPECT_EQ(line, ruledOutLine(twice.pid));
        }
    }
    EXPECT_LE(passes, ProcessFacts::PassMemo::rereadEvery);
    EXPECT_FALSE(memo.trusts(twice.pid, instance));

    // A trusted sleeper that ends is forgotten.
    const int32_t ended = idle.front().pid();
    const uint64_t endedInstance = listedInstance(ended);
    ASSERT_TRUE(memo.trusts(ended, endedInstance));
    idle.front().terminate();
    idle.front().wait();
    EXPECT_EQ(listedInstance(ended), 0u);
    facts.wineProgramScans(memo);
    EXPECT_FALSE(memo.trusts(ended, endedInstance));
    for (auto& process : idle) {
        process.terminate();
        process.wait();
    }
}

TEST(ProcessFactsTests, SocketsNameTheirPeersAndListeners) {
    auto& facts = ProcessFacts::system();
    test::TempDir tmp("process-facts");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (tmp / "socket").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const auto sockets = facts.unixSockets(::getpid());
    ASSERT_TRUE(sockets);
    const auto byDescriptor = [&](int fd) {
        return std::find_if(sockets->begin(), sockets->end(), [fd](const UnixSocket& s) { return s.descriptor == fd; });
    };
    const auto a = byDescriptor(pair[0]), b = byDescriptor(pair[1]), l = byDescriptor(listener);
    ASSERT_NE(a, sockets->end());
    ASSERT_NE(b, sockets->end());
    ASSERT_NE(l, sockets->end());
    EXPECT_EQ(a->peerSocket, b->socket);
    EXPECT_EQ(b->peerSocket, a->socket);
    EXPECT_FALSE(a->accepting);
    EXPECT_TRUE(l->accepting);
    EXPECT_EQ(l->boundAddress, path);
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(listener);
}

// Whether a prefix's server runs, told by the lock a Wine server holds on its folder's "lock" file
// while it lives. A folder or lock file that an ended server left is no server, nor is a prefix
// that does not exist. Where the folder cannot be told for certain (Debian's name file unreadable,
// or naming a folder not found here), or the folder or lock file is a link or not a plain one of
// this user's, the answer is unknown.
TEST(ProcessFactsTests, PrefixServerIsToldByItsLock) {
    using Server = ProcessFacts::PrefixServer;
    test::TempDir dir("facts-server-lock");
    auto& facts = ProcessFacts::system();
    const auto holding = [](const fs::path& lockFile) {
        return std::make_unique<test::LockHolder>(lockFile, test::LockHolder::Kind::firstByte);
    };
    const auto makeFolder = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    };
    const auto name = [](const fs::path& prefix, const std::string& text) { std::ofstream(prefix / "wineserver") << text; };
    using Holder = std::unique_ptr<test::LockHolder>;
    const struct {
        const char* what;
        std::function<Holder(const fs::path& prefix, const fs::path& folder)> arrange;
        Server expected;
    } cases[] = {
        {"no prefix", [](const fs::path& prefix, const fs::path&) { fs::remove_all(prefix); return Holder(); },
         Server::absent},
        {"no server folder", [](const fs::path&, const fs::path&) { return Holder(); }, Server::absent},
        {"a folder and lock file left behind",
         [&](const fs::path&, const fs::path& folder) {
             makeFolder(folder);
             std::ofstream(folder / "lock") << "";
             return Holder();
         },
         Server::absent},
        {"a server holding its lock",
         [&](const fs::path&, const fs::path& folder) {
             makeFolder(folder);
             return holding(folder / "lock");
         },
         Server::running},
        {"a server that has ended",
         [&](const fs::path&, const fs::path& folder) {
             makeFolder(folder);
             holding(folder / "lock");
             return Holder();
         },
         Server::absent},
        {"a lock file that is a link",
         [&](const fs::path&, const fs::path& folder) {
             makeFolder(folder);
             auto holder = holding(folder.parent_path() / "elsewhere");
             fs::create_symlink(folder.parent_path() / "elsewhere", folder / "lock");
             return holder;
         },
         Server::unknown},
        {"a server folder that is a link",
         [&](const fs::path&, const fs::path& folder) {
             const fs::path real = folder.parent_path() / "real";
             makeFolder(real);
             fs::create_directory_symlink(real, folder);
             return holding(real / "lock");
         },
         Server::unknown},
        {"a lock that is no file",
         [&](const fs::path&, const fs::path& folder) {
             makeFolder(folder / "lock");
             return Holder();
         },
         Server::unknown},
        {"a private folder not found here",
         [&](const fs::path& prefix, const fs::path&) {
             name(prefix, "wine-NotHere0");
             return Holder();
         },
         Server::unknown},
        {"a name file that names no private folder",
         [&](const fs::path& prefix, const fs::path&) {
             name(prefix, "garbled");
             return Holder();
         },
         Server::unknown},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path prefix = dir / "Bottles" / std::to_string(++index);
        const fs::path privateFolder = dir / ("wine-Own" + std::to_string(index));
        fs::create_directories(prefix);
        fs::create_directories(privateFolder);
        name(prefix, privateFolder.string() + "\n");
        const auto folder = facts.serverDirectory(prefix);
        ASSERT_TRUE(folder);
        ASSERT_EQ(folder->parent_path(), privateFolder);
        const Holder holder = c.arrange(prefix, *folder);
        EXPECT_EQ(facts.prefixServerLock(prefix), c.expected);
    }

    // Upstream Wine's folder, named by no file: here the prefix has no server folder.
    const fs::path upstream = dir / "Bottles/upstream";
    fs::create_directories(upstream);
    EXPECT_EQ(facts.serverDirectory(upstream)->parent_path(), fs::path("/tmp") / (".wine-" + std::to_string(::getuid())));
    EXPECT_EQ(facts.prefixServerLock(upstream), Server::absent);

    // A folder that is not this user's tells nothing, even with its lock held.
    if (::geteuid() == 0) {
        const fs::path prefix = dir / "Bottles/foreign";
        const fs::path privateFolder = dir / "wine-Foreign";
        fs::create_directories(prefix);
        name(prefix, privateFolder.string());
        const auto folder = facts.serverDirectory(prefix);
        ASSERT_TRUE(folder);
        makeFolder(*folder);
        const Holder holder = holding(*folder / "lock");
        EXPECT_EQ(facts.prefixServerLock(prefix), Server::running);
        ASSERT_EQ(::chown(folder->c_str(), 65534, 65534), 0);
        EXPECT_EQ(facts.prefixServerLock(prefix), Server::unknown);
    }
}

// A prefix's server is told by where it stands: its own folder (server-<device>-<inode> of its
// private folder), or the prefix itself, where it stands for the moments it writes the prefix's
// registry files. Another program in the prefix is no server, nor is a server in another folder.
TEST(ProcessFactsTests, PrefixServerIsToldByWhereItStands) {
    test::TempDir dir("facts-server-folder");
    const auto programs = sleepCopies(dir.path(), {"wineserver64", "wine64"});
    const fs::path prefix = dir / "Bottles/main";
    const fs::path privateFolder = dir / "wine-Own";
    fs::create_directories(prefix);
    fs::create_directories(dir / "Bottles/other");
    std::ofstream(prefix / "wineserver") << privateFolder.string() << "\n";
    auto& facts = ProcessFacts::system();
    const auto serverFolder = facts.serverDirectory(prefix);
    ASSERT_TRUE(serverFolder);
    fs::create_directories(*serverFolder);
    const struct {
        const char* what;
        fs::path program;
        fs::path folder;
        bool server;
    } cases[] = {
        {"a server in its own folder", programs[0], *serverFolder, true},
        {"a server writing the prefix's registry", programs[0], prefix, true},
        {"a Wine program in the prefix", programs[1], prefix, false},
        {"a server in another prefix", programs[0], dir / "Bottles/other", false},
        {"a server in a folder of the prefix", programs[0], prefix / "drive_c", false},
    };
    fs::create_directories(prefix / "drive_c");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningProcess child = ShellRunner::spawn(c.program, {"30"}, {.currentDirectory = c.folder});
        awaitImage(child.pid(), c.program);
        EXPECT_EQ(facts.hasPrefixServer(prefix), c.server);
        EXPECT_EQ(facts.hasPrefixServerAmong(prefix, {child.pid()}), c.server);
        child.terminate();
        child.wait();
    }
}

} // namespace
} // namespace kw

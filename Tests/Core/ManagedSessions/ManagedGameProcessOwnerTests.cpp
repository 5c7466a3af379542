// The ownership tests on byte-built argument blocks, listing text and scripted kernel facts.

#include "ManagedSessions/ManagedGameProcessOwner.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/ProcessTable.hpp"
#include "Support/ScriptedProcessFacts.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <utility>

namespace kw {
namespace {

namespace fs = std::filesystem;
using ManagedGameSocketOwner::Socket;

std::string block(uint32_t count, const std::string& executable, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, bool closed = true) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((count >> shift) & 0xff);
    out += executable;
    out += std::string(3, '\0');
    for (const auto& a : arguments) out += a + '\0';
    for (const auto& e : environment) out += e + '\0';
    if (closed) out += '\0';
    return out;
}

TEST(ManagedGameProcessOwnerTests, PrefixFromTheEnvironmentBlock) {
    const std::string longest = "/" + std::string(1023, 'p');
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"plain", block(1, "/bin/wine", {"game.exe"}, {"A=1", "WINEPREFIX=/b/p", "Z=2"}), fs::path("/b/p")},
        {"twice, even equal", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=/b/p", "WINEPREFIX=/b/p"}), std::nullopt},
        {"1,024 bytes", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=" + longest}), fs::path(longest)},
        {"1,025 bytes", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=" + longest + "p"}), std::nullopt},
        {"empty", block(1, "/bin/wine", {"g"}, {"WINEPREFIX="}), std::nullopt},
        {"relative", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=b/p"}), std::nullopt},
        {"count 0", block(0, "/bin/wine", {}, {"WINEPREFIX=/b/p"}), std::nullopt},
        {"count 65,537", block(65'537, "/bin/wine", {"g"}, {"WINEPREFIX=/b/p"}), std::nullopt},
        {"empty executable", block(1, "", {"g"}, {"WINEPREFIX=/b/p"}), std::nullopt},
        {"an empty argument is one", block(2, "/bin/wine", {"g", ""}, {"WINEPREFIX=/b/p"}), fs::path("/b/p")},
        {"unclosed environment", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=/b/p"}, false), fs::path("/b/p")},
        {"last string without NUL", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=/b/p"}, false) + "X=1", std::nullopt},
        {"too few arguments", block(3, "/bin/wine", {"g"}, {}), std::nullopt},
        {"not UTF-8", block(1, "/bin/wine", {"g"}, {"WINEPREFIX=/b/\xff"}), std::nullopt},
        {"after the end marker", block(1, "/bin/wine", {"g"}, {"A=1"}) + "WINEPREFIX=/b/p" + '\0', std::nullopt},
        {"four bytes", std::string("\1\0\0\0", 4), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ManagedGameProcessOwner::prefix(c.bytes), c.expected) << c.what;
    EXPECT_EQ(ManagedGameProcessOwner::prefix(std::string(1'048'577, '\1')), std::nullopt);
}

TEST(ManagedGameProcessOwnerTests, ServerIDsFromAListing) {
    const std::string listing = "  12   /usr/lib/wine/wineserver\n"
                                "0 /usr/bin/wineserver\n"
                                "-5 /usr/bin/wineserver\n"
                                "x1 /usr/bin/wineserver\n"
                                "13 /usr/bin/wineserver-helper\n"
                                "14\n"
                                "15 /usr/lib/wine/wineserver64\n"
                                "16\twineserver  \n";
    EXPECT_EQ(ManagedGameSocketOwner::serverPIDs(listing), (std::set<int32_t>{12, 16}));
    EXPECT_EQ(ManagedGameSocketOwner::serverPIDs(listing, {"wineserver", "wineserver64"}), (std::set<int32_t>{12, 15, 16}));
}

// Facts of a game (pid 100) and servers, by pid; the server folder is a private folder of a
// temporary directory. The processes named in `machine` are this machine's: their facts come
// from its process table.
struct SocketFacts : test::ScriptedProcessFacts {
    std::set<int32_t> machine;
    test::TempDir tmp{"socket-owner"};
    fs::path directory = tmp / "wine-x/server-1-2";
    std::map<int32_t, ProcessStart> starts;
    std::map<int32_t, fs::path> folders;
    std::map<int32_t, fs::path> executables;
    std::map<int32_t, std::vector<Socket>> sockets;
    int startReads = 0;
    std::function<void()> onStartRead;

    SocketFacts() {
        fs::create_directories(directory);
        ::chmod((tmp / "wine-x").c_str(), 0700);
        ::chmod(directory.c_str(), 0700);
        starts[100] = {100, 5, 0};
        sockets[100] = {{3, 11, 11, 21, 21, "", false}};
        addServer(200, 21);
    }
    void addServer(int32_t pid, uint64_t accepted, const fs::path& folder = {}) {
        starts[pid] = {pid, 1, 0};
        folders[pid] = folder.empty() ? directory : folder;
        executables[pid] = "/usr/lib/wine/wineserver64";
        sockets[pid] = {{4, 7, 7, 0, 0, "socket", true}, {5, accepted, accepted, 11, 11, "", false}};
    }
    std::optional<ProcessStart> startIdentity(int32_t pid) override {
        if (machine.count(pid)) return ProcessFacts::system().startIdentity(pid);
        ++startReads;
        if (onStartRead) onStartRead();
        if (!starts.count(pid)) return std::nullopt;
        return starts[pid];
    }
    std::optional<fs::path> currentFolder(int32_t pid) override {
        if (machine.count(pid)) return ProcessFacts::system().currentFolder(pid);
        if (!folders.count(pid)) return std::nullopt;
        return folders[pid];
    }
    std::optional<fs::path> executablePath(int32_t pid) override {
        if (machine.count(pid)) return ProcessFacts::system().executablePath(pid);
        if (!executables.count(pid)) return std::nullopt;
        return executables[pid];
    }
    std::optional<std::vector<Socket>> unixSockets(int32_t pid) override {
        if (machine.count(pid)) return ProcessFacts::system().unixSockets(pid);
        if (!sockets.count(pid)) return std::nullopt;
        return sockets[pid];
    }
    bool hasExited(int32_t pid) override { return machine.count(pid) && ProcessFacts::system().hasExited(pid); }
    std::optional<fs::path> serverDirectory(const fs::path&) override { return directory; }
    std::vector<std::string> serverProgramNames() override { return {"wineserver", "wineserver64"}; }
};

TEST(ManagedGameProcessOwnerTests, BelongsProvesTheConnectionToThePrefixsServer) {
    const fs::path prefix = "/bottles/main";
    {
        SocketFacts facts;
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), true);
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {}, facts), false);
        std::set<int32_t> many;
        for (int32_t pid = 1000; pid < 1129; ++pid) many.insert(pid);
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, many, facts), std::nullopt);
    }
    {
        SocketFacts facts; // a server of another prefix leaves the answer false
        facts.folders[200] = facts.tmp / "wine-x/server-9-9";
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), false);
        facts.addServer(300, 99); // unreadable folder: undecided unless another proves it
        facts.folders.erase(300);
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200, 300}, facts), std::nullopt);
        facts.folders[200] = facts.directory;
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200, 300}, facts), true);
    }
    {
        SocketFacts facts; // connected only to the listener, or a socket without a peer
        facts.sockets[100] = {{3, 11, 11, 7, 7, "", false}, {6, 12, 12, 0, 0, "", false}};
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), false);
    }
    for (const mode_t mode : {0755, 0701}) {
        SocketFacts facts;
        ::chmod(facts.directory.c_str(), mode);
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), std::nullopt) << mode;
    }
    {
        SocketFacts facts; // a link in the server folder's place
        fs::rename(facts.directory, facts.tmp / "wine-x/real");
        fs::create_directory_symlink(facts.tmp / "wine-x/real", facts.directory);
        facts.folders[200] = facts.directory;
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), std::nullopt);
    }
    {
        SocketFacts facts; // the server's id is taken by another process before the confirmation
        facts.onStartRead = [&facts] {
            if (facts.startReads == 3) facts.starts[200] = {200, 2, 0};
        };
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), std::nullopt);
    }
    {
        SocketFacts facts; // not the server program
        facts.executables[200] = "/usr/bin/impostor";
        EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {200}, facts), std::nullopt);
    }
}

// Whether `condition` holds within two seconds.
bool soon(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

char stateOf(int32_t pid) {
    const std::string stat = test::processFile(pid, "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// A child this test forked and reaps itself, killed and reaped when the test leaves unless the
// test reaped it (and cleared `pid`).
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Stops a started program when the test leaves, on every road out of it.
struct Stop {
    const RunningProcess& process;
    ~Stop() {
        process.terminate();
        process.wait();
    }
};

// Servers started with a short persistence end all the time, and their parent may take a while
// to reap them: a server that has ended serves nobody, whether it still waits to be reaped (and
// shows no folder) or has gone since the listing named it. The answer is the live servers' one.
// Wine's server is `sleep` under its name here, from a file of its own as Wine installs it.
TEST(ManagedGameProcessOwnerTests, AServerThatHasEndedIsPassedOver) {
    const fs::path prefix = "/bottles/main";
    SocketFacts facts;
    const fs::path program = facts.tmp / "bin/wineserver64";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);

    // A live server standing in another prefix's server folder.
    const fs::path elsewhere = facts.tmp / "wine-x/server-9-9";
    fs::create_directories(elsewhere);
    const auto running = ShellRunner::spawn(program, {"30"}, {.currentDirectory = elsewhere});
    const Stop stop{running};
    const int32_t live = running.pid();
    ASSERT_TRUE(soon([&] { return ProcessFacts::system().currentFolder(live) == fs::canonical(elsewhere); }));

    // A server that has ended and that its parent, this test, has not reaped.
    Child ended{::fork()};
    if (ended.pid == 0) {
        ::execl(program.c_str(), "wineserver64", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(ended.pid, 0);
    ASSERT_TRUE(soon([&] { return stateOf(ended.pid) == 'Z'; }));
    const auto listed = ManagedGameSocketOwner::serverPIDs(ProcessFacts::system().nameScan().value_or(""),
                                                           {"wineserver", "wineserver64"});
    EXPECT_TRUE(listed.count(ended.pid) && listed.count(live)) << "both are listed as servers";
    EXPECT_EQ(ProcessFacts::system().currentFolder(ended.pid), std::nullopt);

    facts.machine = {live, ended.pid};
    EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {live, ended.pid}, facts), false);

    // Reaped since it was listed: its id names no process any more.
    ASSERT_EQ(::waitpid(ended.pid, nullptr, 0), ended.pid);
    const pid_t gone = std::exchange(ended.pid, -1);
    EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {live, gone}, facts), false);

    // A live server whose folder cannot be read still leaves the answer open.
    facts.machine.erase(live);
    EXPECT_EQ(ManagedGameSocketOwner::belongs(100, prefix, {live, gone}, facts), std::nullopt);
}

} // namespace
} // namespace kw

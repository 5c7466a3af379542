#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineRuntime.hpp"
#include "Wine/WineSynchronization.hpp"

#include "Foundation/KWPaths.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"
#include "Support/XWindowWatcher.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using kw::WineProcess;
using namespace std::chrono_literals;

namespace {

class DebianWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kw::test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    }
    static kw::WineRuntime runtime() { return kw::test::DebianWineRuntime::shared().runtime(); }
};

} // namespace

TEST_F(DebianWine, VersionAndCapabilitiesOfTheRealRuntime) {
    EXPECT_EQ(runtime().version().rfind("wine-8", 0), 0u) << runtime().version();
    // Debian's build carries neither mSync nor eSync nor our loaders; the real ntdll is read
    // through the layout's links.
    EXPECT_EQ(kw::WineRuntimeCapabilityProbe::inspect(runtime()), kw::WineRuntimeCapabilities{});
    EXPECT_EQ(kw::WineSynchronization::effectiveMode(kw::SyncMode::automatic, runtime()), kw::SyncMode::disabled);
}

TEST_F(DebianWine, RunsAWindowsCommandInThePrefix) {
    // The first program of a session starts Wine's server and system processes, which keep its
    // standard error for seconds after it ended. The program writes more than a pipe holds to
    // each stream while they are up: the run ends with the program, both streams read whole, with
    // no drain grace to cut it short.
    const double drainGrace = 1e10;
    kw::test::TempDir dir("wine-output");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line-" + std::to_string(100000 + i) + "\r\n";
    dir.write("lines.txt", text);
    const std::string lines = kw::windowspath::onDriveZ((dir / "lines.txt").string());
    WineProcess process(runtime(), kw::test::WinePrefix::shared());
    process.waitForWineserver(60);
    process.extraEnvironment = {{"KW_GREETING", "hello from wine"}};
    auto running = std::async(std::launch::async, [&] {
        return process.run({"cmd", "/c", "type", lines, "&", "type", lines, "1>&2", "&", "echo", "%KW_GREETING%", "&",
                            "echo", "to", "standard", "error", "1>&2"},
                           {.drainGraceSeconds = drainGrace, .timeoutSeconds = 120.0});
    });
    // A generous bound, so that a run waiting on Wine's background processes fails instead of hanging.
    ASSERT_EQ(running.wait_for(150s), std::future_status::ready);
    const auto result = running.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);
    EXPECT_NE(result.output.find("hello from wine"), std::string::npos);
    EXPECT_NE(result.output.find("to standard error"), std::string::npos);
    for (const std::string line : {"line-100000\n", "line-119999\n"}) {
        std::size_t count = 0;
        for (auto at = result.output.find(line); at != std::string::npos; at = result.output.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << line;
    }
    std::size_t total = 0;
    for (auto at = result.output.find("line-"); at != std::string::npos; at = result.output.find("line-", at + 1)) ++total;
    EXPECT_EQ(total, 40000u);

    auto failing = process.run({"cmd", "/c", "exit", "3"}, {.drainGraceSeconds = drainGrace, .timeoutSeconds = 120.0});
    EXPECT_EQ(failing.exitCode, 3);
}

TEST_F(DebianWine, AProgramInANonASCIIFolderStartsAndGetsANonASCIIArgument) {
    // In an ASCII locale Wine cannot open this path (it ends with 53) and passes "h\xC3\xA9llo" on as "hC)llo".
    kw::test::TempDir dir("unicode");
    const fs::path folder = dir / "\xC3\x9Cni Tools";
    fs::create_directories(folder);
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures/game.exe", folder / "game.exe");
    const WineProcess process(runtime(), kw::test::WinePrefix::shared());
    const auto result = process.run({(folder / "game.exe").string(), "h\xC3\xA9llo", "--exit", "9"},
                                    {.drainGraceSeconds = 1.0, .timeoutSeconds = 120.0});
    EXPECT_EQ(result.exitCode, 9) << result.output;
    const std::string record = kw::test::slurp(folder / "game-record.txt");
    EXPECT_NE(record.find("\\\xC3\x9Cni Tools\\game.exe\" h\xC3\xA9llo --exit 9\n"), std::string::npos) << record;
}

TEST_F(DebianWine, KillStopsTheBottlesProcessesAndWaitSettles) {
    kw::test::TempDir dir("wineproc");
    const kw::Bottle bottle = kw::test::WinePrefix::makePrivate(dir / "prefix");
    WineProcess process(runtime(), bottle);

    std::atomic<int> exitCode{-1000};
    auto child = process.spawn({"cmd", "/c", "ping", "-n", "120", "127.0.0.1"}, 16384, {.onExit = [&](int32_t code) { exitCode = code; }});
    const kw::test::ProgramEnd childEnd(bottle.prefix, child);
    // The program is up once the prefix's server and ping itself are seen.
    const auto upBy = std::chrono::steady_clock::now() + 120s;
    const auto pingRuns = [&] {
        const auto scan = kw::ProcessFacts::system().environmentScan();
        if (!scan) return false;
        const std::string scope = "WINEPREFIX=" + bottle.prefix.string();
        std::size_t at = 0;
        for (std::size_t end; (end = scan->find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = scan->substr(at, end - at);
            const bool scoped = line.find(scope) != std::string::npos;
            for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (scoped && line.find("ping") != std::string::npos && line.find("cmd") == std::string::npos)
                return true;
        }
        return false;
    };
    while (!(kw::ProcessFacts::system().hasPrefixServer(bottle.prefix) && pingRuns()) &&
           std::chrono::steady_clock::now() < upBy)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(child.isRunning());
    ASSERT_TRUE(pingRuns()) << "ping did not come up";

    auto started = std::chrono::steady_clock::now();
    process.killWineserver();
    ASSERT_TRUE(child.waitFor(20.0).has_value()) << "wine still runs after wineserver -k";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    std::vector<std::string> lines;
    EXPECT_TRUE(process.waitForWineserver(30, [&](const std::string& line) { lines.push_back(line); }));
    EXPECT_EQ(lines, std::vector<std::string>{"==> Waiting for wineserver to settle (max 30s)"});
    kw::test::WinePrefix::killServer(bottle.prefix);
}

namespace {

// Whether a process of the bottle other than `server` holds a socket: a Wine program's first one
// is its connection to the bottle's server.
bool aProgramConnects(const fs::path& prefix, pid_t server) {
    const std::string scope = "WINEPREFIX=" + prefix.string() + std::string(1, '\0');
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        if (std::stoi(name) == server) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string block((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (block.find(scope) == std::string::npos) continue;
        std::error_code listing;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", listing)) {
            std::error_code unreadable;
            if (fs::read_symlink(fd.path(), unreadable).string().rfind("socket:", 0) == 0) return true;
        }
    }
    return false;
}

} // namespace

// A program that connects to its bottle's wineserver as that server goes away fails before it
// runs any code of its own. The run starts it again once that server is gone, on a fresh one: the
// caller gets the second start's result and lines, and the log keeps both starts.
TEST_F(DebianWine, AProgramTurnedAwayByAnExitingServerRunsAgainOnAFreshOne) {
    kw::test::TempSupportRoot support;
    kw::test::TempDir dir("wine-turned-away");
    const kw::Bottle bottle = kw::test::WinePrefix::makePrivate(dir / "prefix");
    const WineProcess process(runtime(), bottle);

    // The bottle's server, held still once its socket is up: a program's connection waits in its
    // queue, and the server's end takes the queue with it.
    const kw::RunningProcess server =
        kw::ShellRunner::spawn(*runtime().wineserverBinary(), {"-f", "-p"}, {.environment = process.environment()});
    struct ServerEnd {
        const kw::RunningProcess& server;
        ~ServerEnd() {
            if (server.isRunning()) ::kill(server.pid(), SIGKILL);
            server.wait();
        }
    } serverEnd{server};
    const auto socketBy = std::chrono::steady_clock::now() + 60s;
    const auto socketUp = [&] {
        const auto folder = kw::ProcessFacts::system().serverDirectory(bottle.prefix);
        return folder && fs::exists(*folder / "socket");
    };
    while (!socketUp() && server.isRunning() && std::chrono::steady_clock::now() < socketBy) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(socketUp()) << "the server did not come up";
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);

    std::mutex linesLock;
    std::vector<std::string> lines;
    auto running = std::async(std::launch::async, [&] {
        return process.run({"cmd", "/c", "echo", "hello-from-the-program"},
                           {.logName = "turned-away",
                            .onLine = [&](const std::string& line) {
                                std::lock_guard guard(linesLock);
                                lines.push_back(line);
                            },
                            .timeoutSeconds = 120.0});
    });
    const auto connectBy = std::chrono::steady_clock::now() + 60s;
    while (!aProgramConnects(bottle.prefix, server.pid()) && std::chrono::steady_clock::now() < connectBy)
        std::this_thread::sleep_for(20ms);
    // The connect follows the socket's creation at once; a moment more makes sure it is queued.
    std::this_thread::sleep_for(300ms);
    ::kill(server.pid(), SIGKILL);
    server.wait();

    ASSERT_EQ(running.wait_for(200s), std::future_status::ready);
    const auto result = running.get();
    kw::test::WinePrefix::killServer(bottle.prefix);
    const std::string turnedAway(WineProcess::turnedAwayLine);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("hello-from-the-program"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(turnedAway), std::string::npos) << result.output;
    {
        std::lock_guard guard(linesLock);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "hello-from-the-program"), lines.end())
            << testing::PrintToString(lines);
        for (const auto& line : lines) EXPECT_EQ(line.find(turnedAway), std::string::npos) << line;
    }
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(kw::KWPaths::logs())) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = kw::test::slurp(logs[0]);
    const auto turnedAwayAt = log.find(turnedAway);
    ASSERT_NE(turnedAwayAt, std::string::npos) << log;
    EXPECT_NE(log.find("hello-from-the-program", turnedAwayAt), std::string::npos) << log;
}

// A desktop's X server admits only the clients that show its cookie, which they find through
// XAUTHORITY. A Windows program started in a bottle of its own (so that the bottle's desktop
// process starts under this display) opens its window there.
TEST_F(DebianWine, AProgramOpensItsWindowOnAnXServerThatChecksAuthority) {
    std::optional<kw::test::XWindowWatcher> watcher;
    try {
        watcher.emplace();
    } catch (const std::runtime_error& error) {
        KW_SKIP_FOR_MISSING_TOOL(std::string("no X server with an authority file for the test: ") + error.what());
    }
    ASSERT_FALSE(watcher->admitsClientsWithoutCookie()) << "the X server does not check authority";
    struct Session {
        std::optional<std::string> display, authority;
        Session(const std::string& newDisplay, const std::string& newAuthority) {
            if (const char* old = std::getenv("DISPLAY")) display = old;
            if (const char* old = std::getenv("XAUTHORITY")) authority = old;
            ::setenv("DISPLAY", newDisplay.c_str(), 1);
            ::setenv("XAUTHORITY", newAuthority.c_str(), 1);
        }
        ~Session() {
            if (display) ::setenv("DISPLAY", display->c_str(), 1);
            else ::unsetenv("DISPLAY");
            if (authority) ::setenv("XAUTHORITY", authority->c_str(), 1);
            else ::unsetenv("XAUTHORITY");
        }
    } session(watcher->display(), watcher->authority());

    kw::test::TempDir dir("wine-x-authority");
    const kw::Bottle bottle = kw::test::WinePrefix::makePrivate(dir / "prefix");
    const WineProcess process(runtime(), bottle);
    auto about = process.spawn({"winver"}, 0);
    std::optional<kw::test::XWindowWatcher::Mapped> shown;
    {
        const kw::test::ProgramEnd aboutEnd(bottle.prefix, about);
        shown = watcher->nextMap(90s);
    }
    ASSERT_TRUE(shown.has_value()) << "the program opened no window on the X server";
}

#include "Foundation/ShellRunner.hpp"
#include "Support/ProcessTable.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

const fs::path sh = "/bin/sh";

struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    ShellRunner::LineHandler handler() {
        return [this](const std::string& line) { record(line); };
    }
    // For a spawned child: its reader thread may deliver lines after spawn() and wait() have
    // returned, so the handler owns the sink instead of pointing into the test's frame.
    static ShellRunner::LineHandler sharedHandler(const std::shared_ptr<Lines>& lines) {
        return [lines](const std::string& line) { lines->record(line); };
    }
    void record(const std::string& line) {
        std::lock_guard guard(mutex);
        seen.push_back(line);
        changed.notify_all();
    }
    bool waitForLines(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    }
    std::vector<std::string> get() {
        std::lock_guard guard(mutex);
        return seen;
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::regex logHeader("# Halvorn process log\n# Started: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");

// Splits a process log into its header check and the raw bytes after it.
std::string logBody(const fs::path& log) {
    std::string text = test::slurp(log);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, logHeader, std::regex_constants::match_continuous)) << text;
    return match.empty() ? text : text.substr(static_cast<std::size_t>(match.length(0)));
}

} // namespace

TEST(ShellRunner, CarriageReturnsAndUnterminatedLastLine) {
    test::TempDir dir;
    fs::path log = dir / "Logs" / "nested" / "run.log"; // the folders are created on demand
    Lines lines;
    ShellResult result = ShellRunner::run(sh, {"-c", "printf 'a\\r\\nb'"}, {.logFile = log, .onLine = lines.handler()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "a\nb\n");
    EXPECT_EQ(lines.get(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(logBody(log), "a\r\nb");
}

TEST(ShellRunner, BlankLinesReachOutputButNotTheCallback) {
    Lines lines;
    ShellResult result = ShellRunner::run(sh, {"-c", "printf 'x\\n\\n \\r\\n\\ny\\n'"}, {.onLine = lines.handler()});
    EXPECT_EQ(result.output, "x\n\n \n\ny\n"); // a space is not a newline character and stays
    EXPECT_EQ(lines.get(), (std::vector<std::string>{"x", " ", "y"}));
}

TEST(ShellRunner, InvalidUTF8BecomesReplacementCharacterWhileTheLogKeepsRawBytes) {
    test::TempDir dir;
    fs::path log = dir / "bad.log";
    Lines lines;
    ShellResult result =
        ShellRunner::run(sh, {"-c", "printf 'ok\\377\\376z\\n\\303\\251t\\303\\n'"}, {.logFile = log, .onLine = lines.handler()});
    EXPECT_EQ(result.output, "ok\xEF\xBF\xBD\xEF\xBF\xBDz\n\xC3\xA9t\xEF\xBF\xBD\n");
    EXPECT_EQ(lines.get(), (std::vector<std::string>{"ok\xEF\xBF\xBD\xEF\xBF\xBDz", "\xC3\xA9t\xEF\xBF\xBD"}));
    EXPECT_EQ(logBody(log), "ok\xFF\xFEz\n\xC3\xA9t\xC3\n");
}

TEST(ShellRunner, LongOutputKeepsABoundedTailWhileTheLogKeepsEverything) {
    test::TempDir dir;
    fs::path log = dir / "big.log";
    std::atomic<std::size_t> callbackLines{0};
    // 3 MiB of numbered lines: 200000 lines of "line NNNNNN" plus padding.
    ShellResult result = ShellRunner::run(sh, {"-c", "i=0; while [ $i -lt 200000 ]; do echo \"line $i ........\"; i=$((i+1)); done"}, {.logFile = log, .onLine = [&](const std::string&) { ++callbackLines; }});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(callbackLines.load(), 200000u);
    EXPECT_LE(result.output.size(), 1'048'576u + 65536u);
    EXPECT_GE(result.output.size(), 524'288u);
    EXPECT_TRUE(result.output.ends_with("line 199999 ........\n"));
    EXPECT_EQ(result.output.find("line 0 "), std::string::npos);
    std::string body = logBody(log);
    EXPECT_TRUE(body.starts_with("line 0 ........\nline 1 ........\n"));
    EXPECT_TRUE(body.ends_with("line 199999 ........\n"));
    EXPECT_GT(body.size(), 3'000'000u);
}

TEST(ShellRunner, ArgumentsAreNeverInterpretedByAShell) {
    std::vector<std::string> arguments{"a b", "'quoted'", "$HOME", "x; echo injected", "*", ""};
    std::vector<std::string> argv{"-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ShellResult result = ShellRunner::run(sh, argv);
    EXPECT_EQ(result.output, "[a b]\n['quoted']\n[$HOME]\n[x; echo injected]\n[*]\n[]\n");
}

TEST(ShellRunner, EnvironmentIsWholeWhenGivenAndInheritedOtherwise) {
    ASSERT_EQ(::setenv("KW_SHELL_RUNNER_PROBE", "inherited", 1), 0);
    ShellResult inherited = ShellRunner::run("/usr/bin/env", {});
    EXPECT_NE(inherited.output.find("KW_SHELL_RUNNER_PROBE=inherited\n"), std::string::npos);
    ::unsetenv("KW_SHELL_RUNNER_PROBE");

    EXPECT_EQ(ShellRunner::run("/usr/bin/env", {}, {.environment = ShellRunner::Environment{}}).output, "");
    EXPECT_EQ(ShellRunner::run("/usr/bin/env", {}, {.environment = ShellRunner::Environment{{"B", "2 3"}, {"A", ""}}}).output,
              "A=\nB=2 3\n");
}

TEST(ShellRunner, WorkingFolderIsSetOnlyWhenGiven) {
    test::TempDir dir;
    EXPECT_EQ(ShellRunner::run("/bin/pwd", {}, {.currentDirectory = dir.path()}).output, dir.path().string() + "\n");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(ShellRunner::run("/bin/pwd", {}).output, std::string(here) + "\n");
}

TEST(ShellRunner, ExitStatusIsReturnedNotThrown) {
    struct Case {
        std::string script;
        int32_t exitCode;
    };
    for (const Case& c : std::vector<Case>{{"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 9}, {"kill -15 $$", 15}}) {
        ShellResult result = ShellRunner::run(sh, {"-c", c.script});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
        EXPECT_FALSE(result.succeeded());
    }
}

TEST(ShellRunner, LaunchFailuresNameTheCommandAndKeepAHeaderOnlyLog) {
    test::TempDir dir;
    fs::path log = dir / "fail.log";
    struct Case {
        fs::path executable;
        std::vector<std::string> arguments;
        std::optional<fs::path> currentDirectory;
        std::string description;
    };
    std::vector<Case> cases{
        {dir / "missing-tool", {"a", "b"}, {}, "Failed to launch missing-tool a b: No such file or directory"},
        {dir.write("plain.txt", "not a program"), {}, {}, "Failed to launch plain.txt: Permission denied"},
        {sh, {"-c", "true"}, dir / "no-such-folder", "Failed to launch sh -c true: No such file or directory"},
        {sh, {std::string("-c\0x", 4)}, {}, "Failed to launch sh -c\\0x: Invalid argument"},
    };
    for (const Case& c : cases) {
        try {
            ShellRunner::run(c.executable, c.arguments, {.currentDirectory = c.currentDirectory, .logFile = log});
            ADD_FAILURE() << "started " << c.executable;
        } catch (const ShellError& error) {
            EXPECT_EQ(error.kind(), ShellError::Kind::launchFailed);
            EXPECT_EQ(error.description(), c.description);
        }
        EXPECT_EQ(logBody(log), "");
    }
}

TEST(ShellRunner, EnvironmentEntriesThatWouldBeCutShortAreRefused) {
    for (const auto& environment : std::vector<ShellRunner::Environment>{
             {{"A=B", "1"}}, {{"", "1"}}, {{"A", std::string("x\0y", 3)}}}) {
        EXPECT_THROW(ShellRunner::run("/usr/bin/env", {}, {.environment = environment}), ShellError);
    }
}

TEST(ShellRunner, TimeOutTerminatesAndReportsTheTail) {
    struct Case {
        double timeout;
        std::string seconds;
    };
    for (const Case& c : std::vector<Case>{{0.2, "0.2"}, {0, "0.0"}, {-3, "0.0"}}) {
        auto start = std::chrono::steady_clock::now();
        try {
            ShellRunner::run(sh, {"-c", "echo started; exec sleep 30"},
                             {.timeoutSeconds = c.timeout, .killGraceSeconds = 60});
            ADD_FAILURE() << "no time-out";
        } catch (const ShellError& error) {
            EXPECT_EQ(error.kind(), ShellError::Kind::timedOut);
            EXPECT_EQ(error.seconds(), std::max(c.timeout, 0.0));
            // A time-out of 0 may stop the child before it wrote anything.
            std::string tail = c.timeout > 0 ? "started\n" : error.tail();
            EXPECT_EQ(error.description(),
                      "sh -c echo started; exec sleep 30 timed out after " + c.seconds + " seconds. Last output:\n" + tail);
        }
        // Far below the grace: SIGTERM ended it, not the SIGKILL that follows the grace.
        EXPECT_LT(secondsSince(start), std::max(c.timeout, 0.0) + 30) << "SIGTERM should have ended it";
    }
}

TEST(ShellRunner, ChildIgnoringTerminateIsKilledAfterTheGrace) {
    EXPECT_EQ(ShellRunOptions{}.killGraceSeconds, 1.0);
    test::TempDir dir;
    fs::path log = dir / "stubborn.log";
    auto start = std::chrono::steady_clock::now();
    try {
        // The time-out leaves a loaded machine's shell time to set its trap before the SIGTERM.
        ShellRunner::run(sh, {"-c", "trap '' TERM; echo ready; i=0; while :; do i=$((i+1)); done"}, {.logFile = log, .drainGraceSeconds = 2.0, .timeoutSeconds = 2.0, .killGraceSeconds = 0.3});
        ADD_FAILURE() << "no time-out";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::timedOut);
        EXPECT_EQ(error.tail(), "ready\n");
    }
    double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.25);
    EXPECT_LT(elapsed, 30.0); // a guard against hanging
    // Output read before the time-out stays in the log, followed by what ran and that it was ended.
    EXPECT_EQ(logBody(log), "ready\n# sh -c trap '' TERM; echo ready; i=0; while :; do i=$((i+1)); done timed out after "
                            "2.0 seconds and was ended.\n");
}

// A cancelled run starts nothing, or stops its child (and, leading a group, what the child
// started) and says so; a run that is never cancelled ends as any other.
TEST(ShellRunner, ACancelledRunStopsItsChildAndSaysSo) {
    struct Case {
        const char* name;
        bool cancelledAtOnce;
        const char* script;
        bool cancelled;
    };
    const Case cases[] = {
        {"cancelled before the start", true, "echo $$ > child; sleep 30 & echo $! > grandchild; wait", true},
        {"cancelled while it runs", false, "echo $$ > child; sleep 30 & echo $! > grandchild; wait", true},
        {"never cancelled", false, "echo $$ > child", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Cancelled once the child has written down who it is and what it started.
        const auto isCancelled = [&] { return c.cancelledAtOnce || fs::exists(dir / "grandchild"); };
        std::optional<ShellResult> result;
        bool threw = false;
        try {
            result = ShellRunner::run(sh, {"-c", c.script},
                                      {.currentDirectory = dir.path(), .isCancelled = isCancelled, .ownProcessGroup = true});
        } catch (const CancellationError&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.cancelled);
        if (c.cancelledAtOnce) {
            EXPECT_FALSE(fs::exists(dir / "child"));
            continue;
        }
        if (!c.cancelled) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->exitCode, 0);
            continue;
        }
        // The child was stopped and its group killed: neither runs any more (the grandchild may
        // wait as a zombie for its new parent).
        const auto runs = [](pid_t pid) {
            if (::kill(pid, 0) != 0) return false;
            const std::string stat = test::processFile(pid, "stat");
            const auto end = stat.rfind(')');
            return end != std::string::npos && stat.compare(end + 1, 2, " Z") != 0;
        };
        for (const char* file : {"child", "grandchild"}) {
            const pid_t pid = std::stoi(test::slurp(dir / file));
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (runs(pid) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(runs(pid)) << file << " " << pid << " still runs";
        }
    }
}

TEST(ShellRunner, TimeOutTailIsTheLastTwoThousandCharacters) {
    try {
        // 3000 two-byte characters, no newline, then a stall.
        ShellRunner::run(sh, {"-c", "i=0; while [ $i -lt 3000 ]; do printf '\\303\\251'; i=$((i+1)); done; exec sleep 30"}, {.timeoutSeconds = 0.5});
        ADD_FAILURE() << "no time-out";
    } catch (const ShellError& error) {
        std::string expected;
        for (int i = 0; i < 1999; ++i) expected += "\xC3\xA9";
        expected += "\n";
        EXPECT_EQ(error.tail(), expected);
    }
}

TEST(ShellRunner, GrandchildHoldingThePipeOpenEndsTheRunAfterTheDrainGrace) {
    Lines lines;
    auto start = std::chrono::steady_clock::now();
    ShellResult result = ShellRunner::run(sh, {"-c", "sleep 30 & echo \"background $!\"; printf 'partial'; exit 4"}, {.onLine = lines.handler(), .drainGraceSeconds = 0.3});
    double elapsed = secondsSince(start);
    EXPECT_EQ(result.exitCode, 4);
    auto seen = lines.get();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "partial");
    EXPECT_EQ(result.output, seen[0] + "\npartial\n");
    EXPECT_GE(elapsed, 0.25);
    EXPECT_LT(elapsed, 5.0);
    pid_t background = std::stoi(seen[0].substr(std::string("background ").size()));
    ::kill(background, SIGKILL);
}

TEST(ShellRunner, ProcessesKeepingOnlyStandardErrorDoNotHoldTheEndBack) {
    // Like Wine's system processes: started by the child, they keep its standard error only and
    // outlive it. A companion that shares its standard output still writes after the child ended,
    // and a long standard error must come whole.
    const test::TempDir dir;
    const fs::path helperFile = dir.path() / "helper.pid";
    const std::string script = "sleep 600 >/dev/null & echo $! > '" + helperFile.string() +
                               "'; echo out; echo err >&2; head -c 150000 /dev/zero | tr '\\0' x >&2; echo >&2; "
                               "(sleep 0.3; echo late-out; echo late-err >&2) & exit 3";
    auto lines = std::make_shared<Lines>();
    auto finished = std::async(std::launch::async, [&] {
        return ShellRunner::run(sh, {"-c", script},
                                {.onLine = lines->handler(), .drainGraceSeconds = 1e10, .errorsEndWithOutput = true});
    });
    // A generous bound, so that a run waiting on the background process fails instead of hanging.
    const bool ended = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::string helper = test::slurp(helperFile);
    ::kill(std::stoi(helper), SIGKILL);
    ASSERT_TRUE(ended) << "the end waited on a process holding only standard error";
    const ShellResult result = finished.get();
    EXPECT_EQ(result.exitCode, 3);
    const std::vector<std::string> expected{"err", "late-err", "late-out", "out", std::string(150000, 'x')};
    auto seen = lines->get();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    std::vector<std::string> collected;
    for (std::size_t start = 0, end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) collected.push_back(result.output.substr(start, end - start));
    std::sort(collected.begin(), collected.end());
    EXPECT_EQ(collected, expected);
}

TEST(ShellRunner, ChildInheritsNoStrayDescriptorsAndDefaultSignals) {
    // A descriptor opened without close-on-exec, as a careless library might.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    ShellResult result = ShellRunner::run(
        sh, {"-c", "[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && echo leaked || echo closed"});
    ::close(stray);
    EXPECT_EQ(result.output, "closed\n");

    // A signal we ignore must not stay ignored in the child.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    RunningProcess child = ShellRunner::spawn("/bin/sleep", {"30"});
    ::sigaction(SIGTERM, &previous, nullptr);
    child.terminate();
    EXPECT_EQ(child.waitFor(5.0), std::optional<int32_t>(SIGTERM));
}

TEST(ShellRunner, SpawnReturnsAtOnceAndReportsTheExit) {
    test::TempDir dir;
    fs::path log = dir / "spawned.log";
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int32_t> exitStatus;
    const auto lines = std::make_shared<Lines>();
    RunningProcess process = ShellRunner::spawn(sh, {"-c", "echo started; exec sleep 30"}, {.logFile = log, .onLine = Lines::sharedHandler(lines), .onExit = [&](int32_t status) { std::lock_guard guard(mutex); exitStatus = status; changed.notify_all(); }});
    EXPECT_GT(process.pid(), 0);
    EXPECT_TRUE(process.isRunning());
    ASSERT_TRUE(lines->waitForLines(1));
    EXPECT_EQ(process.waitFor(0.05), std::nullopt);
    process.terminate();
    EXPECT_EQ(process.wait(), SIGTERM);
    EXPECT_FALSE(process.isRunning());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return exitStatus.has_value(); }));
    EXPECT_EQ(*exitStatus, SIGTERM);
    EXPECT_TRUE(process.waitForOutput(5.0));
    EXPECT_EQ(lines->get(), std::vector<std::string>{"started"});

    // The exit can be seen before the last line has been delivered; waitForOutput() covers both,
    // also on a moved handle.
    RunningProcess finished = ShellRunner::spawn(sh, {"-c", "echo hello; exit 7"}, {.onLine = Lines::sharedHandler(lines)});
    EXPECT_EQ(finished.wait(), 7);
    RunningProcess moved = std::move(finished);
    EXPECT_EQ(moved.wait(), 7);
    EXPECT_TRUE(moved.waitForOutput(5.0));
    EXPECT_EQ(lines->get(), (std::vector<std::string>{"started", "hello"}));

    EXPECT_THROW(ShellRunner::spawn(dir / "absent", {}), ShellError);
}

// A long last line written just before the exit, from a folder whose name is not ASCII: the exit
// and the line race to the caller, and the line always arrives whole, ended or not, on both roads.
TEST(ShellRunner, ALongLastLineArrivesWholeHoweverTheExitRacesIt) {
    test::TempDir dir;
    const fs::path folder = dir / "\xC3\x9Cni Tools";
    fs::create_directories(folder);
    const std::string line(30'000, 'x');
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string script = round % 2 == 0 ? "printf '%s\\n' \"$1\"" : "printf '%s' \"$1\"";
        const auto lines = std::make_shared<Lines>();
        RunningProcess process = ShellRunner::spawn(sh, {"-c", script, "sh", line},
                                                    {.currentDirectory = folder, .onLine = Lines::sharedHandler(lines)});
        EXPECT_EQ(process.wait(), 0);
        ASSERT_TRUE(process.waitForOutput(30.0));
        EXPECT_EQ(lines->get(), std::vector<std::string>{line});

        const ShellResult result = ShellRunner::run(sh, {"-c", script, "sh", line}, {.currentDirectory = folder});
        EXPECT_EQ(result.output, line + "\n");
    }
}

// Once the child has exited, the line it left without a line feed is whole: it arrives then, not
// once whatever the child left behind lets go of the pipe (a Wine program's session, which keeps
// it for as long as another program of the bottle runs; here a background sleep). What comes
// later is a line of its own.
TEST(ShellRunner, ALastLineArrivesAtTheExitWhileAProcessLeftBehindHoldsThePipe) {
    test::TempDir dir;
    const fs::path folder = dir / "\xC3\x9Cni Tools";
    fs::create_directories(folder);
    const std::string line(30'000, 'x');
    struct Case {
        std::string script;
        std::vector<std::string> atExit;
    };
    // $1 is the line; the sleep's identifier goes to "left".
    const std::vector<Case> cases = {
        {"sleep 600 & echo $! > left; printf '%s' \"$1\"", {line}},
        {"printf 'first\\n'; sleep 600 & echo $! > left; printf '%s' \"$1\"", {"first", line}},
        {"(while [ ! -e go ]; do sleep 0.05; done; echo later; exec sleep 600) & echo $! > left; printf '%s' \"$1\"",
         {line}},
    };
    // A failure names a long line by its length.
    const auto shown = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& each : lines) text += (each.size() > 100 ? std::to_string(each.size()) + " characters" : each) + "|";
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto lines = std::make_shared<Lines>();
        RunningProcess process = ShellRunner::spawn(sh, {"-c", c.script, "sh", line},
                                                    {.currentDirectory = folder, .onLine = Lines::sharedHandler(lines)});
        EXPECT_EQ(process.wait(), 0);
        const pid_t left = static_cast<pid_t>(std::stol(test::slurp(folder / "left")));
        EXPECT_TRUE(lines->waitForLines(c.atExit.size()));
        EXPECT_FALSE(process.waitForOutput(0.0)) << "what the child left behind still holds the pipe";
        EXPECT_EQ(shown(lines->get()), shown(c.atExit));
        std::vector<std::string> all = c.atExit;
        if (c.script.find("later") != std::string::npos) {
            std::ofstream(folder / "go").close();
            all.push_back("later");
            EXPECT_TRUE(lines->waitForLines(all.size()));
        }
        ::kill(left, SIGKILL);
        ASSERT_TRUE(process.waitForOutput(30.0));
        fs::remove(folder / "go");
        EXPECT_EQ(shown(lines->get()), shown(all));
    }
}

TEST(ShellRunner, AnExitCodeReadElsewhereIsWhatEveryoneSees) {
    // The child's whole code (3010) survives only in a file; its Unix status keeps 8 bits (194).
    test::TempDir dir;
    const fs::path code = dir / "code";
    const std::vector<std::string> arguments{"-c", "echo 3010 > \"$0\"; exit 3010", code.string()};
    std::vector<int32_t> given;
    std::mutex mutex;
    const auto readCode = [&](int32_t status) {
        std::lock_guard guard(mutex);
        given.push_back(status);
        return static_cast<int32_t>(std::stol(test::slurp(code)));
    };

    EXPECT_EQ(ShellRunner::run(sh, arguments, {.readExitCode = readCode}).exitCode, 3010);

    std::promise<int32_t> exited;
    RunningProcess process = ShellRunner::spawn(
        sh, arguments, {.onExit = [&](int32_t status) { exited.set_value(status); }, .readExitCode = readCode});
    EXPECT_EQ(process.wait(), 3010);
    EXPECT_EQ(process.waitFor(5.0), 3010);
    auto onExit = exited.get_future();
    ASSERT_EQ(onExit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(onExit.get(), 3010);
    std::lock_guard guard(mutex);
    EXPECT_EQ(given, (std::vector<int32_t>{194, 194})) << "the reader gets the status the system reported";
}

TEST(ShellRunner, SpawnedChildPastItsTimeOutIsTerminatedThenKilled) {
    struct Case {
        std::string script;
        double timeout; // long enough for the shell to set its trap on a busy machine
        int32_t endedBy;
    };
    // The exit status names the signal that ended the child: SIGTERM at the time-out, or SIGKILL
    // after the kill grace for one that ignores SIGTERM.
    for (const Case& c : std::vector<Case>{{"exec sleep 30", 0.2, SIGTERM},
                                           {"trap '' TERM; while :; do sleep 0.05; done", 3.0, SIGKILL}}) {
        SCOPED_TRACE(c.script);
        std::atomic<int32_t> reported{-1};
        RunningProcess process = ShellRunner::spawn(
            sh, {"-c", c.script},
            {.timeoutSeconds = c.timeout, .killGraceSeconds = 0.2, .onExit = [&](int32_t status) { reported = status; }});
        EXPECT_EQ(process.waitFor(20.0), std::optional<int32_t>(c.endedBy));
        for (int i = 0; i < 500 && reported == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(reported, c.endedBy);
    }
}

TEST(ShellRunner, OpenFileLimitIsRaisedForTheChildAndNeverLowered) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(256, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string wanted = std::to_string(std::min<rlim_t>(1024, before.rlim_max)) + "\n";

    EXPECT_EQ(ShellRunner::run(sh, {"-c", "ulimit -n"}, {.openFileLimit = 1024}).output, wanted);
    EXPECT_EQ(ShellRunner::run(sh, {"-c", "ulimit -n"}, {.openFileLimit = 16}).output, wanted);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Lines lines;
    EXPECT_EQ(ShellRunner::spawn(sh, {"-c", "ulimit -n"}, {.onLine = lines.handler(), .openFileLimit = 1024}).wait(), 0);
    ASSERT_TRUE(lines.waitForLines(1));
    EXPECT_EQ(lines.get().at(0) + "\n", wanted);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ShellRunner, SecondsAreWrittenInTheShortestDecimalForm) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{30, "30.0"}, {0.5, "0.5"}, {900, "900.0"}, {0, "0.0"}, {0.1, "0.1"},
                                           {1.25, "1.25"}}) {
        EXPECT_EQ(ShellError::formatSeconds(c.seconds), c.text);
    }
}

#include "Foundation/ShellRunner.hpp"
#include "Platform/ConfinedChild.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Why this kernel will not confine a child (unprivileged user namespaces off, say); none when it does.
std::optional<std::string> confinementRefusal() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    char* envp[] = {nullptr};
    const auto started = platform::startConfined(
        {.program = program, .argv = argv, .envp = envp, .standardOutput = STDOUT_FILENO, .standardError = STDERR_FILENO});
    if (started.outcome == platform::ConfinedStart::Outcome::started) {
        ::waitpid(started.pid, nullptr, 0);
        return std::nullopt;
    }
    return std::string("this kernel does not confine a child (unprivileged user namespaces switched off or "
                       "capped): ") +
           std::strerror(started.error);
}

#define KW_SKIP_WITHOUT_CONFINEMENT()                                                                    \
    do {                                                                                                 \
        if (const auto refusal = confinementRefusal()) {                                                 \
            GTEST_SKIP() << *refusal;                                                                    \
        }                                                                                                \
    } while (false)

// A listening socket: on 127.0.0.1 at a port of the system's choosing, or at a path.
struct ListeningSocket {
    int fd = -1;
    int port = 0;

    ListeningSocket() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no local listener: " << std::strerror(errno);
        port = ntohs(address.sin_port);
    }
    explicit ListeningSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
            ADD_FAILURE() << "no listener at " << path << ": " << std::strerror(errno);
    }
    ~ListeningSocket() { ::close(fd); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
};

ShellResult runScript(const std::string& script, bool confined) {
    return ShellRunner::run("/bin/sh", {"-c", script}, {.timeoutSeconds = 60, .confined = confined});
}

// Each way out is tried unconfined first, so a refusal inside is the confinement's doing and not
// a broken probe.
TEST(ConfinedChildTests, TheChildReachesNoNetworkNoFileAndNoProcessOutside) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::ShortTempDir sockets("confined");
    const ListeningSocket tcp;
    const ListeningSocket local(sockets / "listening");
    const test::TempDir files("confined");
    const std::string connect = "python3 -c 'import socket, sys; s = socket.socket(getattr(socket, sys.argv[1])); "
                                "s.settimeout(10); s.connect(eval(sys.argv[2]))' ";
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", static_cast<unsigned>(tcp.port));
    const struct {
        const char* name;
        std::string script;
        fs::path written; // a file the script makes, if any
    } cases[] = {
        {"connects to a local listening port", connect + "AF_INET \"('127.0.0.1', " + std::to_string(tcp.port) + ")\"",
         {}},
        // The network namespace on its own, whatever stops a socket from being made.
        {"sees the local listening port", std::string("grep -q ' 0100007F:") + portHex + " ' /proc/net/tcp", {}},
        {"connects to a listening socket's path", connect + "AF_UNIX \"'" + (sockets / "listening").string() + "'\"",
         {}},
        {"writes a file in a folder of ours", "echo x > '" + (files / "written").string() + "'", files / "written"},
        // Another mount than the folder's: read-only must reach every mount, not the root's alone.
        {"writes shared memory", "echo x > /dev/shm/kw-confined-" + std::to_string(::getpid()),
         "/dev/shm/kw-confined-" + std::to_string(::getpid())},
        {"signals this test program", "kill -0 " + std::to_string(::getpid()), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellResult outside = runScript(c.script, false);
        ASSERT_EQ(outside.exitCode, 0) << "the probe fails unconfined: " << outside.output;
        if (!c.written.empty()) {
            ASSERT_TRUE(fs::exists(c.written));
            fs::remove(c.written);
        }
        const ShellResult inside = runScript(c.script, true);
        EXPECT_NE(inside.exitCode, 0) << inside.output;
        if (!c.written.empty()) {
            EXPECT_FALSE(fs::exists(c.written));
        }
    }
}

TEST(ConfinedChildTests, TheChildsOutputErrorsAndExitComeBack) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::TempDir folder("confined");
    const auto result = ShellRunner::run(
        "/bin/sh", {"-c", "echo \"out $KW_PROBE $(pwd)\"; echo err >&2; exit 3"},
        {.environment = ShellRunner::Environment{{"KW_PROBE", "given"}}, .currentDirectory = folder.path(),
         .timeoutSeconds = 60, .confined = true});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "out given " + folder.path().string() + "\nerr\n");
}

TEST(ConfinedChildTests, StartFailuresAndTimeOutsAreReportedAsForAnyChild) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    try {
        ShellRunner::run("/nonexistent/tool", {"verify"}, {.timeoutSeconds = 60, .confined = true});
        ADD_FAILURE() << "a missing program started";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::launchFailed);
        EXPECT_EQ(error.underlyingError(), std::strerror(ENOENT));
    }
    // The child is the first process of its PID namespace and ignores the time-out's SIGTERM: the
    // SIGKILL after it must still end it.
    try {
        ShellRunner::run("/bin/sleep", {"600"}, {.timeoutSeconds = 0.2, .killGraceSeconds = 0.2, .confined = true});
        ADD_FAILURE() << "no time-out";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::timedOut);
    }
}

// The tests' stand-in for a tool taken over by what it reads (Fixtures/HostileTool).
fs::path hostileTool() { return fs::path(KW_TEST_BINARY_DIR) / "host-fixtures/hostile-tool"; }

ShellResult runHostile(const std::vector<std::string>& arguments, bool confined) {
    return ShellRunner::run(hostileTool(), arguments, {.timeoutSeconds = 60, .confined = confined});
}

// How a forked process of this test ended: its exit code, or the signal that ended or stopped it;
// one that had not ended after a minute is killed and reported as such.
struct ForkedEnd {
    enum class Kind { exited, killed, stopped, hung } kind = Kind::hung;
    int number = 0;
};

// Runs `body` in a forked process that leads a process group of its own, as the program does
// under a shell (in a session of its own with `ownSession`), and kills that group if it stopped or
// hung.
ForkedEnd runInOwnGroup(const std::function<int()>& body, bool ownSession = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (ownSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0) ::_exit(3);
        int code = 3;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    if (child < 0) throw std::runtime_error("no fork");
    ForkedEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(child, &status, WNOHANG | WUNTRACED);
        if (got == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status == -1) {
        end = {ForkedEnd::Kind::hung, 0};
    } else if (WIFSTOPPED(status)) {
        end = {ForkedEnd::Kind::stopped, WSTOPSIG(status)};
    } else if (WIFSIGNALED(status)) {
        end = {ForkedEnd::Kind::killed, WTERMSIG(status)};
    } else {
        end = {ForkedEnd::Kind::exited, WEXITSTATUS(status)};
    }
    // Not reaped yet: the group's identifier is still held.
    if (end.kind == ForkedEnd::Kind::stopped || end.kind == ForkedEnd::Kind::hung) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return end;
}

// The tool on a terminal of the test's own that is the controlling terminal of the process that
// runs it and its standard input, as when the program is started from a shell. What it printed,
// then "terminal got: " and what was typed into the terminal's input.
std::string onATerminal(bool confined, const test::TempDir& folder) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no terminal");
    const std::string terminalName = ::ptsname(master);
    const fs::path report = folder / (confined ? "confined" : "unconfined");
    const auto onTerminal = [&] {
        const int terminal = ::open(terminalName.c_str(), O_RDWR);
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 || ::dup2(terminal, STDIN_FILENO) < 0) return 4;
        termios raw{};
        ::tcgetattr(terminal, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal, TCSANOW, &raw);
        std::string seen = runHostile({"terminal"}, confined).output + "terminal got: ";
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        char typed[256];
        for (ssize_t got; (got = ::read(terminal, typed, sizeof typed)) > 0;)
            seen.append(typed, static_cast<std::size_t>(got));
        folder.write(report.filename(), seen);
        return 0;
    };
    const ForkedEnd end = runInOwnGroup(onTerminal, true);
    ::close(master);
    if (end.kind != ForkedEnd::Kind::exited || end.number != 0) throw std::runtime_error("the terminal's run failed");
    return test::slurp(report);
}

// The kernel has no way to turn TIOCSTI off before Linux 6.2: a child on the program's terminal
// could type a line that the person's shell runs once the program has ended.
TEST(ConfinedChildTests, TheChildHasNoTerminalToTypeInto) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::TempDir folder("terminal");
    const std::string outside = onATerminal(false, folder);
    ASSERT_NE(outside.find("opened /dev/tty\n"), std::string::npos) << outside;
    // A kernel that has TIOCSTI switched off (6.2 and later can) lets the probe open the terminal
    // but type nothing.
    if (outside.find("typed into /dev/tty") != std::string::npos) {
        ASSERT_NE(outside.find("terminal got: kw-typed"), std::string::npos)
            << "what the probe typed did not arrive: " << outside;
    }
    const std::string inside = onATerminal(true, folder);
    EXPECT_NE(inside.find("no /dev/tty"), std::string::npos) << inside;
    EXPECT_EQ(inside.find("typed"), std::string::npos) << inside;
    EXPECT_TRUE(inside.ends_with("terminal got: ")) << inside;
}

// kill(0, ...) names the sender's process group, which a PID namespace does not hide: a child in
// the program's group could stop or end the program. A child that is stopped still ends at its
// time-out.
TEST(ConfinedChildTests, TheChildCannotStopOrKillTheProgramAndAStoppedChildStillTimesOut) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const struct {
        const char* signal;
        ForkedEnd::Kind unconfined;
    } cases[] = {{"KILL", ForkedEnd::Kind::killed}, {"STOP", ForkedEnd::Kind::stopped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const auto run = [&](bool confined) {
            return runInOwnGroup([&] {
                try {
                    const ShellResult result = ShellRunner::run(
                        hostileTool(), {"signal-group", c.signal},
                        {.timeoutSeconds = 2, .killGraceSeconds = 0.5, .confined = confined});
                    return result.output == "survived\n" ? 0 : 5;
                } catch (const ShellError& error) {
                    return error.kind() == ShellError::Kind::timedOut ? 6 : 7;
                }
            });
        };
        ASSERT_EQ(run(false).kind, c.unconfined) << "the probe does not reach the program unconfined";
        const auto started = std::chrono::steady_clock::now();
        const ForkedEnd inside = run(true);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Its group is itself: as its namespace's first process it ignores a SIGSTOP of its own,
        // and one that did stop (its own session, where the kernel refuses namespaces) is ended
        // by the time-out.
        EXPECT_EQ(inside.kind, ForkedEnd::Kind::exited);
        EXPECT_TRUE(inside.number == 0 || inside.number == 6) << inside.number;
        EXPECT_LT(seconds, 30.0);
    }
    // Stopped from outside, where its namespace cannot shield it: the time-out still ends it.
    const RunningProcess stopped =
        ShellRunner::spawn("/bin/sleep", {"600"}, {.timeoutSeconds = 0.5, .killGraceSeconds = 0.2, .confined = true});
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
    EXPECT_EQ(stopped.waitFor(30), SIGKILL);
}

TEST(ConfinedChildTests, TheChildSeesNoProcessButItsOwn) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const ShellResult outside = runHostile({"processes"}, false);
    ASSERT_NE(outside.output.find(std::to_string(::getpid()) + "\n"), std::string::npos) << outside.output;
    const ShellResult inside = runHostile({"processes"}, true);
    EXPECT_EQ(inside.exitCode, 0);
    // Its own /proc, or an empty folder where the kernel would not mount one.
    EXPECT_TRUE(inside.output == "1\n" || inside.output.empty()) << inside.output;
}

// With a view, the child reads what it is given and the system's folders, and nothing else: a tool
// taken over by what it reads finds none of the person's files to hand back.
TEST(ConfinedChildTests, WithAViewTheChildSeesOnlyTheSystemsFoldersAndWhatItIsGiven) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::TempDir folder("view");
    const fs::path given = folder.write("downloads/given.exe", "given bytes");
    const fs::path givenFolder = folder.write("anchors/root.pem", " and anchor").parent_path();
    // Under the folder where the new root is put together.
    const test::ShortTempDir temporary("view");
    const fs::path inTemporary = temporary.write("given", " and temporary");
    folder.write("secret", "the person's secret");
    const fs::path work = folder / "work";
    fs::create_directories(work);
    const std::string script = "cat '" + given.string() + "' '" + (givenFolder / "root.pem").string() + "' '" +
                               inTemporary.string() + "'; echo; pwd; ls -d /usr/bin/sh /etc/passwd /dev/null; cat '" +
                               (folder / "secret").string() + "'; echo --; ls /";
    const auto run = [&](bool confined) {
        return ShellRunner::run("/bin/sh", {"-c", script},
                                {.currentDirectory = work,
                                 .timeoutSeconds = 60,
                                 .confined = confined,
                                 .confinedView = std::vector<fs::path>{given, givenFolder, inTemporary}});
    };
    const ShellResult outside = run(false);
    ASSERT_NE(outside.output.find("the person's secret"), std::string::npos) << outside.output;
    const ShellResult inside = run(true);
    EXPECT_TRUE(inside.output.starts_with("given bytes and anchor and temporary\n" + work.string() +
                                          "\n/dev/null\n/etc/passwd\n/usr/bin/sh\n"))
        << inside.output;
    EXPECT_EQ(inside.output.find("the person's secret"), std::string::npos) << inside.output;
    // The root holds the system's folders, /dev, /proc and the first folders of the given paths.
    const std::string listing = inside.output.substr(inside.output.find("--\n") + 3);
    const std::string top = (++folder.path().begin())->string() + "\n";
    for (const std::string expected : {"bin\n", "dev\n", "etc\n", "lib\n", "proc\n", "tmp\n", "usr\n", top.c_str()})
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << " missing from " << listing;
    for (const std::string hidden : {"home\n", "root\n", "var\n", "run\n"}) {
        if (hidden != top) {
            EXPECT_EQ(listing.find(hidden), std::string::npos) << hidden << " seen in " << listing;
        }
    }

    // A program named from our working folder, which the child does not see.
    const ShellResult relative = ShellRunner::run(fs::relative(hostileTool()), {"processes"},
                                                  {.timeoutSeconds = 60,
                                                   .confined = true,
                                                   .confinedView = std::vector<fs::path>{}});
    EXPECT_EQ(relative.exitCode, 0) << relative.output;

    // A path that is not there keeps it from starting.
    try {
        ShellRunner::run("/bin/true", {},
                         {.timeoutSeconds = 60,
                          .confined = true,
                          .confinedView = std::vector<fs::path>{folder / "none"}});
        ADD_FAILURE() << "started";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::launchFailed);
        EXPECT_EQ(error.underlyingError(), std::strerror(ENOENT));
    }
}

// A kernel that refuses user namespaces, made for a fresh process: the stand-in becomes root of a
// user namespace of its own, where no further one may be made, and then starts a program that
// runs a child confined twice. A forked child of this program could not make that namespace
// wherever this program runs a thread besides the one that forks (a sanitizer's own, say). The
// child still runs, as it is, and the standard error says once that it ran unconfined. It keeps what
// it can of the confinement: a session of its own and nothing on its standard input.
TEST(ConfinedChildTests, WhereTheKernelRefusesTheProgramRunsUnconfinedAndThatIsSaidOnce) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::TempDir folder("unconfined");
    const fs::path outputs = folder / "outputs";
    const ShellResult result = ShellRunner::run(
        hostileTool(),
        {"refuse-namespaces", (fs::path(KW_TEST_BINARY_DIR) / "host-fixtures/confined-run").string(),
         outputs.string(), "/bin/sh", "-c",
         "readlink /proc/self/ns/net; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leads its session; "
         "readlink /proc/$$/fd/0"},
        {.timeoutSeconds = 60});
    EXPECT_EQ(result.exitCode, 0);
    // The children shared the stand-in's network namespace, which is this program's.
    char ours[128] = {};
    ASSERT_GT(::readlink("/proc/self/ns/net", ours, sizeof ours - 1), 0);
    const std::string each = std::string(ours) + "\nleads its session\n/dev/null\n";
    EXPECT_EQ(test::slurp(outputs), each + each);
    EXPECT_EQ(result.output, "kestrelwick: the signature checks of downloads run unconfined: the kernel refused "
                             "them namespaces of their own (" + std::string(std::strerror(ENOSPC)) + ")\n");
}

} // namespace
} // namespace kw

#include "Foundation/ShellRunner.hpp"
#include "Platform/ConfinedChild.hpp"
#include "Support/KilledChild.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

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

// Writes `text` to a file that exists (a /proc entry).
void writeEntry(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error(std::string("cannot write ") + path + ": " + std::strerror(errno));
}

// A kernel that refuses user namespaces, made for a forked child of this program: it becomes root
// of a user namespace of its own, where no further one may be made. The program still runs, as it
// is, and the standard error says once that it ran unconfined.
TEST(ConfinedChildTests, WhereTheKernelRefusesTheProgramRunsUnconfinedAndThatIsSaidOnce) {
    KW_SKIP_WITHOUT_CONFINEMENT();
    const test::TempDir folder("unconfined");
    const fs::path errors = folder / "errors";
    const fs::path outputs = folder / "outputs";
    const auto end = test::runInChild([&] {
        const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER) != 0) throw std::runtime_error("no user namespace");
        writeEntry("/proc/self/setgroups", "deny");
        writeEntry("/proc/self/gid_map", "0 " + gid + " 1\n");
        writeEntry("/proc/self/uid_map", "0 " + uid + " 1\n");
        writeEntry("/proc/sys/user/max_user_namespaces", "0");
        const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errorFile < 0 || ::dup2(errorFile, STDERR_FILENO) < 0) throw std::runtime_error("no error file");
        std::string seen;
        for (int run = 0; run < 2; ++run)
            seen += ShellRunner::run("/bin/sh", {"-c", "readlink /proc/self/ns/net"},
                                     {.timeoutSeconds = 60, .confined = true})
                        .output;
        folder.write("outputs", seen);
    });
    ASSERT_EQ(end, test::ChildEnd::finished);
    // The children shared the forked child's network namespace, which is this program's.
    char ours[128] = {};
    ASSERT_GT(::readlink("/proc/self/ns/net", ours, sizeof ours - 1), 0);
    EXPECT_EQ(test::slurp(outputs), std::string(ours) + "\n" + ours + "\n");
    EXPECT_EQ(test::slurp(errors), "kestrelwick: the signature checks of downloads run unconfined: the kernel refused "
                                   "them namespaces of their own (" + std::string(std::strerror(ENOSPC)) + ")\n");
}

} // namespace
} // namespace kw

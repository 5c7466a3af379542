#include "Platform/ConfinedChild.hpp"

#include "Foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kw::platform {

namespace {

// Where the child stopped, sent back through a pipe that its new program's start closes.
enum class Stage : int { confining = 1, starting = 2 };

struct ChildReport {
    Stage stage;
    int error;
};

// "<inside> <outside> 1\n": the one mapping a process may give its own new user namespace without
// privileges. Inside, the child is the same user as outside, except that root becomes nobody: as
// root of its namespace it would keep its capabilities through exec and could make the mounts
// writable again.
struct IdMap {
    char text[64] = {};
    std::size_t length = 0;

    explicit IdMap(unsigned outside) {
        const unsigned inside = outside == 0 ? 65534u : outside;
        const int written = std::snprintf(text, sizeof text, "%u %u 1\n", inside, outside);
        length = written > 0 ? static_cast<std::size_t>(written) : 0;
    }
};

// The system call filter: socket() and io_uring_setup() (whose rings can open sockets of their
// own) fail with EACCES, everything else is allowed; a call of another architecture (the x32
// numbers included) ends the process. The network namespace alone leaves a Unix socket's path
// reachable: a session bus or a display server would be a way out.
#if defined(__x86_64__)
#define KW_CONFINED_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KW_CONFINED_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef KW_CONFINED_AUDIT_ARCH
#ifndef __NR_io_uring_setup
#define __NR_io_uring_setup 425
#endif
constexpr sock_filter socketFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KW_CONFINED_AUDIT_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1), // x32
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
#endif

// The clone's refusals that mean "this kernel will not make the namespaces for us" (unprivileged
// user namespaces switched off or capped, no such namespace built in) rather than "the machine is
// out of memory or processes": the caller then runs the program unconfined.
bool isRefusal(int error) {
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOSPC || error == EUSERS ||
           error == ENOSYS;
}

// What runs in the child, between the clone and the new program, makes system calls through
// syscall() alone: the C library's wrappers may take locks another thread of ours held at the
// clone, and a sanitizer's interceptors keep state of their own. Nothing allocates.
#if defined(__clang__) || defined(__GNUC__)
#define KW_CHILD_CODE __attribute__((no_sanitize("thread", "address", "undefined")))
#else
#define KW_CHILD_CODE
#endif

// The kernel's own signal set and action, all zero: no signal blocked, SIG_DFL.
constexpr unsigned long kernelSignalSetBytes = 8;
struct KernelSignalAction {
    unsigned long words[4] = {};
};

[[noreturn]] KW_CHILD_CODE void reportAndExit(int reportFd, Stage stage) {
    const ChildReport report{stage, errno};
    (void)::syscall(SYS_write, reportFd, &report, sizeof report);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Writes all of `text` to a file that exists (a /proc entry); false with errno set otherwise.
KW_CHILD_CODE bool writeWhole(const char* path, const char* text, std::size_t length) {
    const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long written = ::syscall(SYS_write, fd, text, length);
    const int error = errno;
    ::syscall(SYS_close, fd);
    errno = error;
    return written == static_cast<long>(length);
}

// `from` becomes the child's descriptor `to`, kept open through the exec.
KW_CHILD_CODE bool place(int from, int to) {
    // dup3 refuses a descriptor onto itself; that one only loses its close-on-exec flag.
    if (from == to) return ::syscall(SYS_fcntl, to, F_SETFD, 0) == 0;
    return ::syscall(SYS_dup3, from, to, 0) >= 0;
}

[[noreturn]] KW_CHILD_CODE void becomeConfined(const ConfinedChildSpec& spec, const IdMap& users,
                                               const IdMap& groups, const sock_fprog* filter, int reportFd) {
    // The parent's handlers are no use here and must not run before the program starts.
    const KernelSignalAction defaults;
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            (void)::syscall(SYS_rt_sigaction, number, &defaults, nullptr, kernelSignalSetBytes);

    // A session of its own: no controlling terminal (no /dev/tty to open, none to type into with
    // TIOCSTI), and kill(0, ...) reaches its own group, not ours. Its standard input is nothing.
    if (::syscall(SYS_setsid) < 0) reportAndExit(reportFd, Stage::starting);
    // Above the standard three, which are placed one after the other below.
    long nothing = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0 && nothing <= STDERR_FILENO) {
        const long low = nothing;
        nothing = ::syscall(SYS_fcntl, low, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::syscall(SYS_close, low);
    }
    if (nothing < 0) reportAndExit(reportFd, Stage::starting);

    if (!writeWhole("/proc/self/setgroups", "deny", 4)) reportAndExit(reportFd, Stage::confining);
    if (!writeWhole("/proc/self/gid_map", groups.text, groups.length)) reportAndExit(reportFd, Stage::confining);
    if (!writeWhole("/proc/self/uid_map", users.text, users.length)) reportAndExit(reportFd, Stage::confining);

    // A /proc of its own PID namespace, where it sees only what it started. A kernel that will not
    // mount one (a container whose /proc has entries covered, say) gets an empty folder there. The
    // mount namespace's mounts came in as slaves of ours: nothing mounted here reaches us.
    if (::syscall(SYS_mount, "proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 &&
        ::syscall(SYS_mount, "none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, "size=4k") !=
            0)
        reportAndExit(reportFd, Stage::confining);

    // Every mount read-only and private to this namespace; after the exec the child holds no
    // capability that could undo it.
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
    attributes.propagation = MS_PRIVATE;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &attributes, sizeof attributes) != 0)
        reportAndExit(reportFd, Stage::confining);

    if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) reportAndExit(reportFd, Stage::confining);
    if (filter && ::syscall(SYS_prctl, PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter, 0, 0) != 0)
        reportAndExit(reportFd, Stage::confining);

    if (!place(spec.standardOutput, STDOUT_FILENO) || !place(spec.standardError, STDERR_FILENO) ||
        !place(static_cast<int>(nothing), STDIN_FILENO))
        reportAndExit(reportFd, Stage::starting);
    if (spec.currentDirectory && ::syscall(SYS_chdir, spec.currentDirectory) != 0)
        reportAndExit(reportFd, Stage::starting);
    // Every other descriptor closed, but the report pipe, which the exec closes.
    if (reportFd > STDERR_FILENO + 1 &&
        ::syscall(SYS_close_range, STDERR_FILENO + 1, static_cast<unsigned>(reportFd - 1), 0) != 0)
        reportAndExit(reportFd, Stage::starting);
    if (::syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), UINT_MAX, 0) != 0)
        reportAndExit(reportFd, Stage::starting);

    const unsigned long none = 0;
    if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kernelSignalSetBytes) != 0)
        reportAndExit(reportFd, Stage::starting);
    ::syscall(SYS_execve, spec.program, spec.argv, spec.envp);
    reportAndExit(reportFd, Stage::starting);
}

} // namespace

ConfinedStart startConfined(const ConfinedChildSpec& spec) {
    const IdMap users(::geteuid());
    const IdMap groups(::getegid());
#ifdef KW_CONFINED_AUDIT_ARCH
    const sock_fprog filterProgram{static_cast<unsigned short>(sizeof socketFilter / sizeof socketFilter[0]),
                                   const_cast<sock_filter*>(socketFilter)};
    const sock_fprog* filter = &filterProgram;
#else
    const sock_fprog* filter = nullptr;
#endif

    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return {ConfinedStart::Outcome::failed, 0, errno};
    FileDescriptor reportRead(reportPipe[0]);
    FileDescriptor reportWrite(reportPipe[1]);

    // No signal handler of ours may run in the child before it has set them all to their defaults.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // A clone with the namespaces' flags, not unshare() in the child: the new user namespace is then
    // made by the kernel for a single-threaded child whatever threads this process runs, and the
    // child is the first process of its PID namespace. With no new stack it returns twice, as fork.
    const long cloned = ::syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID |
                                                 CLONE_NEWIPC | SIGCHLD,
                                  nullptr, nullptr, nullptr, nullptr);
    if (cloned == 0) becomeConfined(spec, users, groups, filter, reportWrite.get());
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (cloned < 0)
        return {isRefusal(cloneError) ? ConfinedStart::Outcome::refused : ConfinedStart::Outcome::failed, 0,
                cloneError};

    const auto pid = static_cast<pid_t>(cloned);
    reportWrite = FileDescriptor();
    ChildReport report{};
    const ssize_t got = retryingOnInterrupt([&] { return ::read(reportRead.get(), &report, sizeof report); });
    if (got == 0) return {ConfinedStart::Outcome::started, pid, 0};
    // It stopped before its program started: reap it here, nobody else knows of it.
    (void)retryingOnInterrupt([&] { return ::waitpid(pid, nullptr, 0); });
    if (got != static_cast<ssize_t>(sizeof report)) return {ConfinedStart::Outcome::failed, 0, EIO};
    // A step of the confinement itself refused (a security module that lets the namespace be made
    // but not used, say): the same as a kernel that refuses the namespace.
    if (report.stage == Stage::confining) return {ConfinedStart::Outcome::refused, 0, report.error};
    return {ConfinedStart::Outcome::failed, 0, report.error};
}

} // namespace kw::platform

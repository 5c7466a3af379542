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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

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

// The file system a child with visible paths sees, worked out before the clone: a fresh tmpfs
// becomes its root, with the system's own folders, a few devices and the visible paths bound into
// it at their own places, and the system's links (/bin -> usr/bin) made again. Every path is kept
// here, in text the child may write into while it makes the folders.
struct FileSystemView {
    static constexpr int maxBinds = 32;
    static constexpr int maxLinks = 8;
    static constexpr std::size_t textBytes = 16384;

    struct Bind {
        char* path = nullptr; // absolute; path + 1 is the place relative to the new root
        bool folder = false;
        Stage failure = Stage::confining; // what a refusal to bind it means
    };
    struct Link {
        const char* name = nullptr;
        char target[128] = {};
    };

    bool wanted = false;
    Bind binds[maxBinds];
    int bindCount = 0;
    Link links[maxLinks];
    int linkCount = 0;
    char text[textBytes] = {};
    std::size_t textUsed = 0;

    // Keeps `path` (absolute) as a bind; 0 or an errno.
    int add(const char* path, bool folder, Stage failure) {
        const std::size_t length = std::strlen(path);
        if (bindCount == maxBinds || textUsed + length + 1 > textBytes) return E2BIG;
        char* kept = text + textUsed;
        std::memcpy(kept, path, length + 1);
        textUsed += length + 1;
        binds[bindCount++] = {kept, folder, failure};
        return 0;
    }
};

// The system's own folders: the tool's libraries and configuration, the trust store.
constexpr const char* systemFolders[] = {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
constexpr const char* systemDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};
// Where the new root is put together: any folder will do, what the child sees was taken before.
constexpr const char* stagingFolder = "/tmp";
constexpr const char* stagingProc = "/tmp/proc";

bool withinSystemFolder(const char* path) {
    for (const char* folder : systemFolders) {
        const std::size_t length = std::strlen(folder);
        if (std::strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0')) return true;
    }
    return false;
}

// 0, or the errno that keeps the child from starting (a visible path missing, say).
int prepareView(const char* const* visiblePaths, FileSystemView& view) {
    view.wanted = true;
    for (const char* folder : systemFolders) {
        struct stat status {};
        if (::lstat(folder, &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) {
            if (view.linkCount == FileSystemView::maxLinks) return E2BIG;
            FileSystemView::Link& link = view.links[view.linkCount];
            const ssize_t length = ::readlink(folder, link.target, sizeof link.target - 1);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link.target - 1) continue;
            link.target[length] = '\0';
            link.name = folder + 1;
            ++view.linkCount;
        } else if (S_ISDIR(status.st_mode)) {
            if (const int error = view.add(folder, true, Stage::confining)) return error;
        }
    }
    for (const char* device : systemDevices) {
        struct stat status {};
        if (::stat(device, &status) == 0 && S_ISCHR(status.st_mode))
            if (const int error = view.add(device, false, Stage::confining)) return error;
    }
    for (const char* const* path = visiblePaths; *path; ++path) {
        if ((*path)[0] != '/' || (*path)[1] == '\0') return EINVAL;
        if (withinSystemFolder(*path)) continue;
        struct stat status {};
        if (::stat(*path, &status) != 0) return errno;
        if (const int error = view.add(*path, S_ISDIR(status.st_mode), Stage::starting)) return error;
    }
    return 0;
}

// `from` becomes the child's descriptor `to`, kept open through the exec.
KW_CHILD_CODE bool place(int from, int to) {
    // dup3 refuses a descriptor onto itself; that one only loses its close-on-exec flag.
    if (from == to) return ::syscall(SYS_fcntl, to, F_SETFD, 0) == 0;
    return ::syscall(SYS_dup3, from, to, 0) >= 0;
}

// Makes the folders of `path` (relative to `root`, writable text), and the path itself as a folder
// or an empty file, for a mount to stand on.
KW_CHILD_CODE bool makeMountPoint(long root, char* path, bool folder) {
    for (char* cursor = path; *cursor; ++cursor) {
        if (*cursor != '/') continue;
        *cursor = '\0';
        const bool made = ::syscall(SYS_mkdirat, root, path, 0755) == 0 || errno == EEXIST;
        *cursor = '/';
        if (!made) return false;
    }
    if (folder) return ::syscall(SYS_mkdirat, root, path, 0755) == 0 || errno == EEXIST;
    const long file = ::syscall(SYS_openat, root, path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) return false;
    ::syscall(SYS_close, file);
    return true;
}

// Takes a copy of every bound tree while the whole file system is still in sight, and mounts the
// tmpfs that becomes the root; the descriptor of the root's folder is returned.
KW_CHILD_CODE long beginView(FileSystemView& view, long* trees, int reportFd) {
    for (int i = 0; i < view.bindCount; ++i) {
        trees[i] = ::syscall(SYS_open_tree, AT_FDCWD, view.binds[i].path,
                             OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
        if (trees[i] < 0) reportAndExit(reportFd, view.binds[i].failure);
    }
    if (::syscall(SYS_mount, "none", stagingFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
        reportAndExit(reportFd, Stage::confining);
    const long root = ::syscall(SYS_openat, AT_FDCWD, stagingFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || ::syscall(SYS_mkdirat, root, "proc", 0555) != 0) reportAndExit(reportFd, Stage::confining);
    return root;
}

// Binds the trees at their places and makes the new root the child's, the old one gone.
KW_CHILD_CODE void finishView(FileSystemView& view, const long* trees, long root, int reportFd) {
    // Every mount point first, while the new root holds nothing but folders of its own: no folder
    // is then made through a bound tree, in the file system it came from.
    for (int i = 0; i < view.bindCount; ++i)
        if (!makeMountPoint(root, view.binds[i].path + 1, view.binds[i].folder))
            reportAndExit(reportFd, view.binds[i].failure);
    for (int i = 0; i < view.bindCount; ++i)
        if (::syscall(SYS_move_mount, trees[i], "", root, view.binds[i].path + 1, MOVE_MOUNT_F_EMPTY_PATH) != 0)
            reportAndExit(reportFd, view.binds[i].failure);
    for (int i = 0; i < view.linkCount; ++i)
        if (::syscall(SYS_symlinkat, view.links[i].target, root, view.links[i].name) != 0)
            reportAndExit(reportFd, Stage::confining);
    if (::syscall(SYS_chdir, stagingFolder) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
        ::syscall(SYS_umount2, ".", MNT_DETACH) != 0 || ::syscall(SYS_chdir, "/") != 0)
        reportAndExit(reportFd, Stage::confining);
}

[[noreturn]] KW_CHILD_CODE void becomeConfined(const ConfinedChildSpec& spec, FileSystemView& view,
                                               const IdMap& users, const IdMap& groups, const sock_fprog* filter,
                                               int reportFd) {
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

    // What is mounted here stays here (and pivot_root takes no shared mount).
    if (::syscall(SYS_mount, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        reportAndExit(reportFd, Stage::confining);
    long trees[FileSystemView::maxBinds];
    const long root = view.wanted ? beginView(view, trees, reportFd) : -1;
    // A /proc of its own PID namespace, where it sees only what it started. A kernel that will not
    // mount one (a container whose /proc has entries covered, say) gets an empty folder there. It
    // is mounted while ours is still in sight: the kernel mounts a new one only then.
    const char* proc = view.wanted ? stagingProc : "/proc";
    if (::syscall(SYS_mount, "proc", proc, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 &&
        ::syscall(SYS_mount, "none", proc, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, "size=4k") != 0)
        reportAndExit(reportFd, Stage::confining);
    if (view.wanted) finishView(view, trees, root, reportFd);

    // Every mount read-only; after the exec the child holds no capability that could undo it.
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

    // Large, and so not on the stack of a thread that may have little.
    const auto view = std::make_unique<FileSystemView>();
    if (spec.visiblePaths)
        if (const int error = prepareView(spec.visiblePaths, *view)) return {ConfinedStart::Outcome::failed, 0, error};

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
    if (cloned == 0) becomeConfined(spec, *view, users, groups, filter, reportWrite.get());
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

#pragma once

#include <sys/types.h>

// A child process that runs with no network, a read-only file system and no sight of our other
// processes, for tools that parse files from the network before anything has vouched for them (a
// flaw in such a tool must not reach the rest of the computer). On Linux: new user, network,
// mount, PID and IPC namespaces, a /proc of its own PID namespace, every mount read-only inside,
// no new privileges, and no socket can be made, not even one to a Unix socket's path. It leads a
// session of its own, so it has no controlling terminal to type into and its signals to "its
// group" reach only itself; its standard input is /dev/null. What it writes to its standard output
// and error (given descriptors) is all it can hand back.
namespace kw::platform {

// Everything the child needs, prepared by the caller before the start: between the fork and the
// new program only system calls are made. Pointers must stay valid during startConfined.
struct ConfinedChildSpec {
    const char* program = nullptr;   // an absolute or relative path; no search of PATH
    char* const* argv = nullptr;     // null-terminated, argv[0] included
    char* const* envp = nullptr;     // null-terminated
    int standardOutput = -1;         // becomes the child's descriptor 1
    int standardError = -1;          // becomes the child's descriptor 2
    const char* currentDirectory = nullptr; // none: inherited
    // With a list (absolute paths, null-terminated): the child sees only these files and folders,
    // each at its own place, besides the system's own folders (/usr, /etc, /bin, /sbin, the /lib
    // folders) and /dev/null, /dev/zero, /dev/full, /dev/random and /dev/urandom. The program and
    // the current folder must be among them unless they lie in a system folder. A path that does
    // not exist keeps the child from starting. None: the whole file system, read-only.
    const char* const* visiblePaths = nullptr;
};

struct ConfinedStart {
    enum class Outcome {
        started, // `pid` runs confined; reap it as any child
        refused, // the kernel would not confine it (no unprivileged user namespaces, say): nothing
                 // runs, and the caller may start it unconfined; `error` says why
        failed,  // it could not start at all (a missing program, say): `error` is the errno
    };
    Outcome outcome = Outcome::failed;
    pid_t pid = 0;
    int error = 0;
};

// Starts the program confined. Every descriptor but the standard three is closed in the child, its
// signals are at their defaults with none blocked. The child is the first process of its own PID
// namespace: a SIGTERM it has no handler for does not end it, SIGKILL does, and with it every
// process it started. It leads its own session and process group (their identifier is its pid).
ConfinedStart startConfined(const ConfinedChildSpec& spec);

} // namespace kw::platform

#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>

namespace kw::test {

// Runs `body` in a child process ended by an alarm after `seconds`, so that a call that blocks
// (a read of a planted FIFO) fails the test instead of hanging it. The child's exit code, -1 when
// the alarm ended it, -2 when it could not be started or waited for.
inline int exitCodeUnderWatchdog(const std::function<int()>& body, unsigned seconds = 60) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same with the child's growth bounded as well: its address space to 512 MiB above what it
// holds at the start and each file it writes to 256 MiB, so that a transfer without end fails the
// test (the child is ended, or its allocation fails with exit code 92) instead of filling the
// memory or the disk first.
inline int exitCodeUnderBoundedWatchdog(const std::function<int()>& body, unsigned seconds = 60) {
    return exitCodeUnderWatchdog(
        [&body] {
            long pages = 0;
            if (std::ifstream statm("/proc/self/statm"); !(statm >> pages)) return 90;
            const rlim_t memory = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
            const rlimit memoryBound{memory, memory};
            const rlimit fileBound{256u << 20, 256u << 20};
            if (::setrlimit(RLIMIT_AS, &memoryBound) != 0 || ::setrlimit(RLIMIT_FSIZE, &fileBound) != 0) return 91;
            std::set_new_handler([] { ::_exit(92); });
            return body();
        },
        seconds);
}

}  // namespace kw::test

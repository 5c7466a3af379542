#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

}  // namespace kw::test

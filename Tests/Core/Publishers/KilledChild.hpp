#pragma once

// Runs `body` in a forked child and returns its wait status: a crash test makes the child kill
// itself at a chosen point and then looks at what it left behind.

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {

inline int runInKilledChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace kw::test

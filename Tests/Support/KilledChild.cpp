#include "Support/KilledChild.hpp"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {

namespace {

extern "C" void killOnOversizedWrite(int) { ::kill(::getpid(), SIGKILL); }

} // namespace

ChildEnd runInChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A kill must not leave a core file beside the test's own files.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    if (child < 0) return ChildEnd::failed;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return ChildEnd::failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::finished : ChildEnd::failed;
}

void killAtNextFileWrite() {
    // A file size limit of zero makes the kernel refuse the next growing write with SIGXFSZ,
    // whose handler turns it into the kill.
    struct sigaction action {};
    action.sa_handler = killOnOversizedWrite;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace kw::test

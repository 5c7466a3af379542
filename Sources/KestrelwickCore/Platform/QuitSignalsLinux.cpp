#include "Platform/QuitSignals.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kw::platform {
namespace {

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The thread that takes the signals (the last to make a QuitSignals).
std::atomic<pthread_t> watcher{};
static_assert(std::atomic<pthread_t>::is_always_lock_free, "read in a signal handler");

// Runs only on a thread that did not block the signals: the signal goes on to the thread that
// takes them, which blocks them, so that it waits there. Async-signal-safe calls alone.
void handOn(int signal) { ::pthread_kill(watcher.load(), signal); }

}  // namespace

void blockQuitSignals() {
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals() {
    const sigset_t set = quitSignals();
    struct sigaction action {};
    action.sa_handler = handOn;
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    blockQuitSignals();
    watcher.store(::pthread_self());
    descriptor_ = FileDescriptor(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (descriptor_) {
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        return;
    }
    // Nobody would ever take them: they end the program as they do by default.
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool QuitSignals::take() {
    bool taken = false;
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t got = ::read(descriptor_.get(), &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            taken = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return taken;
    }
}

bool QuitSignals::waiting() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

}  // namespace kw::platform

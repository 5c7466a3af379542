#include "Platform/QuitSignals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>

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

// Runs only on a thread that did not block the signals. It blocks them from its return on (the
// mask the handler returns to is the context's), and the signal goes back to the process, where
// the thread that watches takes it. Async-signal-safe calls alone.
void handBack(int signal, siginfo_t*, void* context) {
    auto* interrupted = static_cast<ucontext_t*>(context);
    sigaddset(&interrupted->uc_sigmask, SIGTERM);
    sigaddset(&interrupted->uc_sigmask, SIGINT);
    ::kill(::getpid(), signal);
}

}  // namespace

void blockQuitSignals() {
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals() {
    const sigset_t set = quitSignals();
    struct sigaction action {};
    action.sa_sigaction = handBack;
    action.sa_mask = set;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    blockQuitSignals();
    descriptor_ = FileDescriptor(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (descriptor_) {
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        return;
    }
    // Nobody would ever take them: they end the program as they do by default.
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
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

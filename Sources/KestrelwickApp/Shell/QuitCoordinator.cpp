#include "Shell/QuitCoordinator.hpp"

#include "State/GameKeyboardLayout.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kw::app {
namespace {
int signalPipe[2] = {-1, -1};
// Set by the handler before the byte is written, so that the hand-over, which may run before the
// pipe's byte is read, already answers that the program quits.
std::atomic<bool> quitSignalArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void forwardSignal(int) {
    quitSignalArrived.store(true);
    const char byte = 1;
    // Only async-signal-safe work here; the GUI thread reads the byte.
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

QuitCoordinator::QuitCoordinator(std::vector<LauncherShutdown::Step> steps, Executor& gui,
                                 GameKeyboardLayout* keyboard, bool motionLab, std::function<void()> quit,
                                 StepRunner runStep, QObject* parent)
    : QObject(parent), steps_(std::move(steps)), gui_(gui), keyboard_(keyboard), motionLab_(motionLab),
      quit_(std::move(quit)), runStep_(std::move(runStep)) {
    if (!runStep_) runStep_ = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

void QuitCoordinator::requestQuit() {
    if (running_ || finished_) return;
    if (motionLab_) {
        finish();
        return;
    }
    running_ = true;
    if (cancelRunningWork_) cancelRunningWork_();
    // No game keyboard lease survives into the shutdown.
    if (keyboard_ != nullptr) keyboard_->releaseAll();
    runStep(0);
}

bool QuitCoordinator::isGoingToQuit() const {
    return hasBegun() || announced_.load() || (handlesSignals_ && quitSignalArrived.load());
}

void QuitCoordinator::runStep(size_t index) {
    if (index >= steps_.size()) {
        finish();
        return;
    }
    const auto& step = steps_[index];
    QString name = QString::fromStdString(step.name);
    // The step's end and its limit race: whichever comes first moves on and makes the other stale.
    const RequestKind::Revision revision = stepOutcomes_.start();
    auto advance = [this, index, name](bool timedOut) {
        stepOutcomes_.invalidate();
        Q_EMIT stepFinished(name, timedOut);
        runStep(index + 1);
    };
    gui_.postAfter(step.limit, guarded(this, revision, [advance] { advance(true); }));
    auto ended = guiCallback(gui_, this, guarded(this, revision, [advance] { advance(false); }));
    runStep_([work = step.run, ended] {
        try {
            work();
        } catch (...) {
        }
        ended();
    });
}

void QuitCoordinator::finish() {
    if (finished_) return;
    finished_ = true;
    running_ = false;
    if (quit_) quit_();
}

void QuitCoordinator::installSignalHandlers() {
    if (signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    handlesSignals_ = true;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        [[maybe_unused]] auto got = ::read(signalPipe[0], buffer, sizeof buffer);
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace kw::app

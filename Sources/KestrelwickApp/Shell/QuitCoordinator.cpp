/*
 * Runs the shutdown steps strictly one after another and then calls the quit callback once.
 * requestQuit() cancels running work, releases the keyboard and starts step 0; each step's end or
 * limit leads to the next index, and finish() ends the chain.
 */
#include "Shell/QuitCoordinator.hpp"

#include "State/GameKeyboardLayout.hpp"

#include <thread>

namespace kw::app {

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
    // A signal the event loop has not taken yet waits for this thread: no other takes it.
    return hasBegun() || announced_.load() || (signals_ && platform::QuitSignals::waiting());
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
        // Done before moving on, so the losing callback finds its revision stale; otherwise a late
        // end of step 0 would start step 1 a second time.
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
        // Reached after an exception too: a step that throws moves on at once and is reported as
        // not timed out.
        ended();
    });
}

void QuitCoordinator::finish() {
    if (finished_) return;
    // Set before the callback, so a requestQuit() made from inside it returns early.
    finished_ = true;
    running_ = false;
    if (quit_) quit_();
}

void QuitCoordinator::installSignalHandlers() {
    if (signals_) return;
    signals_ = std::make_unique<platform::QuitSignals>();
    // Without a descriptor there is nothing to watch, so no notifier is made.
    if (signals_->descriptor() < 0) return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(signals_->descriptor(), QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        if (signals_->take()) requestQuit();
    });
}

}  // namespace kw::app

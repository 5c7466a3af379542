#pragma once

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "Platform/QuitSignals.hpp"
#include "State/LauncherShutdown.hpp"

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kw::app {

class GameKeyboardLayout;

// Takes every way the application is asked to end (Quit, the last window's close, SIGTERM and
// SIGINT), releases the game keyboard layouts on the GUI thread, runs the launcher shutdown off
// it, and then quits. Each step has a limit: a step that hangs past it is left behind and the
// next one runs, so a wedged Wine process cannot keep the application from ending. In the
// animation preview the application quits at once. GUI thread.
class QuitCoordinator : public QObject {
    Q_OBJECT

public:
    // Starts a step; the default runs it on its own detached thread (a hung step holds nothing
    // of ours). Tests run steps where they can hold them.
    using StepRunner = std::function<void(std::function<void()>)>;

    QuitCoordinator(std::vector<LauncherShutdown::Step> steps, Executor& gui, GameKeyboardLayout* keyboard,
                    bool motionLab, std::function<void()> quit, StepRunner runStep = {}, QObject* parent = nullptr);

    // Called on the GUI thread when a quit begins, before the first step: the models' running
    // work stops waiting (a Steam start, a game launch), so that none of it starts anything behind
    // the shutdown or keeps the process after it.
    void setCancelRunningWork(std::function<void()> cancel) { cancelRunningWork_ = std::move(cancel); }

    // Asks to quit; a second request while the shutdown runs is ignored.
    void requestQuit();
    bool isShuttingDown() const { return running_; }
    // A quit was asked for: it runs or has ended.
    bool hasBegun() const { return running_ || finished_; }

    // Any thread: a quit is decided and on its way to requestQuit() (the updater's relaunch marks
    // it before it starts the new program, then posts it), or, through withdrawQuit(), it is not
    // coming after all (the new program could not be started).
    void announceQuit() { announced_.store(true); }
    void withdrawQuit() { announced_.store(false); }
    // GUI thread: the quit has begun, or is on its way: announced, or a SIGTERM or SIGINT has been
    // sent that the event loop has not taken yet (it waits for this thread alone). A later start
    // is then never told that the window is shown: it would end, and this program with it.
    bool isGoingToQuit() const;

    // SIGTERM and SIGINT become requestQuit() on the GUI thread, which alone takes them
    // (Platform/QuitSignals.hpp: main() blocks them before any thread exists; call once, there).
    void installSignalHandlers();

Q_SIGNALS:
    // A step ended by itself (finished) or was left behind at its limit (timed out).
    void stepFinished(const QString& name, bool timedOut);

private:
    void runStep(size_t index);
    void finish();

    std::vector<LauncherShutdown::Step> steps_;
    Executor& gui_;
    GameKeyboardLayout* keyboard_;
    bool motionLab_;
    std::function<void()> quit_;
    StepRunner runStep_;
    std::function<void()> cancelRunningWork_;
    bool running_ = false;
    bool finished_ = false;
    std::unique_ptr<platform::QuitSignals> signals_;
    // Goes before the descriptor it watches.
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    std::atomic<bool> announced_{false};
    // The running step's two outcomes (its end, its limit): the first one counts.
    RequestKind stepOutcomes_;
};

}  // namespace kw::app

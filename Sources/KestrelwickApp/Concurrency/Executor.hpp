#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QThreadPool;

namespace kw::app {

// Where a piece of work runs. Models post their slow work to a worker executor and their
// results back to the GUI executor; every wait the models time (polls, holds, time-outs) is a
// postAfter, so a manual executor with a fake clock drives them in tests without sleeping.
// post() and postAfter() may be called from any thread.
class Executor {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    virtual ~Executor() = default;
    virtual void post(Task task) = 0;
    // Runs `task` once `delay` has passed on this executor's clock.
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
    // This executor's clock (the manual form's is fake).
    virtual Clock::time_point now() const = 0;
};

// Runs work on the thread of a context object (the GUI thread for the application's models)
// through its event loop. Work posted after the context is gone is dropped.
class GuiExecutor final : public Executor {
public:
    explicit GuiExecutor(QObject* context);
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    Clock::time_point now() const override;

private:
    QPointer<QObject> context_;
};

// Runs work on a thread pool (the global one when none is given). Delays wait on a timer of
// `timerContext`'s thread, then go to the pool; none blocks a pool thread.
class PoolExecutor final : public Executor {
public:
    explicit PoolExecutor(QObject* timerContext, QThreadPool* pool = nullptr);
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    Clock::time_point now() const override;

private:
    QPointer<QObject> timerContext_;
    QThreadPool* pool_;
};

// Tests: nothing runs until the test says so. Work queues in order; delayed work waits for the
// fake clock to reach it. Thread-safe, so work started on real threads may post here too.
class ManualExecutor final : public Executor {
public:
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    Clock::time_point now() const override;

    // Runs queued work, including work it posts, until the queue is empty; returns how many ran.
    int runReady();
    // Moves the clock forward step by step, running each delayed task when its time comes
    // (and the ready work it posts) in time order; ends with runReady().
    int advance(std::chrono::milliseconds by);
    int advanceSeconds(double seconds) {
        return advance(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5)));
    }
    // Tasks waiting now, ready or delayed.
    size_t pendingCount() const;
    size_t readyCount() const;
    // Blocks the calling (test) thread until work is queued or `timeout` passes; for work that a
    // real thread (a spawned process's reader) posts. True when something is queued.
    bool waitForWork(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> ready_;
    std::multimap<Clock::time_point, Task> delayed_;
    Clock::time_point now_{};
};

}  // namespace kw::app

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
// through its event loop. Work posted after the context is gone is dropped. Every task, run or
// dropped, is destroyed on the context's thread, never on the thread that posted it: its
// captures (a QPointer, the last reference to something owning QObjects) are released there.
// Construct and destroy it on the context's thread; it must outlive every post.
class GuiExecutor final : public Executor {
public:
    explicit GuiExecutor(QObject* context);
    ~GuiExecutor() override;
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    Clock::time_point now() const override;

private:
    // Read on the context's thread only; other threads copy it into their tasks.
    QPointer<QObject> context_;
    // Lives on the context's thread, for as long as this executor: every task queues to it, so
    // even the tasks of a gone context reach that thread to be dropped.
    std::unique_ptr<QObject> mailbox_;
};

// Runs work on the application's own thread pool (never Qt's global one, whose threads Qt's
// painter borrows: blocking work there would leave windows unable to paint). Delays wait on a
// timer of `timerContext`'s thread, then go to the pool; none blocks a pool thread. Work posted
// once the pool is gone is dropped.
class PoolExecutor final : public Executor {
public:
    PoolExecutor(QObject* timerContext, QThreadPool& pool);
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    Clock::time_point now() const override;

private:
    QPointer<QObject> timerContext_;
    QPointer<QThreadPool> pool_;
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

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kw::app {
namespace {

using namespace std::chrono_literals;

// The fake clock runs delayed work in time order, with the work it posts, and nothing early.
TEST(ManualExecutorTests, DelayedWorkRunsInTimeOrderOnlyWhenItsTimeComes) {
    ManualExecutor executor;
    std::vector<std::string> order;
    executor.postAfter(3s, [&] { order.push_back("3s"); });
    executor.postAfter(1s, [&] {
        order.push_back("1s");
        executor.post([&] { order.push_back("ready from 1s"); });
        executor.postAfter(1s, [&] { order.push_back("2s"); });
    });
    executor.post([&] { order.push_back("ready"); });

    EXPECT_EQ(executor.advance(999ms), 1);
    EXPECT_EQ(order, std::vector<std::string>{"ready"});
    executor.advance(1ms);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "1s", "ready from 1s"}));
    executor.advanceSeconds(2);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "1s", "ready from 1s", "2s", "3s"}));
    EXPECT_EQ(executor.pendingCount(), 0u);
    EXPECT_EQ(executor.now() - Executor::Clock::time_point{}, 3s);
}

// Work posted from another thread waits for the test to run it, in posting order.
TEST(ManualExecutorTests, WorkFromOtherThreadsQueuesInOrder) {
    ManualExecutor executor;
    std::vector<int> seen;
    std::thread poster([&] {
        for (int index = 0; index < 100; ++index) executor.post([&seen, index] { seen.push_back(index); });
    });
    poster.join();
    ASSERT_TRUE(executor.waitForWork(1s));
    EXPECT_EQ(executor.runReady(), 100);
    for (int index = 0; index < 100; ++index) EXPECT_EQ(seen[static_cast<size_t>(index)], index);
}

// The GUI form runs work on the context's thread; the pool form off it; both drop nothing.
TEST(QtExecutorTests, GuiWorkRunsOnTheContextThreadAndPoolWorkOffIt) {
    int argc = 1;
    char name[] = "executor-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;
    QThreadPool threads;
    GuiExecutor gui(&context);
    PoolExecutor pool(&context, threads);

    std::atomic<bool> poolOffGui{false};
    bool delayedOnGui = false;
    QThread* guiThread = QThread::currentThread();
    pool.postAfter(1ms, [&] {
        poolOffGui = QThread::currentThread() != guiThread;
        gui.post([&] {
            gui.postAfter(1ms, [&] {
                delayedOnGui = QThread::currentThread() == guiThread;
                QCoreApplication::quit();
            });
        });
    });
    QCoreApplication::exec();
    EXPECT_TRUE(poolOffGui);
    EXPECT_TRUE(delayedOnGui);
}

// Work for a context that is gone is dropped rather than run on a dead object.
TEST(QtExecutorTests, WorkForAGoneContextIsDropped) {
    int argc = 1;
    char name[] = "executor-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    bool ran = false;
    {
        QObject context;
        GuiExecutor gui(&context);
        gui.post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// --- async() over manual executors -------------------------------------------------------------

// Each request gets a worker of its own, so a case decides in which order the answers come back.
// Steps: "A+" starts request A (taking the kind's next revision), "A>" lets it answer (its work
// runs, then the GUI thread), "!" invalidates the kind.
TEST(AsyncTests, OnlyTheNewestRequestOfAKindApplies) {
    struct Case {
        const char* name;
        const char* steps;
        std::vector<std::string> applied;
    };
    const Case cases[] = {
        {"one after the other", "A+ A> B+ B>", {"A", "B"}},
        {"the newer answers first, the older late", "A+ B+ B> A>", {"B"}},
        {"the older answers after the newer started", "A+ B+ A> B>", {"B"}},
        {"three, answering backwards", "A+ B+ C+ C> B> A>", {"C"}},
        {"the middle one answers before the newest starts", "A+ B+ B> C+ A> C>", {"B", "C"}},
        {"invalidated in flight", "A+ ! A>", {}},
        {"a request after the invalidation", "A+ ! B+ A> B>", {"B"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ManualExecutor gui;
        std::map<std::string, ManualExecutor> workers;
        QObject receiver;
        RequestKind kind;
        std::vector<std::string> applied;
        std::istringstream steps(test.steps);
        for (std::string step; steps >> step;) {
            if (step == "!") {
                kind.invalidate();
                continue;
            }
            const std::string name = step.substr(0, 1);
            if (step[1] == '+') {
                async(Executors{gui, workers[name]}, &receiver, kind.start(), [name] { return name; },
                      [&applied](Outcome<std::string> answer) { applied.push_back(answer.value()); });
                EXPECT_TRUE(kind.hasUnanswered());
            } else {
                EXPECT_EQ(workers[name].runReady(), 1);
                EXPECT_EQ(gui.runReady(), 1);
            }
        }
        EXPECT_EQ(applied, test.applied);
        EXPECT_FALSE(kind.hasUnanswered());
    }
}

// A revision taken with latest() stands only until the next request of its kind starts.
TEST(AsyncTests, ALatestRevisionGoesStaleWithTheNextStart) {
    RequestKind kind;
    const auto observed = kind.latest();
    EXPECT_TRUE(observed.isNewest());
    const auto started = kind.start();
    EXPECT_FALSE(observed.isNewest());
    EXPECT_TRUE(started.isNewest());
    std::optional<RequestKind::Revision> orphan;
    {
        RequestKind gone;
        orphan = gone.start();
    }
    EXPECT_FALSE(orphan->isNewest());
}

// A receiver that is gone before its answer never sees it, with or without a revision; the work
// itself still ran, and the answer counts as come back.
TEST(AsyncTests, AnAnswerForAGoneReceiverIsDropped) {
    for (bool versioned : {false, true}) {
        SCOPED_TRACE(versioned ? "with a revision" : "without a revision");
        ManualExecutor gui;
        ManualExecutor worker;
        RequestKind kind;
        bool worked = false;
        bool applied = false;
        auto receiver = std::make_unique<QObject>();
        auto work = [&worked] { worked = true; };
        auto apply = [&applied](Outcome<void>) { applied = true; };
        if (versioned) {
            async(Executors{gui, worker}, receiver.get(), kind.start(), work, apply);
        } else {
            async(Executors{gui, worker}, receiver.get(), work, apply);
        }
        worker.runReady();
        receiver.reset();
        gui.runReady();
        EXPECT_TRUE(worked);
        EXPECT_FALSE(applied);
        EXPECT_FALSE(kind.hasUnanswered());
    }
}

// What the work throws reaches apply as the outcome's error, for a value and for void; a
// failed outcome's value() throws it again.
TEST(AsyncTests, AnExceptionInTheWorkReachesApply) {
    ManualExecutor gui;
    ManualExecutor worker;
    QObject receiver;
    std::vector<std::string> seen;
    auto describe = [&seen](const auto& outcome) {
        if (outcome) return seen.push_back("ok");
        try {
            std::rethrow_exception(outcome.error());
        } catch (const std::exception& error) {
            seen.push_back(error.what());
        }
    };
    async(Executors{gui, worker}, &receiver, []() -> int { throw std::runtime_error("disk gone"); },
          [&](Outcome<int> outcome) {
              describe(outcome);
              EXPECT_THROW(outcome.value(), std::runtime_error);
          });
    async(Executors{gui, worker}, &receiver, [] { throw std::logic_error("no bottle"); },
          [&](Outcome<void> outcome) { describe(outcome); });
    async(Executors{gui, worker}, &receiver, [] { return 7; }, [&](Outcome<int> outcome) {
        describe(outcome);
        EXPECT_EQ(outcome.value(), 7);
    });
    async(Executors{gui, worker}, &receiver, [] {}, [&](Outcome<void> outcome) { describe(outcome); });
    worker.runReady();
    EXPECT_TRUE(seen.empty());  // nothing applies before the GUI thread runs
    gui.runReady();
    EXPECT_EQ(seen, (std::vector<std::string>{"disk gone", "no bottle", "ok", "ok"}));
}

// A callback handed to work runs on the GUI executor, in call order, while its receiver lives.
TEST(AsyncTests, AGuiCallbackCarriesItsArgumentsAndStopsWithItsReceiver) {
    ManualExecutor gui;
    auto receiver = std::make_unique<QObject>();
    std::vector<std::string> reports;
    auto report = guiCallback(gui, receiver.get(), [&reports](const std::string& line, int step) {
        reports.push_back(line + " " + std::to_string(step));
    });
    std::thread worker([report] {
        std::string line = "unpacking";
        report(line, 1);
        line = "verifying";  // the call took its own copy
        report(line, 2);
    });
    worker.join();
    EXPECT_TRUE(reports.empty());
    gui.runReady();
    EXPECT_EQ(reports, (std::vector<std::string>{"unpacking 1", "verifying 2"}));
    report("late", 3);
    receiver.reset();
    gui.runReady();
    EXPECT_EQ(reports.size(), 2u);
}

// --- Real threads ----------------------------------------------------------------------------------

// Records the thread on which the last reference to it went.
class ReleaseWitness {
public:
    explicit ReleaseWitness(std::atomic<QThread*>& releasedOn) : releasedOn_(releasedOn) {}
    ReleaseWitness(const ReleaseWitness&) = delete;
    ReleaseWitness& operator=(const ReleaseWitness&) = delete;
    ~ReleaseWitness() { releasedOn_.store(QThread::currentThread()); }

private:
    std::atomic<QThread*>& releasedOn_;
};

// Runs the GUI thread's events until `done` holds; a generous bound turns a fault into a failure
// rather than a hang.
template <class Done>
bool processEventsUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A task posted to the GUI executor from another thread is destroyed on the GUI thread, whether
// it runs, waits for a timer, or is dropped because its context is gone before or after the post.
TEST(QtExecutorTests, TasksPostedToTheGuiThreadAreReleasedThere) {
    int argc = 1;
    char name[] = "executor-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    enum class Context { lives, goneBeforePost, goneAfterPost };
    struct Case {
        const char* name;
        Context context;
        bool delayed;
        bool runs;
    };
    const Case cases[] = {
        {"runs", Context::lives, false, true},
        {"runs after its delay", Context::lives, true, true},
        {"context gone before the post", Context::goneBeforePost, false, false},
        {"context gone before a delayed post", Context::goneBeforePost, true, false},
        {"context gone while the task waits", Context::goneAfterPost, false, false},
        {"context gone while the timer waits", Context::goneAfterPost, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto context = std::make_unique<QObject>();
        GuiExecutor gui(context.get());
        if (test.context == Context::goneBeforePost) context.reset();
        std::atomic<QThread*> releasedOn{nullptr};
        std::atomic<bool> ran{false};
        std::thread poster([&] {
            auto task = [witness = std::make_shared<ReleaseWitness>(releasedOn), &ran] { ran = true; };
            if (test.delayed) {
                gui.postAfter(std::chrono::milliseconds(1), std::move(task));
            } else {
                gui.post(std::move(task));
            }
        });
        poster.join();
        if (test.context == Context::goneAfterPost) {
            if (test.delayed) QCoreApplication::processEvents();  // the timer is armed
            context.reset();
        }
        ASSERT_TRUE(processEventsUntil([&] { return releasedOn.load() != nullptr; }));
        EXPECT_EQ(releasedOn.load(), QThread::currentThread());
        EXPECT_EQ(ran.load(), test.runs);
    }
}

// async() on a real pool: a receiver gone while its work runs gets no answer, and what apply
// holds is released on the GUI thread; a living one gets its answer there.
TEST(QtExecutorTests, AsyncReleasesTheAnswerOnTheGuiThread) {
    int argc = 1;
    char name[] = "executor-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;
    QThreadPool threads;
    GuiExecutor gui(&context);
    PoolExecutor worker(&context, threads);
    for (bool receiverGoes : {true, false}) {
        SCOPED_TRACE(receiverGoes ? "the receiver goes while the work runs" : "the receiver lives");
        auto receiver = std::make_unique<QObject>();
        std::mutex mutex;
        std::condition_variable changed;
        bool working = false;
        bool released = false;
        std::atomic<QThread*> workedOn{nullptr};
        std::atomic<QThread*> appliedOn{nullptr};
        std::atomic<QThread*> releasedOn{nullptr};
        async(
            Executors{gui, worker}, receiver.get(),
            [&] {
                workedOn = QThread::currentThread();
                std::unique_lock lock(mutex);
                working = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
                return 1;
            },
            [&appliedOn, witness = std::make_shared<ReleaseWitness>(releasedOn)](Outcome<int>) {
                appliedOn = QThread::currentThread();
            });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return working; }));
        }
        if (receiverGoes) receiver.reset();
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        ASSERT_TRUE(processEventsUntil([&] { return releasedOn.load() != nullptr; }));
        EXPECT_NE(workedOn.load(), QThread::currentThread());
        EXPECT_EQ(releasedOn.load(), QThread::currentThread());
        EXPECT_EQ(appliedOn.load(), receiverGoes ? nullptr : QThread::currentThread());
    }
    threads.waitForDone();
}

}  // namespace
}  // namespace kw::app

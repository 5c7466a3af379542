#include "Concurrency/Executor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <string>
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

}  // namespace
}  // namespace kw::app

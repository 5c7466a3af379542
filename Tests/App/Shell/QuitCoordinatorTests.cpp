#include "App/State/FakeServices.hpp"

#include "Shell/QuitCoordinator.hpp"

#include <QSignalSpy>

#include <QCoreApplication>

#include <csignal>
#include <signal.h>

#include <condition_variable>
#include <thread>

namespace kw::app::test {
namespace {

using namespace std::chrono_literals;

// A step that blocks until the test releases it, run on its own thread as the real runner does.
struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

class QuitCoordinatorTests : public ::testing::Test {
protected:
    QuitCoordinatorTests() { ensureCoreApplication(); }
    ManualExecutor gui;
    std::vector<std::string> ran;
    std::mutex ranMutex;
    bool quit = false;
    void note(const std::string& name) {
        std::lock_guard lock(ranMutex);
        ran.push_back(name);
    }
};

// Every step is bounded: one that hangs past its limit is left behind and the next one runs.
TEST_F(QuitCoordinatorTests, EachStepIsBoundedByItsLimit) {
    Gate hang;
    // The last step waits to be let go, so that it cannot finish while the clock still runs.
    Gate epicMayEnd;
    std::vector<LauncherShutdown::Step> steps{
        {"launchers", 120s, [&] { note("launchers"); }},
        {"steam", 60s, [&] { note("steam"); hang.wait(); }},
        {"main-bottle", 30s, [&] { note("main-bottle"); hang.wait(); }},
        {"epic", 45s, [&] { note("epic"); epicMayEnd.wait(); }},
    };
    std::vector<std::thread> threads;
    QuitCoordinator coordinator(steps, gui, nullptr, false, [&] { quit = true; },
                                [&](std::function<void()> work) { threads.emplace_back(std::move(work)); });
    QSignalSpy finished(&coordinator, &QuitCoordinator::stepFinished);
    coordinator.requestQuit();
    coordinator.requestQuit();  // ignored while shutting down
    ASSERT_TRUE(gui.waitForWork(5s));
    gui.runReady();  // launchers ended by itself
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(1).toBool());

    gui.advance(59s);
    EXPECT_EQ(finished.count(), 1);
    gui.advance(1s);  // steam hangs past 60 s
    ASSERT_EQ(finished.count(), 2);
    EXPECT_TRUE(finished.at(1).at(1).toBool());
    gui.advance(30s);  // the cleanup hangs too
    EXPECT_EQ(finished.count(), 3);
    epicMayEnd.release();
    ASSERT_TRUE(gui.waitForWork(5s));
    gui.runReady();
    EXPECT_EQ(finished.count(), 4);
    EXPECT_TRUE(quit);

    // A late finish of a left-behind step changes nothing.
    hang.release();
    for (auto& thread : threads) thread.join();
    gui.runReady();
    EXPECT_EQ(finished.count(), 4);
    // Left-behind steps run on beside the next ones: each ran, in no fixed order.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"epic", "launchers", "main-bottle", "steam"}));
}

TEST_F(QuitCoordinatorTests, ThePreviewQuitsAtOnceAndLeasesAreReleasedFirst) {
    FakeHostServices host;
    GameKeyboardLayout keyboard(host);
    std::vector<LauncherShutdown::Step> steps{{"steam", 60s, [&] { note("steam"); }}};
    QuitCoordinator preview(steps, gui, &keyboard, true, [&] { quit = true; },
                            [](std::function<void()> work) { work(); });
    ASSERT_TRUE(keyboard.beginUSPhysical());
    preview.requestQuit();
    EXPECT_TRUE(quit);
    EXPECT_TRUE(ran.empty());

    quit = false;
    std::optional<std::string> layoutWhenStepRan;
    std::vector<LauncherShutdown::Step> watched{{"steam", 60s, [&] { layoutWhenStepRan = host.current; }}};
    QuitCoordinator coordinator(watched, gui, &keyboard, false, [&] { quit = true; },
                                [](std::function<void()> work) { work(); });
    coordinator.requestQuit();
    gui.runReady();
    EXPECT_TRUE(quit);
    EXPECT_EQ(layoutWhenStepRan, "com.apple.keylayout.German");
    EXPECT_TRUE(keyboard.leases().empty());
}

// The models' running work is told first: no step starts before it stopped waiting.
TEST_F(QuitCoordinatorTests, RunningWorkIsCancelledBeforeTheFirstStep) {
    std::vector<LauncherShutdown::Step> steps{{"launchers", 120s, [&] { note("launchers"); }}};
    QuitCoordinator coordinator(steps, gui, nullptr, false, [&] { quit = true; },
                                [](std::function<void()> work) { work(); });
    coordinator.setCancelRunningWork([&] { note("cancel"); });
    coordinator.requestQuit();
    gui.runReady();
    coordinator.requestQuit();
    EXPECT_TRUE(quit);
    EXPECT_EQ(ran, (std::vector<std::string>{"cancel", "launchers"}));
}

// A quit is under way as soon as it is decided, before the event loop reaches its request: the
// relaunch's announcement (withdrawn when the new program could not start) and a SIGTERM that the
// event loop has not taken yet. The hand-over asks this and then never says the window is shown.
TEST_F(QuitCoordinatorTests, AQuitIsUnderWayOnceDecided) {
    std::vector<LauncherShutdown::Step> steps{{"launchers", 120s, [&] { note("launchers"); }}};
    QuitCoordinator coordinator(steps, gui, nullptr, false, [&] { quit = true; },
                                [](std::function<void()> work) { work(); });
    EXPECT_FALSE(coordinator.isGoingToQuit());
    std::thread([&] { coordinator.announceQuit(); }).join();
    EXPECT_TRUE(coordinator.isGoingToQuit());
    EXPECT_FALSE(coordinator.hasBegun());
    std::thread([&] { coordinator.withdrawQuit(); }).join();
    EXPECT_FALSE(coordinator.isGoingToQuit());

    struct DefaultActionAfter {
        sigset_t mask{};
        DefaultActionAfter() { ::pthread_sigmask(SIG_BLOCK, nullptr, &mask); }
        ~DefaultActionAfter() {
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    } restore;
    coordinator.installSignalHandlers();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(coordinator.isGoingToQuit());
    EXPECT_FALSE(coordinator.hasBegun());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!coordinator.hasBegun() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(coordinator.hasBegun());
    gui.runReady();
    EXPECT_TRUE(quit);
}

class LauncherShutdownTests : public AppStateFixture {};

TEST_F(LauncherShutdownTests, WhatQuittingStops) {
    workspace->list = {{"A", false}, {"B", false}, {"EPIC", true}};
    workspace->runningIDs = {"B", "EPIC"};
    launch->clientRunning = true;
    root.dir().write("Bottles/epic/drive_c/.keep", "");
    root.dir().write("Bottles/epic/system.reg", "");
    epic->epicBottle = Bottle{"epic", root / "Bottles/epic"};
    LauncherShutdown::runBlocking({workspace, launch, epic});
    EXPECT_EQ(workspace->stopped, std::vector<std::string>{"B"});  // the legacy Epic record is never stopped here
    EXPECT_TRUE(launch->called("shutdownSteam:20/8"));
    EXPECT_TRUE(launch->called("hardKillBottle:main"));
    EXPECT_EQ(epic->shutdowns, 1);

    // Not running: no graceful shutdown, the cleanup still runs; no prefix: no Epic shutdown.
    launch->calls.clear();
    launch->clientRunning = false;
    epic->epicBottle = Bottle{"epic", root / "Bottles/none"};
    LauncherShutdown::runBlocking({workspace, launch, epic});
    EXPECT_FALSE(launch->called("shutdownSteam:20/8"));
    EXPECT_TRUE(launch->called("hardKillBottle:main"));
    EXPECT_EQ(epic->shutdowns, 1);

    // No runtime: only the workspace's environments.
    launch->calls.clear();
    launch->located.reset();
    launch->clientRunning = true;
    workspace->stopped.clear();
    epic->epicBottle = Bottle{"epic", root / "Bottles/epic"};
    LauncherShutdown::runBlocking({workspace, launch, epic});
    EXPECT_EQ(workspace->stopped, std::vector<std::string>{"B"});
    EXPECT_FALSE(launch->called("isClientRunning"));
    EXPECT_FALSE(launch->called("hardKillBottle:main"));
    EXPECT_EQ(epic->shutdowns, 1);
}

}  // namespace
}  // namespace kw::app::test

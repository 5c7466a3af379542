#include "App/State/FakeServices.hpp"

#include "Concurrency/Executor.hpp"
#include "Concurrency/HandOff.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/QuitCoordinator.hpp"
#include "Shell/StartupSequence.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace kw::app::test {
namespace {

class ApplicationWiringUiTests : public ::testing::Test {
protected:
    ApplicationWiringUiTests() {
        static int argc = 1;
        static char name[] = "kestrelwick";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    }
    AppState::Services services() {
        return {std::make_shared<FakeLaunchServices>(), std::make_shared<FakeSetupServices>(),
                std::make_shared<FakeGraphicsServices>(), std::make_shared<FakeEpicServices>(),
                std::make_shared<FakeHostServices>(), std::make_shared<FakeWorkspaceServices>(),
                std::make_shared<UserDefaults>("shell-tests", prefs.path()), nullptr,
                std::make_shared<SteamLaunchServices>(signInHelpers), std::nullopt, OutsideWorld{}};
    }
    SignInHelperWatches signInHelpers;
    kw::test::TempSupportRoot root{"shell"};
    kw::test::TempDir prefs{"shell-prefs"};
};

// The preview shows its window and nothing else: no state, no launcher model, no start-up work,
// and a quit request ends at once.
TEST_F(ApplicationWiringUiTests, ThePreviewCreatesNoModel) {
    ApplicationShell shell({"kestrelwick", "--verbose", "--motion-lab"}, services());
    QWidget window;
    shell.openWindow(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(shell.models().hasState());
    EXPECT_FALSE(shell.models().hasLaunchers());
    EXPECT_EQ(shell.startup(), nullptr);
    shell.quitCoordinator().requestQuit();
    EXPECT_FALSE(shell.quitCoordinator().isShuttingDown());
}

// A normal window reads the state first, then the launcher model, and starts the start-up work
// once; a second window shares them.
TEST_F(ApplicationWiringUiTests, AWindowMakesBothModelsOnce) {
    ApplicationShell shell({"kestrelwick", "--motion-lab=1"}, services());
    QWidget first;
    shell.openWindow(&first);
    ASSERT_TRUE(shell.models().hasState());
    ASSERT_TRUE(shell.models().hasLaunchers());
    AppState* state = &shell.models().state();
    StartupSequence* startup = shell.startup();
    ASSERT_NE(startup, nullptr);
    QWidget second;
    shell.openWindow(&second);
    EXPECT_EQ(&shell.models().state(), state);
    EXPECT_EQ(shell.startup(), startup);
    EXPECT_EQ(shell.models().launchers().application, state);
}

// A desktop whose settings tool answers only once the test lets it.
class SlowDesktopMotion : public FakeHostServices {
public:
    bool desktopReducesMotion() override {
        std::unique_lock lock(mutex_);
        ++asked_;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) askedOnGuiThread_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return answer_.has_value(); });
        return answer_.value_or(false);
    }
    void answer(bool reduce) {
        {
            std::lock_guard lock(mutex_);
            answer_ = reduce;
        }
        changed_.notify_all();
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    bool askedOnGuiThread() {
        std::lock_guard lock(mutex_);
        return askedOnGuiThread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> answer_;
    int asked_ = 0;
    bool askedOnGuiThread_ = false;
};

bool turnEventsUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the models' start-up reads from the disk is read on the worker, the work that follows runs
// on the GUI thread once it is in, and the state is then made from it without asking again.
TEST_F(ApplicationWiringUiTests, TheStartupFactsAreReadOnTheWorkerBeforeTheModels) {
    class RecordingSetup : public FakeSetupServices {
    public:
        bool isSetupComplete() override {
            ++asked;
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) askedOnGuiThread = true;
            return true;
        }
        std::atomic<int> asked{0};
        std::atomic<bool> askedOnGuiThread{false};
    };
    auto setup = std::make_shared<RecordingSetup>();
    AppState::Services wired = services();
    wired.setup = setup;
    ApplicationShell shell({"kestrelwick"}, wired);

    bool followed = false;
    shell.gatherStartupFacts([&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        followed = true;
    });
    EXPECT_FALSE(followed);
    ASSERT_TRUE(turnEventsUntil([&] { return followed; }));
    EXPECT_FALSE(setup->askedOnGuiThread);
    EXPECT_FALSE(shell.models().hasState());
    ASSERT_TRUE(shell.services().startupFacts.has_value());
    EXPECT_TRUE(shell.services().startupFacts->setupComplete);

    EXPECT_EQ(shell.models().state().setup().phase, AppPhase::main);
    EXPECT_EQ(setup->asked, 1);
    // Once in, a later call follows at once.
    bool again = false;
    shell.gatherStartupFacts([&] { again = true; });
    EXPECT_TRUE(again);
}

// The desktop's "reduce motion" is asked once, after the window opened and without holding it: the
// window shows with motion on while the desktop has not answered, and the answer then reaches every
// view and the start-up's splash, in the normal window and in the preview alike.
TEST_F(ApplicationWiringUiTests, TheDesktopsReduceMotionArrivesAfterTheWindowWithoutHoldingIt) {
    for (const bool preview : {false, true}) {
        for (const bool reduce : {false, true}) {
            SCOPED_TRACE(std::string(preview ? "preview, " : "window, ") + (reduce ? "reduce motion" : "motion"));
            auto desktop = std::make_shared<SlowDesktopMotion>();
            auto shellServices = services();
            shellServices.host = desktop;
            ApplicationShell shell(preview ? std::vector<std::string>{"kestrelwick", "--motion-lab"}
                                           : std::vector<std::string>{"kestrelwick"},
                                   shellServices);
            QWidget window;
            shell.openWindow(&window);
            EXPECT_TRUE(window.isVisible());
            ASSERT_TRUE(turnEventsUntil([&] { return desktop->asked() == 1; }));
            EXPECT_FALSE(DesignEnvironment::reduceMotion(&window));
            EXPECT_FALSE(shell.reducesMotion());
            if (!preview) {
                ASSERT_NE(shell.startup(), nullptr);
                EXPECT_FALSE(shell.startup()->reducesMotion());
            }
            QWidget second;
            shell.openWindow(&second);
            desktop->answer(reduce);
            ASSERT_TRUE(shell.waitForWorkers(std::chrono::seconds(20)));
            EXPECT_TRUE(turnEventsUntil([&] { return shell.reducesMotion() == reduce; }));
            QApplication::processEvents();
            EXPECT_FALSE(desktop->askedOnGuiThread());
            EXPECT_EQ(DesignEnvironment::reduceMotion(&window), reduce);
            EXPECT_EQ(DesignEnvironment::reduceMotion(&second), reduce);
            if (!preview) {
                EXPECT_EQ(shell.startup()->reducesMotion(), reduce);
            }
            EXPECT_EQ(desktop->asked(), 1);
            DesignEnvironment::setReduceMotion(QCoreApplication::instance(), false);
        }
    }
}

// Every pane the program shows: a wheel over a picker nobody clicked scrolls the pane around it.
TEST_F(ApplicationWiringUiTests, AWheelOverAnUnclickedPickerScrollsItsPane) {
    ApplicationShell shell({"kestrelwick", "--motion-lab"}, services());
    QScrollArea pane;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* picker = new QComboBox;
    picker->addItems({"One", "Two", "Three"});
    column->addWidget(picker);
    column->addSpacing(2000);
    pane.setWidget(page);
    pane.resize(300, 200);
    pane.show();
    QApplication::processEvents();
    pane.setFocus();  // the picker is not the one the person clicked
    ASSERT_FALSE(picker->hasFocus());
    QWheelEvent wheel(QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_GT(pane.verticalScrollBar()->value(), 0);
}

// The menu and the banner ask the core controller, which knows the preview and the program's own
// update settings, and keeps the automatic engine switch in the application's preferences.
TEST_F(ApplicationWiringUiTests, TheShellsCommandsComeFromTheCoreController) {
    for (bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "preview" : "normal");
        const auto shellServices = services();
        ApplicationShell shell(preview ? std::vector<std::string>{"kestrelwick", "--motion-lab"}
                                       : std::vector<std::string>{"kestrelwick"},
                               shellServices);
        auto* updates = dynamic_cast<AppUpdateController*>(&shell.updateCommands());
        ASSERT_NE(updates, nullptr);
        EXPECT_EQ(updates->controller().appUpdateStatusDetail() == kw::UpdateController::motionLabStatus, preview);
        EXPECT_FALSE(updates->canCheckForAppUpdates());
        EXPECT_FALSE(updates->appInstallDeferred());
        int changes = 0;
        QObject::connect(updates, &AppUpdateCommands::changed, [&] { ++changes; });
        updates->controller().setAutomaticEngineUpdates(false);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(shellServices.defaults->booleanValue(kw::UpdateController::automaticEngineUpdatesKey), false);
        shellServices.defaults->remove(kw::UpdateController::automaticEngineUpdatesKey.name);
    }
}

// Work a test posts that holds its pool thread until the test releases it (or `limit` passes). Each
// piece counts its end under the lock as the last thing it touches, and the test reads the count
// under that lock, never after the pool's own wait alone: that wait happens inside Qt, where the
// sanitizer cannot see it, so a piece's last steps would otherwise seem to race whatever the next
// test puts where this one's frame was. The destructor releases what is held and waits for every
// piece that began to end; declared before the shell, it goes after the shell's pool.
class HeldWork {
public:
    explicit HeldWork(std::chrono::seconds limit) : limit_(limit) {}
    HeldWork(const HeldWork&) = delete;
    HeldWork& operator=(const HeldWork&) = delete;
    ~HeldWork() {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_ == begun_; });
    }
    Executor::Task piece() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++begun_;
            changed_.wait_for(lock, limit_, [this] { return released_; });
            ++ended_;
            changed_.notify_all();
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int begun_ = 0;
    int ended_ = 0;
};

// The models' blocking work runs on the shell's own pool: with as many of its tasks blocked as Qt's
// global pool has threads, the global pool (where Qt's painter splits image work) still runs at
// once. The shell waits for its pool's work before it goes.
TEST_F(ApplicationWiringUiTests, BlockingWorkLeavesQtsGlobalPoolFree) {
    HeldWork held(std::chrono::seconds(30));
    auto shell = std::make_unique<ApplicationShell>(std::vector<std::string>{"kestrelwick", "--motion-lab"}, services());
    const int blocking = QThreadPool::globalInstance()->maxThreadCount();
    for (int index = 0; index < blocking; ++index) shell->executors().worker.post(held.piece());
    std::atomic<bool> painted{false};
    handoff::sent(&painted);
    QThreadPool::globalInstance()->start([&] {
        handoff::received(&painted);
        painted = true;
    });
    const bool globalPoolRan = QThreadPool::globalInstance()->waitForDone(20000);
    EXPECT_TRUE(globalPoolRan);
    EXPECT_TRUE(painted);
    held.release();
    shell.reset();
    EXPECT_EQ(held.ended(), blocking);
}

// After the quit, work that cannot look at its cancellation holds the wait for the workers only up
// to the limit given; work that ends is waited for whole.
TEST_F(ApplicationWiringUiTests, TheWaitForTheWorkersAfterAQuitIsBounded) {
    HeldWork held(std::chrono::seconds(60));
    auto shell = std::make_unique<ApplicationShell>(std::vector<std::string>{"kestrelwick", "--motion-lab"}, services());
    shell->executors().worker.post(held.piece());
    EXPECT_FALSE(shell->waitForWorkers(std::chrono::milliseconds(300)));
    held.release();
    EXPECT_TRUE(shell->waitForWorkers(std::chrono::seconds(30)));
    EXPECT_EQ(held.ended(), 1);
}

}  // namespace
}  // namespace kw::app::test

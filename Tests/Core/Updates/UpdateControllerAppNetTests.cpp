// The update controller driving this platform's application updater: the relaunch into a
// prepared update is held while the shell reports it unsafe, and runs once it is safe.

#include "AppUpdateFixtures.hpp"
#include "UpdateControllerFakes.hpp"
#include "UpdateTestSupport.hpp"

#include "Platform/Bundle.hpp"
#include "Support/HttpsServer.hpp"
#include "Updates/SlotAppUpdater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <utility>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

// Main-thread work waits in a queue the test drains; background work runs on its own threads.
class ThreadedExecutor : public UpdateExecutor {
public:
    // Joins before the members go: a std::thread destroyed while still joinable ends the process,
    // and a running task may still lock mutex_ or push to main_.
    ~ThreadedExecutor() override {
        for (auto& thread : threads_) thread.join();
    }
    void runOnMain(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        main_.push_back(std::move(work));
    }
    // Unlike the two queues, threads_ is changed without holding mutex_, so calls to this method
    // must not overlap.
    void runInBackground(Priority, std::function<void()> work) override {
        // Raised here and not inside the thread, so settle() cannot read zero for a task whose
        // thread has not begun yet.
        ++running_;
        threads_.emplace_back([this, work = std::move(work)] {
            // An exception leaving work() would end the process through std::terminate, because
            // nothing on this thread catches it.
            work();
            --running_;
        });
    }
    void runOnMainAfter(double seconds, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        delayed.emplace_back(seconds, std::move(work));
    }
    // The scheduled work, in order; the test runs it when it wants.
    std::vector<std::pair<double, std::function<void()>>> takeDelayed() {
        std::lock_guard lock(mutex_);
        // Leaves an empty list behind, so the next call returns just what was scheduled since this
        // one; the test uses that to tell the first check from the following one.
        return std::exchange(delayed, {});
    }
    // Drains the main queue until no background work is left (at most 60 s).
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex_);
                // The swap lets the batch run without mutex_ held. runOnMain() locks the same
                // non-recursive mutex, so queued work that posts more work would otherwise
                // deadlock.
                batch.swap(main_);
            }
            for (auto& work : batch) work();
            if (batch.empty() && running_ == 0) return;
            // The time is looked at between batches, so a main-thread task that does not return is
            // not cut short by it.
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("background work hangs");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::vector<std::pair<double, std::function<void()>>> delayed;
    std::mutex mutex_;
    std::deque<std::function<void()>> main_;
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

} // namespace

// Build 42 is installed and a signed build 43 waits on the server. The updater's own first check
// prepares 43 while the activity report is unsafe, so slot "a" stays active; the safe report then
// switches to "b" and relaunches once.
TEST(UpdateControllerWithTheSlotUpdater, TheRelaunchWaitsUntilItIsSafe) {
    HttpsServer server;
    TestSigningKey key;
    InstallFolder install;
    install.create(FixtureProgram{42, {}});
    const std::string path = "/app/update-43.tar.gz";
    const auto release = SignedRelease::make(key, FixtureProgram{43, {}}.archive().compressed("gzip"), 43, server.url(path));
    server.serve(path, release.archive);
    server.serve("/app/feed.json", release.feedBytes);
    server.serve("/app/feed.json.sig", release.feedSignature);

    auto executor = std::make_shared<ThreadedExecutor>();
    // Declared before the controller because the relaunch closure refers to it and must not
    // outlive it.
    std::vector<fs::path> relaunched;
    TempDir folder("controller-app");
    const auto bundle = platform::Bundle::open(folder.path())
                            ->withInfoDictionary(validUpdateInfo(key.publicKeyBase64(), server.url("/app/feed.json"), "42"));
    UpdateController::Dependencies dependencies{
        executor, std::make_shared<FakeEngineService>(), UserDefaults("org.halvorn.tests", folder / "defaults"),
        [&](AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
            SlotAppUpdater::Options options;
            options.installFolder = install.path();
            options.executor = executor;
            options.transport = server.transport();
            options.relaunch = [&](const fs::path& installFolder) { relaunched.push_back(installFolder); };
            return std::make_unique<SlotAppUpdater>(bundle, delegate, std::move(options));
        }};
    UpdateController controller(bundle, std::move(dependencies));

    controller.updateApplicationActivity(false); // a game runs
    controller.recoverLocalEngineState({});
    // Delivers the recovery's answer before the setup state is reported; the second settle() runs
    // the probe which that report starts.
    executor->settle();
    controller.updateSetupState(true, false);
    executor->settle();
    ASSERT_TRUE(controller.canCheckForAppUpdates()) << controller.appUpdateStatusDetail();

    // The updater checks by itself soon after its start, then once per check interval.
    auto scheduled = executor->takeDelayed();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 0);
    // Run by hand, since the executor records delayed work and has no timer.
    scheduled[0].second();
    executor->settle();
    scheduled = executor->takeDelayed();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 3600);
    EXPECT_TRUE(controller.appInstallDeferred());
    EXPECT_EQ(install.active(), "a");
    EXPECT_TRUE(relaunched.empty());
    EXPECT_TRUE(controller.canCheckForAppUpdates());

    // The checks below follow without settle(): the held relaunch runs inside this call, on the
    // test's thread.
    controller.updateApplicationActivity(true); // the game ended
    EXPECT_FALSE(controller.appInstallDeferred());
    EXPECT_EQ(install.active(), "b");
    EXPECT_EQ(relaunched, std::vector<fs::path>{install.path()});
    // A second safe report finds nothing held, so the count stays at 1.
    controller.updateApplicationActivity(true);
    EXPECT_EQ(relaunched.size(), 1u);
}

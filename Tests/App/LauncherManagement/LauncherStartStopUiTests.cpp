/*
 * Drives the launcher model's launch and stop calls over fake services and checks the operation
 * state, the cancellation tokens and the library snapshot they leave behind. A call on the model
 * changes some state at once and leaves the rest as queued work, so the tests check once straight
 * after the call and again after drain(). The fake's hooks and failures are keyed by call name,
 * which lets a test stop a launcher from inside its own start or make one service call fail. Rows
 * that change the services build new ones and reset the model before the next model() call.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"

#include <csignal>
#include <functional>

namespace kw::app::test {
namespace {

// Both ids end in a digit because startStopEntry derives the creation time from the last
// character.
constexpr char startStopA[] = "7E9B1C44-2D5F-4A08-B6C3-9F1E00000001";
constexpr char startStopB[] = "7E9B1C44-2D5F-4A08-B6C3-9F1E00000002";

LauncherEntry startStopEntry(const std::string& id, const std::string& name) {
    LauncherEntry entry(id, name, LauncherKind::custom);
    // The last digit becomes the time: "...0001" gives 1 and "...0002" gives 2, so A counts as
    // created before B. An id passed here must not be empty.
    entry.createdAt = id.back() - '0';
    return entry;
}

// Pairs a warning, whose text a test can show as the error, with a new token that is not yet
// cancelled. The empty PIDs mean no process is named for the start.
PendingLauncherGameStart unconfirmedStartOf(const std::string& launcherID) {
    ManagedGameLaunchAcknowledgement::Target target{launcherID, "game-1", "/prefix/drive_c/game.exe", "/prefix"};
    return {std::make_shared<ManagedGameLaunchAcknowledgement::UnconfirmedStart>(
                "Ash", "Launcher", target, ManagedGameLaunchAcknowledgement::PIDs{}),
            std::make_shared<LauncherInstallCancellation>()};
}

class LauncherStartStopTest : public AppStateFixture {
public:  // the table rows arrange the fixture through these
    // Builds the model on first use, so a test can arrange services beforehand. After
    // model_.reset() the next call builds a new model from whatever services holds then.
    LauncherModel& model() {
        if (!model_) model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
        return *model_;
    }
    // Ends the real children started through the fake, such as a 60 second sleep, even when a
    // failed ASSERT left the test early. The body runs before the members are destroyed, so
    // services can still list the pids.
    ~LauncherStartStopTest() override {
        for (pid_t pid : services->clientPIDs) ::kill(pid, SIGKILL);
    }

    // Declared before model_, so at destruction the model goes first and the fixture's services
    // after it.
    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
    const LauncherEntry a = startStopEntry(startStopA, "Launcher A");
    const LauncherEntry b = startStopEntry(startStopB, "Launcher B");
};

// The client's process is kept while it runs and let go once it has ended; the launcher shows as
// running from the next snapshot; the start's token is gone after the runner's end.
TEST_F(LauncherStartStopTest, LaunchKeepsTheClientWhileItRuns) {
    services->scan.entries = {a, b};
    // A real command gives the model a live process to hold: it outlasts the checks and ends on
    // SIGTERM.
    services->clientCommand = std::vector<std::string>{"/bin/sleep", "60"};
    // The launcher counts as running from within openLauncher, so the read after the start finds
    // it while an earlier one would not.
    services->during = [this](const std::string& call) {
        if (call == "openLauncher") services->runningIDs.insert(startStopA);
    };
    // A retry left over from B: launching A has to clear it at once, before any queued work runs.
    model().retryInstallation = LauncherModel::RetryInstallation{b, std::nullopt};
    model().launch(a);
    // Nothing has been drained yet, so these checks cover what launch() sets before it returns.
    ASSERT_TRUE(model().commandCancellation);
    EXPECT_EQ(model().commandCancellation->id, startStopA);
    EXPECT_FALSE(model().retryInstallation);
    EXPECT_EQ(model().operation().progress, "Preparing\u2026");
    drain();
    EXPECT_FALSE(model().commandCancellation);
    EXPECT_FALSE(model().operation().busy);
    EXPECT_FALSE(model().operation().error);
    EXPECT_FALSE(model().operation().notice);
    EXPECT_EQ(model().library().running, (std::set<std::string>{startStopA}));
    EXPECT_TRUE(model().library().anyEnvironmentRunning);
    ASSERT_EQ(services->clientPIDs.size(), 1u);
    EXPECT_EQ(model().processCount(), 1u);

    ::kill(services->clientPIDs[0], SIGTERM);
    // The fake's running set does not follow the real process, so it is emptied by hand to match
    // the kill above.
    services->runningIDs.clear();
    // The reaper thread notes the end on its own time: a generous bound instead of a hang.
    for (int i = 0; i < 1000 && model().processCount() > 0; ++i) {
        // Each turn reads the library again and runs the queued work before counting. With 1000
        // turns of 10 ms the loop waits at least ten seconds before giving up, and then the check
        // below fails.
        model().refresh();
        drain();
        if (model().processCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(model().processCount(), 0u);
    EXPECT_TRUE(model().library().running.empty());
}

// Each row arranges new services, launches A and compares the final error and notice. The notices
// on the way are recorded too, since a later one replaces "Launch cancelled." before the final
// check.
TEST_F(LauncherStartStopTest, LaunchFailuresAndCancellation) {
    struct Case {
        const char* name;
        std::function<void(LauncherStartStopTest&)> arrange;
        std::optional<std::string> error;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases{
        {"the workspace is locked",
         [](LauncherStartStopTest& t) {
             // The fake fails openLauncher with this text, and the row expects it unchanged as the
             // operation's error.
             t.services->failures["openLauncher"] =
                 "Halvorn is completing another operation. Wait for it to finish or stop it first.";
         },
         std::string("Halvorn is completing another operation. Wait for it to finish or stop it first."), std::nullopt},
        {"stopped while starting",
         [](LauncherStartStopTest& t) {
             // The stop comes from inside openLauncher, so it meets a start that is under way,
             // neither before it nor after it.
             t.services->during = [&t](const std::string& call) {
                 if (call == "openLauncher") t.model().stop(t.a);
             };
         },
         std::nullopt, std::string("Stop requested for Launcher A.")},
        {"another launcher stopped while starting",
         [](LauncherStartStopTest& t) {
             // Stopping B leaves A's start uncancelled, yet the last notice is still the one of
             // the stop.
             t.services->during = [&t](const std::string& call) {
                 if (call == "openLauncher") t.model().stop(t.b);
             };
         },
         std::nullopt, std::string("Stop requested for Launcher B.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New services drop the previous row's failures and hook. The model is reset with them, so
        // arrange() and launch() both work on the new pair.
        services = std::make_shared<FakeLauncherServices>();
        model_.reset();
        c.arrange(*this);
        std::vector<std::optional<std::string>> notices;
        // The signal may come for other fields as well, so a notice is recorded only when it
        // differs from the last one.
        QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
            if (notices.empty() || notices.back() != model().operation().notice) notices.push_back(model().operation().notice);
        });
        model().launch(a);
        drain();
        EXPECT_EQ(model().operation().error, c.error);
        EXPECT_EQ(model().operation().notice, c.notice);
        EXPECT_FALSE(model().commandCancellation);
        EXPECT_FALSE(model().operation().busy);
        EXPECT_TRUE(model().operation().stoppingIDs.empty());
        // Only a stop of the starting launcher cancels it, and the runner says so first.
        const bool cancelled = std::find(notices.begin(), notices.end(), std::optional<std::string>("Launch cancelled.")) !=
                               notices.end();
        // The expectation hangs on the row's name, so renaming that row means changing this text
        // too.
        EXPECT_EQ(cancelled, std::string(c.name) == "stopped while starting");
    }
}

// What a stop cancels: the work of its own launcher only, and a pending game start of it.
TEST_F(LauncherStartStopTest, StopCancelsOnlyItsOwnLaunchersWork) {
    struct Case {
        const char* name;
        const char* stopped;
        bool ownCancelled;
    };
    // All the work below belongs to A in both rows; only the launcher being stopped differs.
    const std::vector<Case> cases{{"same launcher", startStopA, true}, {"another launcher", startStopB, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        auto install = std::make_shared<LauncherInstallCancellation>();
        auto command = std::make_shared<LauncherInstallCancellation>();
        model().installationCancellation = LauncherModel::Token{startStopA, install};
        model().commandCancellation = LauncherModel::Token{startStopA, command};
        const auto pending = unconfirmedStartOf(startStopA);
        // The error shown is the pending start's own warning. A stop of A takes both away, while a
        // stop of B leaves both.
        model().setError(pending.warning->what());
        model().pendingGameStart = pending;
        // Starting from B makes the first row prove that the stop takes over the status: it has to
        // change to A there, while in the second row it is B already.
        model().editOperation([](LauncherOperation& o) { o.statusOwnerID = startStopB; });

        // Making one side a std::string compares the text of the ids; two plain char pointers
        // would compare addresses.
        model().stop(c.stopped == std::string(startStopA) ? a : b);
        // At once, before the background stop returns.
        EXPECT_EQ(install->isCancelled(), c.ownCancelled);
        EXPECT_EQ(command->isCancelled(), c.ownCancelled);
        EXPECT_EQ(pending.token->isCancelled(), c.ownCancelled);
        EXPECT_EQ(model().pendingGameStart.has_value(), !c.ownCancelled);
        EXPECT_EQ(model().operation().error.has_value(), !c.ownCancelled);
        // The pairs stay for their operations' own completions.
        EXPECT_TRUE(model().installationCancellation);
        EXPECT_TRUE(model().commandCancellation);
        EXPECT_EQ(model().operation().stoppingIDs, (std::set<std::string>{c.stopped}));
        EXPECT_EQ(model().operation().statusOwnerID, std::optional<std::string>(c.stopped));
        // A stop is tracked through stoppingIDs and does not make the operation busy.
        EXPECT_FALSE(model().operation().busy);
        drain();
        EXPECT_TRUE(model().operation().stoppingIDs.empty());
        // The services are shared by both rows, but each row counts its own id, so the count is 1
        // each time.
        EXPECT_EQ(services->count(std::string("stop:") + c.stopped), 1);
    }
}

// A second stop of the same launcher while the first is pending does nothing; the first still
// ends and lets go of the launcher.
TEST_F(LauncherStartStopTest, SecondStopWhileTheFirstIsPendingDoesNothing) {
    // No drain() between the two calls, so the second finds A still in stoppingIDs.
    model().stop(a);
    model().stop(a);
    drain();
    EXPECT_EQ(services->count(std::string("stop:") + startStopA), 1);
    EXPECT_TRUE(model().operation().stoppingIDs.empty());
}

// While a stop is pending nothing new starts, for any launcher; once it has returned, a start works.
TEST_F(LauncherStartStopTest, PendingStopHoldsEveryStart) {
    model().stop(a);
    // Three ways to start work, all asked before the stop has returned. The counts after drain()
    // show that they were refused and not merely put off.
    model().launch(b);
    model().startInstallation(b, std::nullopt);
    model().retryLibrary();
    EXPECT_FALSE(model().operation().busy);
    EXPECT_FALSE(model().commandCancellation);
    EXPECT_FALSE(model().installationCancellation);
    drain();
    EXPECT_EQ(services->count(std::string("openLauncher:") + startStopB), 0);
    EXPECT_EQ(services->count("importPreviousLibrary"), 0);
    model().launch(b);
    drain();
    EXPECT_EQ(services->count(std::string("openLauncher:") + startStopB), 1);
}

// A stop reads the environments again before it lets go of the launcher, so no screen sees it
// neither stopping nor up to date; a failed one lets go at once, without a read.
TEST_F(LauncherStartStopTest, StopOutcomes) {
    struct Case {
        const char* name;
        // Both the text the fake's stop fails with and the error expected afterwards; without it
        // the stop succeeds.
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases{
        {"stopped", std::nullopt},
        {"record of another id", std::string("The launcher identity does not match.")},
        {"in use without an engine record",
         std::string("Stop this environment first. A launcher, installer or game is still running.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        services->scan.entries = {a};
        services->runningIDs = {startStopA};
        if (c.failure) services->failures["stop"] = *c.failure;
        // The stop empties the fake's set, but the model goes on showing A as running until it
        // reads again. The pairs recorded below watch that gap.
        services->during = [this](const std::string& call) {
            if (call == "stop") services->runningIDs.clear();
        };
        model_.reset();
        model().refresh();
        drain();
        ASSERT_EQ(model().library().running, (std::set<std::string>{startStopA}));
        // The count before the stop; a failed stop has to leave it unchanged.
        const int reads = services->count("scanEntries");
        // A good sequence is ({A}, {A}), then ({A}, {}), then ({}, {}). A pair ({}, {A}) would
        // mean that A was let go before the new read arrived.
        std::vector<std::pair<std::set<std::string>, std::set<std::string>>> seen;  // (stopping, running)
        QObject::connect(&model(), &LauncherModel::changed, [&] {
            std::pair now{model().operation().stoppingIDs, model().library().running};
            if (seen.empty() || seen.back() != now) seen.push_back(now);
        });
        model().stop(a);
        drain();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().first, (std::set<std::string>{startStopA}));
        EXPECT_TRUE(seen.back().first.empty());
        EXPECT_EQ(model().operation().error, c.failure);
        if (c.failure) {
            EXPECT_FALSE(model().operation().notice);
            EXPECT_EQ(services->count("scanEntries"), reads);
            // A failed stop can be asked again.
            services->failures.clear();
            // The second counted stop shows that the failed one no longer holds A, since a stop
            // still pending would have swallowed it.
            model().stop(a);
            drain();
            EXPECT_EQ(services->count(std::string("stop:") + startStopA), 2);
        } else {
            EXPECT_EQ(model().operation().notice, std::optional<std::string>("Stop requested for Launcher A."));
            // Never idle with the stale "running" still shown.
            for (const auto& [stopping, running] : seen) {
                // Pairs with a stop still pending are passed over, as A may rightly be listed as
                // running there.
                if (stopping.empty()) {
                    EXPECT_TRUE(running.empty());
                }
            }
        }
    }
}

}  // namespace
}  // namespace kw::app::test

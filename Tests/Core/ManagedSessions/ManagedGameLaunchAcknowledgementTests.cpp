// The launch acknowledgement against a real workspace on disk, with the workspace operations,
// the observation and the clock injected: nothing waits for real.

#include "ManagedSessions/ManagedGameLaunchAcknowledgement.hpp"

#include "Core/Launchers/LauncherTesting.hpp"
#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace A = ManagedGameLaunchAcknowledgement;
using A::PIDs;

// Stands in for the workspace operations. It counts requests and restarts and answers scans from a
// script. Both launch calls return no process, so a start can be confirmed only through the
// injected observation.
struct FakeOperations : ManagedGameWorkspaceOperations {
    std::deque<LauncherGameDiscoverySnapshot> snapshots; // the last one repeats
    int requests = 0, restarts = 0, scans = 0;

    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace&, const LauncherEntry&) override {
        ++scans;
        // The answer is copied before the pop, since popping destroys the front element. With
        // snapshots A and B the first scan returns A and all later ones B. The queue must hold at
        // least one snapshot.
        auto answer = snapshots.front();
        if (snapshots.size() > 1) snapshots.pop_front();
        return answer;
    }
    std::optional<RunningProcess> launchGame(const LauncherWorkspace&, const std::string&, const std::string&,
                                             const CancellationCheck&, const LauncherProgress&) override {
        ++requests;
        return std::nullopt;
    }
    std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace&, const std::string&, const std::string&,
                                                       const CancellationCheck&, const LauncherProgress&) override {
        ++restarts;
        return std::nullopt;
    }
};

// One launch with everything it depends on. The members initialise in the order of declaration,
// which matters: the workspace needs the directory and the entry needs the workspace. The services
// capture this object by pointer, so it must outlive them and stay where it is.
struct Environment {
    test::TempDir dir{"acknowledgement"};
    LauncherWorkspace workspace = test::workspaceAt(dir.path());
    LauncherEntry entry = workspace.add(LauncherKind::epic, "Epic Games");
    LauncherGame game{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "Stand In", "Games/Game.exe", false};
    FakeOperations operations;
    // An absent value means the observation could not decide; an empty set means it looked and
    // found no process. The list must be filled before a launch that observes, because at() throws
    // on an empty one.
    std::vector<std::optional<PIDs>> observations; // answered in turn; the last repeats
    std::size_t observed = 0;
    bool active = false;
    double clock = 1000;
    std::vector<std::string> lines;
    std::function<bool()> cancelled = [] { return false; };

    Environment() { operations.snapshots = {LauncherGameDiscoverySnapshot({game}, {})}; }

    A::Services services() {
        return {.observe =
                    [this](const A::Target&) {
                        const auto answer = observations.at(std::min(observed, observations.size() - 1));
                        // Counts calls even after the last answer starts to repeat, so a test can
                        // also prove that nobody looked.
                        ++observed;
                        return answer;
                    },
                .isBottleActive = [this](const Bottle&) { return active; },
                .uptime = [this] { return clock; },
                .sleep = [this](double seconds) { clock += seconds; }};
    }

    // Runs the launch synchronously. Sleeping merely advances the fake clock, so a window of 120
    // seconds passes at once.
    A::Result launch(bool restarting = false) {
        return A::launch(game.id, entry.id, workspace, operations, restarting, cancelled,
                         [this](const std::string& line) { lines.push_back(line); }, services());
    }
};

TEST(ManagedGameLaunchAcknowledgementTests, AGameAlreadyRunningIsNotRequestedAgain) {
    Environment env;
    env.observations = {PIDs{42}};
    const auto result = env.launch();
    EXPECT_TRUE(result.wasAlreadyRunning);
    EXPECT_EQ(env.operations.requests, 0);
}

TEST(ManagedGameLaunchAcknowledgementTests, TheFirstProcessSeenConfirmsAPlainStart) {
    Environment env;
    // Neither an undecided answer nor an empty set ends the wait; process 77 in the fourth answer
    // does. Two sleeps of 0.5 seconds take the clock from 1000 to 1001.
    env.observations = {std::nullopt, std::nullopt, PIDs{}, PIDs{77}};
    const auto result = env.launch();
    EXPECT_FALSE(result.wasAlreadyRunning);
    EXPECT_EQ(env.operations.requests, 1);
    EXPECT_EQ(env.lines, std::vector<std::string>{"Waiting for Stand In to start\u2026"});
    EXPECT_DOUBLE_EQ(env.clock, 1001) << "two polls of half a second";
}

// An active bottle gets 30 seconds. An inactive one gets 120, and so does a restart, even if the
// bottle is active when it begins.
TEST(ManagedGameLaunchAcknowledgementTests, WindowsDependOnTheLauncherAndTheRestart) {
    struct Case {
        bool active, restarting;
        double window;
    };
    for (const Case c : {Case{true, false, 30}, Case{false, false, 120}, Case{true, true, 120}}) {
        // A new environment for each case, because the clock and the observation index carry on
        // from one launch to the next.
        Environment env;
        env.active = c.active;
        env.observations = {PIDs{}};
        try {
            env.launch(c.restarting);
            ADD_FAILURE() << "confirmed without a process";
        } catch (const A::UnconfirmedStart& error) {
            EXPECT_EQ(error.description(), "Halvorn couldn't confirm that Stand In started. Open Epic Games to check "
                                           "for sign-in, updates or an error, then try Play again.");
            EXPECT_EQ(error.launcherID(), env.entry.id);
            EXPECT_EQ(error.gameID(), env.game.id);
        }
        // The exact end time shows that the wait neither stops early nor runs past its window, for
        // example 1000 + 30 = 1030.
        EXPECT_DOUBLE_EQ(env.clock, 1000 + c.window) << c.active << c.restarting;
    }
}

TEST(ManagedGameLaunchAcknowledgementTests, ARestartIgnoresTheOldProcessNowAndLater) {
    Environment env;
    // Process 5 is there before the restart and stays, so it says nothing about a new start and
    // the launch ends unconfirmed.
    env.observations = {PIDs{5}};
    // The error is copied out of the handler because it is used afterwards: it carries the
    // excluded ids and can be asked later whether the game has started after all.
    std::optional<A::UnconfirmedStart> kept;
    try {
        env.launch(true);
    } catch (const A::UnconfirmedStart& error) {
        kept = error;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(env.operations.restarts, 1);
    EXPECT_EQ(kept->excludedPIDs, PIDs{5});
    const auto observe = [](PIDs seen) { return [seen](const A::Target&) { return std::optional(seen); }; };
    EXPECT_FALSE(kept->hasStarted(env.workspace, env.operations, {}, observe({5})));
    // Process 6 was not among the excluded ids, so it counts even though 5 is still running.
    EXPECT_TRUE(kept->hasStarted(env.workspace, env.operations, {}, observe({5, 6})));
    // A cancelled late check answers false and does not throw, unlike a cancelled launch.
    EXPECT_FALSE(kept->hasStarted(env.workspace, env.operations, [] { return true; }, observe({5, 6})));
    env.operations.snapshots = {LauncherGameDiscoverySnapshot({}, {})};
    EXPECT_FALSE(kept->hasStarted(env.workspace, env.operations, {}, observe({5, 6}))) << "the game was removed";
}

TEST(ManagedGameLaunchAcknowledgementTests, AGameThatOpensInItsLauncherIsNotObserved) {
    Environment env;
    env.game.opensInLauncher = true;
    // The constructor has already copied the game into the snapshot, so the changed flag needs a
    // new snapshot to take effect.
    env.operations.snapshots = {LauncherGameDiscoverySnapshot({env.game}, {})};
    env.observations = {PIDs{}};
    env.launch();
    // The request itself completes this launch: no observation is made and no waiting line is
    // printed.
    EXPECT_EQ(env.operations.requests, 1);
    EXPECT_EQ(env.observed, 0u);
    EXPECT_TRUE(env.lines.empty());
}

TEST(ManagedGameLaunchAcknowledgementTests, CancellationAtTheEndOfTheWindowIsACancellation) {
    Environment env;
    env.active = true;
    env.observations = {PIDs{}};
    // Cancellation becomes true at 1030, the very moment the 30-second window closes. Cancellation
    // has to win over the unconfirmed start.
    env.cancelled = [&env] { return env.clock >= 1030; };
    EXPECT_THROW(env.launch(), CancellationError);
}

TEST(ManagedGameLaunchAcknowledgementTests, RefusalsAndAGameChangedDuringTheRequest) {
    const auto refusal = [](Environment& env) { return test::refusal([&] { env.launch(); }); };
    {
        // No observations are set, so the refusal must come before the first look at processes.
        Environment env;
        env.operations.snapshots = {LauncherGameDiscoverySnapshot({}, {})};
        EXPECT_EQ(refusal(env), "This game is no longer installed in the selected launcher.");
        // When the scan finds no game but reports a problem, that problem replaces the general
        // message, which would wrongly say the game was removed.
        env.operations.snapshots = {LauncherGameDiscoverySnapshot({}, {"Epic's manifests could not be read."})};
        EXPECT_EQ(refusal(env), "Epic's manifests could not be read.");
    }
    {
        Environment env;
        env.game.executable = "Games/Game.bat";
        env.operations.snapshots = {LauncherGameDiscoverySnapshot({env.game}, {})};
        // Only the fact of a refusal is pinned here, not its wording.
        EXPECT_NE(refusal(env), "");
    }
    {
        Environment env;
        auto moved = env.game;
        moved.executable = "Other/Game.exe";
        // The first scan shows the original game and later scans show the same id with another
        // executable, so the change is noticed only after the request has gone out.
        env.operations.snapshots = {LauncherGameDiscoverySnapshot({env.game}, {}), LauncherGameDiscoverySnapshot({moved}, {})};
        env.observations = {PIDs{}};
        EXPECT_EQ(refusal(env), "The game changed while its start request was being sent. Refresh the library before "
                                "trying again.");
        EXPECT_EQ(env.operations.requests, 1) << "the request was sent and is left running";
    }
}

} // namespace
} // namespace kw

// The loading-story player on a fake uptime and a manual timeline: which story and second it
// shows, its pauses, its ticks (never while paused, hidden or with reduced motion, never more than
// 60 in a second), and the story vocabulary.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "Onboarding/LoadingStoryPlayer.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include <memory>

namespace kw::app {
namespace {

// Checks the story clock first on plain numbers, then the player widget that reads such a clock,
// so a wrong frame can be traced to the arithmetic or to the widget. Uptime is passed in as
// seconds in both halves, and in the widget tests it moves when the fixture's manual executor is
// advanced. That one executor drives both the story time and the ticks, so they cannot drift
// apart. The worked numbers rest on five stories and an epoch of 12345.6: a sixth story would move
// the start from 12345 mod 5 = 0 to 12345 mod 6 = 3.
constexpr auto all = LoadingStories::allCases;

TEST(LoadingStoryTests, NamesAndRawValues) {
    // The rows stand in the order of allCases, because the loop compares row i with all[i]; a
    // story moved there must move here too.
    const std::vector<std::tuple<LoadingStory, const char*, const char*, const char*>> names = {
        {LoadingStory::sentinelDuel, "sentinelDuel", "Sentinel Duel", "Soldier versus defensive drone"},
        {LoadingStory::portalRun, "portalRun", "Portal Run", "A high-speed portal slingshot"},
        {LoadingStory::emberForge, "emberForge", "Ember Forge", "One weighted strike and a heat relay"},
        {LoadingStory::orbitalRelay, "orbitalRelay", "Orbital Relay", "Two modules orbit and dock"},
        {LoadingStory::bossParry, "bossParry", "Boss Parry", "A precise guard redirects a heavy blow"},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [story, raw, title, caption] = names[i];
        EXPECT_EQ(all[i], story);
        EXPECT_EQ(LoadingStories::rawValue(story), raw);
        EXPECT_EQ(LoadingStories::title(story), title);
        EXPECT_EQ(LoadingStories::caption(story), caption);
        EXPECT_EQ(LoadingStories::fromRawValue(raw), story);
    }
    // A raw value matches as a whole or not at all: the empty text, a capital first letter, a
    // trailing space and a mere beginning of a name each give nullopt.
    for (const char* other : {"", "SentinelDuel", "sentinelDuel ", "portal"}) {
        EXPECT_EQ(LoadingStories::fromRawValue(other), std::nullopt) << other;
    }
}

TEST(StoryClockTests, SlotsOfSevenSecondsFromAStartThatFollowsTheUptime) {
    using F = StoryFrameChoice;
    // An empty list plays the sentinel duel alone.
    const StoryClock lone({}, 12345.6);
    EXPECT_EQ(lone.startingIndex(), 0);
    for (double t : {0.0, 7.0, 100.5}) EXPECT_EQ(lone.frame(12345.6 + t).story, LoadingStory::sentinelDuel);

    const StoryClock five({all.begin(), all.end()}, 12345.6);
    EXPECT_EQ(five.startingIndex(), 0); // 12 345 mod 5
    EXPECT_EQ(five.frame(12345.6 + 7.0), (F{LoadingStory::portalRun, 0}));
    // 36 s is five full slots of 7 s plus 1 s, and slot 5 of five stories wraps round to the
    // first.
    const F at36 = five.frame(12345.6 + 36);
    EXPECT_EQ(at36.story, LoadingStory::sentinelDuel);
    EXPECT_NEAR(at36.seconds, 1, 1e-9);

    const std::vector<LoadingStory> three{LoadingStory::emberForge, LoadingStory::bossParry, LoadingStory::portalRun};
    const StoryClock rotating(three, 100.2);
    // The whole seconds of the epoch pick the start: 100 mod 3 = 1, the second story of the list.
    EXPECT_EQ(rotating.startingIndex(), 1);
    const std::vector<LoadingStory> shown{LoadingStory::bossParry, LoadingStory::portalRun, LoadingStory::emberForge,
                                          LoadingStory::bossParry};
    // Each probe lies 3 s into its slot, at 3, 10, 17 and 24 s, clear of the borders. The fourth
    // slot is (1 + 3) mod 3 = 1, the starting story again.
    for (size_t slot = 0; slot < shown.size(); ++slot) {
        EXPECT_EQ(rotating.frame(100.2 + 7.0 * static_cast<double>(slot) + 3).story, shown[slot]) << slot;
    }
    // Before the epoch (a clock that went back): the starting story at 0 s.
    EXPECT_EQ(rotating.frame(50), (F{LoadingStory::bossParry, 0}));
    // Seconds always stay below 7.
    for (double t = 0; t < 60; t += 0.37) EXPECT_LT(five.frame(12345.6 + t).seconds, 7.0);
}

TEST(StoryClockTests, TimeOutsideTheActiveSceneIsNotCounted) {
    const double epoch = 12345.6;
    StoryClock clock({all.begin(), all.end()}, epoch);
    // 10 s is one full slot and 3 s, hence the second story at second 3.
    const StoryFrameChoice before = clock.frame(epoch + 10);
    EXPECT_EQ(before.story, LoadingStory::portalRun);
    EXPECT_NEAR(before.seconds, 3, 1e-9);
    clock.syncClock(ScenePhase::inactive, epoch + 10);
    // While paused, every later uptime shows the same frame; an earlier one counts no pause.
    for (double later : {10.0, 11.0, 25.0, 40.0}) EXPECT_EQ(clock.frame(epoch + later), clock.frame(epoch + 10)) << later;
    // 9 s lies before the pause that began at 10 s, so nothing is taken off: 9 - 7 = 2 s into the
    // second story.
    EXPECT_NEAR(clock.frame(epoch + 9).seconds, 2, 1e-9);
    // A second change to a phase that is not active leaves the pause's start alone.
    clock.syncClock(ScenePhase::background, epoch + 20);
    EXPECT_EQ(clock.pausedAtUptime, epoch + 10);
    clock.syncClock(ScenePhase::active, epoch + 40);
    EXPECT_EQ(clock.pausedAtUptime, std::nullopt);
    // The pause is measured from the first change at 10 s to the return at 40 s. Counting from the
    // change to background at 20 s would give 20 and make the story jump ahead by 10 s.
    EXPECT_NEAR(clock.accumulatedPause, 30, 1e-9);
    const StoryFrameChoice after = clock.frame(epoch + 40);
    EXPECT_EQ(after.story, LoadingStory::portalRun);
    EXPECT_NEAR(after.seconds, 3, 1e-9);
    // Coming back to active without a pause changes nothing.
    clock.syncClock(ScenePhase::active, epoch + 50);
    EXPECT_NEAR(clock.accumulatedPause, 30, 1e-9);
    // A second pause adds its own length.
    clock.syncClock(ScenePhase::background, epoch + 50);
    clock.syncClock(ScenePhase::active, epoch + 55.5);
    EXPECT_NEAR(clock.accumulatedPause, 35.5, 1e-9);
    // Two pauses, 30 s and 5.5 s, leave 24.5 s of story time, which is 3.5 s into a slot.
    EXPECT_NEAR(clock.frame(epoch + 60).seconds, std::fmod(60 - 35.5, 7.0), 1e-9);
}

// A player on a fake uptime: the manual executor's clock, 12 345.6 s after boot at its start.
struct PlayerFixture : ::testing::Test {
    PlayerFixture() : window(std::make_unique<QWidget>()) {}
    // Members are built in the order they are declared, so the application exists before the
    // window, as Qt demands of widgets. Keep this one first.
    QApplication& app = test::application();
    test::AnimationsOn animated;
    ManualExecutor timeline;
    double uptime() const { return 12345.6 + std::chrono::duration<double>(timeline.now().time_since_epoch()).count(); }
    // The clock keeps pointers to this fixture and its timeline, so a player must not outlive
    // them.
    LoadingStoryPlayer::Clock clock() {
        return {[this] { return uptime(); }, &timeline};
    }
    // Declared last and so destroyed first: the window deletes the players it parents while the
    // timeline they use still exists.
    std::unique_ptr<QWidget> window;
    LoadingStoryPlayer* make(std::vector<LoadingStory> stories = {all.begin(), all.end()}, double width = 190) {
        // The player is created before the window is shown, so it appears together with its
        // parent; a child added to a visible window stays hidden until it is shown itself.
        auto* player = new LoadingStoryPlayer(width, std::move(stories), clock(), window.get());
        window->show();
        QApplication::processEvents(); // the offscreen application becomes active
        // Set by hand, so that the tests do not depend on whether the platform activates the
        // window.
        player->setScenePhase(ScenePhase::active);
        return player;
    }
    int ticksOver(LoadingStoryPlayer* player, int milliseconds) {
        const int before = player->tickCount();
        timeline.advance(std::chrono::milliseconds(milliseconds));
        return player->tickCount() - before;
    }
};

TEST_F(PlayerFixture, ItsSizeIsFixedByItsWidth) {
    auto* player = make({}, 190);
    // Both sizes fit a height of 0.52 times the width: 98.8, taken as 99, and 312.
    EXPECT_EQ(player->size(), QSize(190, 99));
    EXPECT_EQ(player->focusPolicy(), Qt::NoFocus);
    auto* lab = new LoadingStoryPlayer(600, {}, clock(), window.get());
    EXPECT_EQ(lab->size(), QSize(600, 312));
}

TEST_F(PlayerFixture, TicksAtMostSixtyTimesASecondAndOnlyWhileActiveAndShown) {
    auto* player = make();
    for (int second = 0; second < 3; ++second) {
        const int ticks = ticksOver(player, 1000);
        // The two bounds leave room for a whole-millisecond interval: 17 ms gives 58 or 59 ticks a
        // second, while 16 ms would give 62 or more and break the upper one.
        EXPECT_LE(ticks, 60);
        EXPECT_GE(ticks, 55);
    }
    const StoryFrameChoice running = player->currentFrame();
    EXPECT_EQ(running.story, LoadingStory::sentinelDuel); // 12 345 mod 5 = 0
    EXPECT_NEAR(running.seconds, 3, 1e-9);

    struct Case {
        const char* name;
        std::function<void()> stop;
        std::function<void()> resume;
        // Tells whether story time stands still as well. A scene that is not active stops both
        // clock and ticks; hiding and reduced motion are expected to stop the ticks, and the clock
        // is not checked for them.
        bool clockPauses;
    };
    // The cases share one player, so each resume has to restore what its stop changed. The reduced
    // motion pair repaints at once, since the ticking is checked without running the event loop in
    // between.
    const std::vector<Case> cases = {
        {"inactive", [&] { player->setScenePhase(ScenePhase::inactive); }, [&] { player->setScenePhase(ScenePhase::active); }, true},
        {"background", [&] { player->setScenePhase(ScenePhase::background); }, [&] { player->setScenePhase(ScenePhase::active); }, true},
        {"hidden", [&] { player->hide(); }, [&] { player->show(); }, false},
        {"reduced motion", [&] { DesignEnvironment::setReduceMotion(player, true); player->repaint(); },
         [&] { DesignEnvironment::setReduceMotion(player, false); player->repaint(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoryFrameChoice before = player->clock().frame(uptime());
        c.stop();
        EXPECT_FALSE(player->isTicking());
        EXPECT_EQ(ticksOver(player, 5000), 0);
        if (c.clockPauses) {
            EXPECT_EQ(player->clock().frame(uptime()), before);
        }
        c.resume();
        EXPECT_TRUE(player->isTicking());
        EXPECT_GE(ticksOver(player, 1000), 55);
    }
}

TEST_F(PlayerFixture, ReducedMotionShowsTheStartingStoryStillAtItsStart) {
    // Set on the window before the player exists, so the player has to take the setting from its
    // parent.
    DesignEnvironment::setReduceMotion(window.get(), true);
    const std::vector<LoadingStory> three{LoadingStory::emberForge, LoadingStory::bossParry, LoadingStory::portalRun};
    auto* player = make(three);
    const StoryFrameChoice still{three[static_cast<size_t>(player->clock().startingIndex())], 0};
    for (ScenePhase phase : {ScenePhase::active, ScenePhase::inactive, ScenePhase::background, ScenePhase::active}) {
        player->setScenePhase(phase);
        // 9 s is longer than a slot, so a clock that still ran would show another story, not just
        // another second.
        EXPECT_EQ(ticksOver(player, 9000), 0);
        EXPECT_EQ(player->currentFrame(), still);
    }
}

TEST_F(PlayerFixture, BroughtOnScreenInTheBackgroundItWaitsForTheSceneToBecomeActive) {
    // Built without make(), which would show the window and set the active phase, the very steps
    // under test here.
    auto* player = new LoadingStoryPlayer(190, {all.begin(), all.end()}, clock(), window.get());
    EXPECT_EQ(player->scenePhase(), ScenePhase::background); // its window is not shown yet
    timeline.advance(std::chrono::seconds(20));                // made, not yet on screen: this counts
    window->showMinimized();
    // The pause starts when the window comes up, 20 s after the epoch, and not when the player was
    // made.
    EXPECT_EQ(player->clock().pausedAtUptime, uptime());
    EXPECT_FALSE(player->isTicking());
    timeline.advance(std::chrono::seconds(5));
    player->setScenePhase(ScenePhase::active);
    timeline.advance(std::chrono::milliseconds(1500));
    // Of the 26.5 s since the epoch, the 5 s spent minimized are taken off; the 20 s before
    // showing and the 1.5 s after activation count.
    EXPECT_NEAR(player->clock().accumulatedPause, 5, 1e-9);
    EXPECT_EQ(player->currentFrame().story, LoadingStory::orbitalRelay); // 21.5 s: the fourth slot
    EXPECT_NEAR(player->currentFrame().seconds, 0.5, 1e-6);
}

TEST_F(PlayerFixture, HiddenFromAssistiveTechnology) {
    auto* player = make();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(player);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->state().invisible);
    // No children either, so nothing the player paints is offered as an element of its own.
    EXPECT_EQ(face->childCount(), 0);
}

}  // namespace
}  // namespace kw::app

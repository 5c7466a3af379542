// The start-up splash: its look at chosen moments (a pure function of the seconds since it came on
// screen), its still form with reduced motion, its timeline on a fake uptime, and how assistive
// technology and the keyboard see it.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "Onboarding/LoadingStoryPlayer.hpp"
#include "Onboarding/StartupSplashView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>

#include <cmath>
#include <memory>

namespace kw::app {
namespace {

using namespace SplashCurves;

TEST(SplashCurvesTests, PlatformCurvesAndTheEntranceSpring) {
    for (double x : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
        EXPECT_NEAR(easeInOut(x) + easeInOut(1 - x), 1, 1e-9) << x; // symmetric
        EXPECT_GE(easeOut(x), x - 1e-12) << x;                       // ahead of linear
    }
    EXPECT_EQ(easeInOut(-1), 0);
    EXPECT_EQ(easeOut(2), 1);
    EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-9);
    // The linear curve is the identity.
    for (double x : {0.2, 0.7}) EXPECT_NEAR(cubicBezier(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, x), x, 1e-9);
    // From rest at 0, it overshoots by about 2 % and settles at 1.
    EXPECT_EQ(entranceSpring(0), 0);
    double highest = 0;
    for (double t = 0; t < 3; t += 0.001) highest = std::max(highest, entranceSpring(t));
    EXPECT_NEAR(highest, 1.02, 0.003);
    EXPECT_NEAR(entranceSpring(3), 1, 1e-4);
    EXPECT_NEAR(entranceSpring(0.001) / 0.001, 0, 0.5); // starts at rest
}

TEST(SplashLookTests, AtChosenMoments) {
    struct Case {
        double seconds;
        double breathing; // the breathing factor of the scale
        double ringProgress, ringOpacity, sheen, copyOpacity;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {0, 0.994, 0, 1, -1, 0},
        {0.08, 0.994, 0, 1, -1, 0},                                   // the ring starts
        {0.24, 0.994, easeInOut(0.16 / 0.82), 1, -1 + 2 * easeInOut(0.06 / 1.05), 0}, // the copy starts
        {0.59, 0.994, easeInOut(0.51 / 0.82), 1, -1 + 2 * easeInOut(0.41 / 1.05), 1}, // the copy is in
        {0.62, 0.994, nan, 1, nan, 1},                                // the breathing starts
        {0.90, nan, 1, 1 - easeOut(0.02 / 0.34), nan, 1},             // the ring is drawn
        {1.22, nan, 1, 0, nan, 1},                                    // and gone
        {1.23, nan, 1, 0, 1, 1},                                      // the sheen has crossed
        {1.87, 1.016, 1, 0, 1, 1},                                    // breathed in
        {3.12, 0.994, 1, 0, 1, 1},                                    // and out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const SplashLook look = SplashLook::at(c.seconds, false);
        const double entrance = entranceSpring(c.seconds);
        EXPECT_NEAR(look.opacity, std::min(1.0, entrance), 1e-12);
        if (!std::isnan(c.breathing)) {
            EXPECT_NEAR(look.scale, (0.92 + 0.08 * entrance) * c.breathing, 1e-9);
        }
        if (!std::isnan(c.ringProgress)) {
            EXPECT_NEAR(look.ringProgress, c.ringProgress, 1e-9);
        }
        EXPECT_NEAR(look.ringOpacity, c.ringOpacity, 1e-9);
        if (!std::isnan(c.sheen)) {
            EXPECT_NEAR(look.sheenPosition, c.sheen, 1e-9);
        }
        EXPECT_NEAR(look.copyOpacity, c.copyOpacity, 1e-9);
        EXPECT_NEAR(look.copyOffset, 5 * (1 - c.copyOpacity), 1e-9);
    }
    // The first frame: invisible at 0.92 × 0.994, copy 5 points low, no ring, sheen outside.
    EXPECT_EQ(SplashLook::at(0, false), (SplashLook{0.92 * 0.994, 0, 0, 1, -1, 0, 5}));
    // Reduced motion: the final look at once, whatever the time.
    for (double t : {0.0, 0.5, 3.0}) EXPECT_EQ(SplashLook::at(t, true), (SplashLook{1, 1, 0, 0, 1, 1, 0})) << t;
    // Seconds that make no sense read as the first frame.
    EXPECT_EQ(SplashLook::at(-3, false), SplashLook::at(0, false));
    EXPECT_EQ(SplashLook::at(nan, false), SplashLook::at(0, false));
}

struct SplashFixture : ::testing::Test {
    QApplication& app = test::application();
    test::AnimationsOn animated;
    ManualExecutor timeline;
    double uptime() const { return 500 + std::chrono::duration<double>(timeline.now().time_since_epoch()).count(); }
    StartupSplashView::Clock clock() {
        return {[this] { return uptime(); }, &timeline};
    }
    std::unique_ptr<StartupSplashView> make() {
        auto splash = std::make_unique<StartupSplashView>(clock(), nullptr);
        splash->resize(1040, 680);
        return splash;
    }
};

TEST_F(SplashFixture, PlaysFromTheMomentItComesOnScreen) {
    auto splash = make();
    timeline.advance(std::chrono::seconds(3)); // not on screen yet: nothing starts
    EXPECT_EQ(splash->seconds(), 0);
    EXPECT_EQ(splash->mark()->look(), SplashLook::at(0, false));
    splash->show();
    EXPECT_TRUE(splash->isTicking());
    timeline.advance(std::chrono::milliseconds(590));
    EXPECT_NEAR(splash->seconds(), 0.59, 1e-9);
    const SplashLook look = splash->mark()->look();
    // The last tick painted at most 17 ms ago.
    EXPECT_GE(look.copyOpacity, SplashLook::at(0.59 - 0.017, false).copyOpacity);
    for (int second = 0; second < 2; ++second) {
        const int before = splash->tickCount();
        timeline.advance(std::chrono::seconds(1));
        EXPECT_LE(splash->tickCount() - before, 60);
        EXPECT_GE(splash->tickCount() - before, 55);
    }
    // Hidden, or with reduced motion: no ticks.
    splash->hide();
    EXPECT_FALSE(splash->isTicking());
    int before = splash->tickCount();
    timeline.advance(std::chrono::seconds(2));
    EXPECT_EQ(splash->tickCount(), before);
    splash->show();
    DesignEnvironment::setReduceMotion(splash.get(), true);
    EXPECT_FALSE(splash->isTicking());
    before = splash->tickCount();
    timeline.advance(std::chrono::seconds(2));
    EXPECT_EQ(splash->tickCount(), before);
    EXPECT_EQ(splash->mark()->look(), SplashLook::at(0, true));
}

TEST_F(SplashFixture, ASecondSplashCarriesOnTheFirstOnesAnimation) {
    auto first = make();
    first->show();
    timeline.advance(std::chrono::milliseconds(400));
    auto second = make();
    second->continueFrom(*first);
    second->show();
    EXPECT_NEAR(second->seconds(), 0.4, 1e-9);
    EXPECT_EQ(second->mark()->look(), SplashLook::at(second->seconds(), false));
}

TEST_F(SplashFixture, OneAccessibleElementAndNoFocus) {
    auto splash = make();
    // Its name is answered before it first shows, and both ways once it has.
    QAccessibleInterface* unshown = QAccessible::queryAccessibleInterface(splash.get());
    ASSERT_NE(unshown, nullptr);
    EXPECT_EQ(unshown->text(QAccessible::Name), QStringLiteral("Halvorn Duro is starting"));
    splash->show();
    EXPECT_EQ(splash->accessibleName(), QStringLiteral("Halvorn Duro is starting"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(splash.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Halvorn Duro is starting"));
    EXPECT_EQ(face->childCount(), 0);
    EXPECT_EQ(face->child(0), nullptr);
    QAccessibleInterface* mark = QAccessible::queryAccessibleInterface(splash->mark());
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->state().invisible);
    // Nothing in it takes the keyboard.
    EXPECT_EQ(splash->focusPolicy(), Qt::NoFocus);
    for (QWidget* child : splash->findChildren<QWidget*>()) EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
    splash->setFocus();
    EXPECT_FALSE(splash->hasFocus());
}

// The splash is laid out from the copy's written-down line heights, without loading a font: they
// must be the fonts' own, or the copy would sit off its place or be cut.
TEST_F(SplashFixture, TheCopysRowsAreItsFontsLineHeights) {
    EXPECT_DOUBLE_EQ(QFontMetricsF(StartupSplashView::nameFont()).height(), StartupSplashView::nameLineHeight);
    EXPECT_DOUBLE_EQ(QFontMetricsF(StartupSplashView::taglineFont()).height(), StartupSplashView::taglineLineHeight);
}

TEST_F(SplashFixture, TheRingStartsOnTheTopEdgeAfterTheLeadingCorner) {
    auto splash = make();
    const QPainterPath outline = splash->mark()->ringOutline();
    const QRectF frame = outline.boundingRect();
    EXPECT_NEAR(frame.width(), StartupSplashView::markSize + 16, 1e-9);
    const QPainterPath::Element start = outline.elementAt(0);
    EXPECT_NEAR(start.y, frame.top(), 1e-9);
    EXPECT_GT(start.x, frame.left() + 0.31 * StartupSplashView::markSize);
    // Clockwise on screen: along the top edge to the right first.
    EXPECT_GT(outline.elementAt(1).x, start.x);
    EXPECT_NEAR(outline.elementAt(1).y, frame.top(), 1e-9);
}

}  // namespace
}  // namespace kw::app

namespace kw::app {
namespace {

// Screenshots and tests turn the design system's animations off: then the splash and the player
// stand still at their final look and schedule nothing.
TEST(StillWithoutAnimationsTests, SplashAndPlayerStandStill) {
    test::application();
    ASSERT_FALSE(DesignEnvironment::animationsEnabled());
    ManualExecutor timeline;
    const auto uptime = [&timeline] { return 40 + std::chrono::duration<double>(timeline.now().time_since_epoch()).count(); };
    StartupSplashView splash(StartupSplashView::Clock{uptime, &timeline}, nullptr);
    splash.show();
    timeline.advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(splash.isTicking());
    EXPECT_EQ(splash.mark()->look(), SplashLook::at(0, true));
    LoadingStoryPlayer player(190, {LoadingStory::emberForge}, LoadingStoryPlayer::Clock{uptime, &timeline}, nullptr);
    player.show();
    player.setScenePhase(ScenePhase::active);
    timeline.advance(std::chrono::seconds(3));
    EXPECT_FALSE(player.isTicking());
    EXPECT_EQ(player.currentFrame(), (StoryFrameChoice{LoadingStory::emberForge, 0}));
    EXPECT_EQ(timeline.pendingCount(), 0u);
}

}  // namespace
}  // namespace kw::app

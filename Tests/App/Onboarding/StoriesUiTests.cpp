// Each story's own choreography, read from the recording canvas: what appears with and without
// action, where the figures stand on wide and compact canvases, the draw orders, and the portal
// runner's path and heading around its phase changes.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kw::app {
namespace {

using namespace StoryEasing;
using test::centreOf;
using test::near;
using Kind = StoryPrimitive::Kind;

const StorySpace wide = StorySpace::make(600, 312);
const StorySpace compact = StorySpace::make(190, 98.8);

double designX(const StorySpace& space, double canvasX) { return (canvasX - space.origin.x()) / space.scale; }

size_t countOf(const std::vector<StoryPrimitive>& all, Kind kind) {
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& p) { return p.kind == kind; }));
}

// Sentinel duel

TEST(SentinelDuelTests, WithoutActionOnlyShadowsRigStreaksAndRingAppear) {
    struct Case {
        double seconds;
        size_t strokes; // streaks or the ring
    };
    for (const Case& c : std::vector<Case>{{1.0, 0}, {2.3, 2}, {3.9, 1}, {4.8, 0}}) {
        const auto frame = test::recordRenderer(SentinelDuelRenderer::draw, wide, c.seconds, test::noAction);
        EXPECT_EQ(countOf(frame, Kind::fill), 5u) << c.seconds; // two shadows, three capsules
        EXPECT_EQ(countOf(frame, Kind::stroke), c.strokes) << c.seconds;
        EXPECT_EQ(frame.size(), 5u + c.strokes) << c.seconds;
    }
}

TEST(SentinelDuelTests, GearComesInAfterTheActionWithTheHelmetLeadingTheArm) {
    // Before 0.68 s the action is 0: no gear on the whole frame.
    const auto early = test::recordFrame(LoadingStory::sentinelDuel, 0.6);
    EXPECT_EQ(std::count_if(early.begin(), early.end(), [](const auto& p) { return p.kind == Kind::stroke && p.layer == 0; }),
              1); // the stage's hairline alone
    // At 0.9 s the helmet's ramp stands at eoc(0.706), the arm's at eoc(0.393).
    const double action = StoryTiming::of(LoadingStory::sentinelDuel).envelope(0.9).action;
    RecordingStoryCanvas canvas;
    SentinelDuelRenderer::drawSentinelDetails(canvas, wide, {200, 150}, StoryTime{0.9}, action, 0);
    const auto& gear = canvas.primitives();
    ASSERT_EQ(gear.size(), 8u);
    const double helmet = gear[0].opacity;
    const double arm = gear[6].opacity;
    EXPECT_NEAR(helmet, action * easeOutCubic((0.9 - 0.42) / 0.68), 1e-12);
    EXPECT_NEAR(arm, action * easeOutCubic((0.9 - 0.68) / 0.56), 1e-12);
    EXPECT_GT(helmet / action, 0.97);
    EXPECT_NEAR(arm / action, 0.78, 0.01);
    RecordingStoryCanvas none;
    SentinelDuelRenderer::drawSentinelDetails(none, wide, {200, 150}, StoryTime{2}, 0, 0);
    EXPECT_TRUE(none.primitives().empty());
}

TEST(SentinelDuelTests, SparksAtTheStrikePoint) {
    const double s = wide.scale;
    // At 2.17 s the soldier's spark sits on Q at an eighth of its strength.
    const auto frame = test::recordRenderer(SentinelDuelRenderer::draw, wide, 2.17, test::fullEnvelope);
    const QPointF drone = wide.point(234, 88) + QPointF(2 * s * StoryTime{2.17}.pulse(2.12, 2.72), 0);
    const QPointF q(drone.x() - 23 * s, drone.y() - 2 * s);
    std::vector<StoryPrimitive> cores;
    for (const auto& p : frame) {
        if (p.kind == Kind::fill && p.color == QColor(Qt::white)) cores.push_back(p);
    }
    ASSERT_FALSE(cores.empty());
    EXPECT_TRUE(near(centreOf(cores[0]), q, 1e-6));
    EXPECT_NEAR(cores[0].opacity, 0.125, 1e-12);
    // At 2.30 s the deflected spark has covered eoq(0.5) of its way.
    const auto later = test::recordRenderer(SentinelDuelRenderer::draw, wide, 2.30, test::fullEnvelope);
    const QPointF q2 = wide.point(234, 88) + QPointF(2 * s * StoryTime{2.30}.pulse(2.12, 2.72) - 23 * s, -2 * s);
    const double u = easeOutQuint(0.5);
    EXPECT_NEAR(u, 0.96875, 1e-12);
    const QPointF expected = StoryDrawing::quadraticPoint(q2, q2 + QPointF(15 * s, -16 * s), q2 + QPointF(24 * s, -45 * s), u);
    EXPECT_TRUE(std::any_of(later.begin(), later.end(), [&](const auto& p) {
        return p.kind == Kind::fill && p.color == QColor(Qt::white) && near(centreOf(p), expected, 1e-6);
    }));
}

TEST(SentinelDuelTests, ShieldArcOnlyOnceItsEndPassesItsStart) {
    const auto arcs = [](double seconds) {
        const auto frame = test::recordRenderer(SentinelDuelRenderer::draw, wide, seconds, test::fullEnvelope);
        return std::count_if(frame.begin(), frame.end(), [](const auto& p) {
            return p.kind == Kind::stroke && p.style.width == 3 * wide.scale && p.color == wide.colors.start;
        });
    };
    EXPECT_EQ(arcs(3.29), 0);
    EXPECT_EQ(arcs(3.30), 0);
    EXPECT_EQ(arcs(3.45), 1);
    EXPECT_EQ(arcs(4.6), 0);
}

// Where each story's figures stand, in design x, once fully formed and at rest.
TEST(StoryLayoutTests, FiguresStandAtTheirDesignPlacesOnWideAndCompactCanvases) {
    struct Case {
        const char* name;
        void (*draw)(StoryCanvas&, const StorySpace&, const StoryTime&, const StoryEnvelope&);
        double seconds;
        std::vector<double> wideX;    // the three capsules' centres, in drawing order
        std::vector<double> compactX;
    };
    const std::vector<Case> cases = {
        {"sentinel", SentinelDuelRenderer::draw, 1.0, {82, 234, 234}, {99.16, 217.72, 217.72}},
        {"forge raised", EmberForgeRenderer::draw, 1.0, {91, 222, 222}, {106.18, 208.36, 208.36}},
        {"forge strike", EmberForgeRenderer::draw, 2.0, {186, 222, 222}, {180.28, 208.36, 208.36}},
        {"portal", PortalRunRenderer::draw, 1.0, {220, 78, 220}, {206.8, 96.04, 206.8}},
        {"parry", BossParryRenderer::draw, 1.0, {92, 232, 232}, {106.96, 216.16, 216.16}},
    };
    for (const Case& c : cases) {
        for (const auto& [space, xs] :
             std::vector<std::pair<StorySpace, std::vector<double>>>{{wide, c.wideX}, {compact, c.compactX}}) {
            const auto figures = test::figureFills(test::recordRenderer(c.draw, space, c.seconds, test::noAction));
            ASSERT_EQ(figures.size(), 3u) << c.name;
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(designX(space, centreOf(figures[i]).x()), xs[i], 1e-6) << c.name << " #" << i << " " << space.width;
            }
        }
    }
}

// Ember forge

TEST(EmberForgeTests, TheHammerHoldsAtTheAnvilThenSwingsBackFromThere) {
    for (double t : {1.92, 1.98, 2.0399999}) {
        const CapsulePose hammer = EmberForgeRenderer::hammerTarget(wide, t);
        EXPECT_TRUE(near(hammer.center, wide.point(186, 88), 1e-9)) << t;
        EXPECT_NEAR(hammer.angle, storyRadians(68), 1e-12) << t;
    }
    EXPECT_TRUE(near(EmberForgeRenderer::hammerTarget(wide, 2.04).center, wide.point(186, 88), 1e-9));
    // The phases meet without jumps.
    for (double edge : {1.62, 2.04, 3.1}) {
        const CapsulePose before = EmberForgeRenderer::hammerTarget(wide, edge - 1e-9);
        const CapsulePose at = EmberForgeRenderer::hammerTarget(wide, edge);
        EXPECT_TRUE(near(before.center, at.center, 1e-5)) << edge;
        EXPECT_NEAR(before.angle, at.angle, 1e-6) << edge;
    }
    const CapsulePose settled = EmberForgeRenderer::hammerTarget(wide, 5);
    EXPECT_TRUE(near(settled.center, wide.point(92, 70), 1e-9));
    EXPECT_NEAR(settled.angle, 0, 1e-12);
}

TEST(EmberForgeTests, RingAndStreaksWithoutActionButHeatNeedsIt) {
    const auto quiet = test::recordRenderer(EmberForgeRenderer::draw, wide, 2.0, test::noAction);
    EXPECT_EQ(countOf(quiet, Kind::stroke), 1u + 3u); // ring and three streaks
    EXPECT_EQ(countOf(quiet, Kind::fill), 4u);        // shadow and three capsules
    const auto lively = test::recordRenderer(EmberForgeRenderer::draw, wide, 2.0, test::fullEnvelope);
    EXPECT_EQ(countOf(lively, Kind::fill), 4u + 1u + 4u); // and the tip glow and four heat fronts
    for (double t : {1.5, 2.5}) {
        EXPECT_EQ(countOf(test::recordRenderer(EmberForgeRenderer::draw, wide, t, test::noAction), Kind::stroke), 0u) << t;
    }
}

TEST(EmberForgeTests, HeatFrontsNeverShrinkBelowATenthOfAPoint) {
    const CapsulePose upright{{100, 100}, 10, 80, 0};
    RecordingStoryCanvas canvas;
    EmberForgeRenderer::drawHeatFronts(canvas, {upright}, StoryTime{1.0}, 1, wide.colors);
    ASSERT_EQ(canvas.primitives().size(), 2u);
    for (const auto& front : canvas.primitives()) {
        EXPECT_NEAR(front.path.boundingRect().height(), 0.1, 1e-9);
        EXPECT_NEAR(front.opacity, 0.68, 1e-12);
    }
    EXPECT_EQ(canvas.primitives()[0].color, wide.colors.start);
    EXPECT_EQ(canvas.primitives()[1].color, wide.colors.end);
    // Grown in full, each front reaches its end of the capsule.
    RecordingStoryCanvas grown;
    EmberForgeRenderer::drawHeatFronts(grown, {upright}, StoryTime{3.0}, 1, wide.colors);
    EXPECT_NEAR(grown.primitives()[0].path.boundingRect().top(), 60, 1e-9);
    EXPECT_NEAR(grown.primitives()[1].path.boundingRect().bottom(), 140, 1e-9);
    RecordingStoryCanvas none;
    EmberForgeRenderer::drawHeatFronts(none, {upright}, StoryTime{2}, 0, wide.colors);
    EmberForgeRenderer::drawHeatFronts(none, {}, StoryTime{2}, 1, wide.colors);
    EXPECT_TRUE(none.primitives().empty());
}

TEST(EmberForgeTests, TheAnvilSquashesOnlyBetweenItsBeats) {
    const double k = wide.figureScale();
    for (const auto& [t, squashed] : std::vector<std::pair<double, bool>>{{2.8, false}, {3.24, true}, {3.7, false}}) {
        const auto figures = test::figureFills(test::recordRenderer(EmberForgeRenderer::draw, wide, t, test::noAction));
        const QPointF anvil = centreOf(figures[1]);
        if (squashed) {
            EXPECT_GT(anvil.y(), wide.point(222, 94).y() + 0.9 * wide.scale) << t;
        } else {
            EXPECT_NEAR(anvil.y(), wide.point(222, 94).y(), 1e-9) << t;
            // 76 k long at ±29°: its height on screen
            EXPECT_NEAR(figures[1].path.boundingRect().height(),
                        StoryDrawing::capsulePath({anvil, 11 * k, 76 * k, storyRadians(-29)}).boundingRect().height(), 1e-9);
        }
    }
}

// Portal run

TEST(PortalRunTests, TheRunnersPathHasNoJumps) {
    for (const StorySpace& space : {wide, compact}) {
        for (double edge : {1.2, 1.58, 2.08, 3.5}) {
            const CapsulePose before = PortalRunRenderer::runnerTarget(space, edge - 1e-9);
            const CapsulePose at = PortalRunRenderer::runnerTarget(space, edge);
            EXPECT_TRUE(near(before.center, at.center, 1e-5)) << edge;
        }
        EXPECT_TRUE(near(PortalRunRenderer::runnerTarget(space, 3.5).center, space.point(78, 92), 1e-9));
    }
}

// Near the launch's end the eased progress rounds onto the curve's end: the heading then comes
// from the curve's tangent, about −81° for the runner, never a snap towards −90°.
TEST(PortalRunTests, TheLaunchHeadingStaysSoundToItsLastMicroseconds) {
    for (const StorySpace& space : {wide, compact}) {
        const QPointF tangent = 2 * (space.point(268, 78) - space.point(159, 61));
        const double expected =
            storyRadians(-10) + (std::atan2(tangent.y(), tangent.x()) - storyRadians(80));
        EXPECT_NEAR(expected, storyRadians(space.isCompact() ? -79.5 : -81.1), storyRadians(1));
        for (int step = 0; step < 2000; ++step) {
            const double t = 2.08 - 1e-5 * (step + 1);
            const double angle = PortalRunRenderer::runnerTarget(space, t).angle;
            ASSERT_NEAR(angle, expected, storyRadians(0.5)) << "at " << t << " on " << space.width;
        }
    }
}

TEST(PortalRunTests, LaunchLoopAndLanding) {
    const double s = wide.scale;
    // At 2.0 s: 1 − 0.16⁵ of the launch covered, stretched to about 1.12, in front of the portal.
    const CapsulePose runner = PortalRunRenderer::runnerTarget(wide, 2.0);
    const QPointF expected =
        StoryDrawing::quadraticPoint(wide.point(78, 97), wide.point(159, 61), wide.point(268, 78), 1 - std::pow(0.16, 5));
    EXPECT_TRUE(near(runner.center, expected, 1e-9));
    EXPECT_NEAR(runner.height / (56 * s), 1.12, 0.001);
    // Drawing order: portal B, then A and the runner in front once it has passed the portal's centre.
    const auto order = [](double t) {
        const auto figures = test::figureFills(test::recordRenderer(PortalRunRenderer::draw, wide, t, test::noAction));
        std::string names;
        for (const auto& f : figures) {
            const QPointF c = centreOf(f);
            names += near(c, wide.point(220, 84), 1e-6) ? 'P' : 'R';
        }
        return names;
    };
    EXPECT_EQ(order(1.0), "PRP");  // behind the portal's front capsule
    EXPECT_EQ(order(2.0), "PPR");
    for (double t = 2.08; t < 3.5; t += 0.1) EXPECT_EQ(order(t), "PPR") << t;
    EXPECT_EQ(order(4.5), "PRP");
    // The landing's stretch pulse: 0 at its ends, at most 1.05 between.
    EXPECT_NEAR(PortalRunRenderer::runnerTarget(wide, 3.5).height, 56 * s, 1e-9);
    EXPECT_NEAR(PortalRunRenderer::runnerTarget(wide, 4.02).height, 56 * s, 1e-9);
    for (double t = 3.5; t < 4.02; t += 0.01) EXPECT_LE(PortalRunRenderer::runnerTarget(wide, t).height, 56 * s * 1.05 + 1e-9);
    // Compact: the loop's far point and low x.
    EXPECT_NEAR(designX(compact, compact.point(308, 85).x()), 275.44, 1e-9);
    EXPECT_NEAR(designX(compact, compact.point(98, 160).x()), 111.64, 1e-9);
}

TEST(PortalRunTests, WithoutActionOnlyTheFigures) {
    for (double t : {1.0, 1.9, 2.5, 4.3}) {
        const auto frame = test::recordRenderer(PortalRunRenderer::draw, wide, t, test::noAction);
        EXPECT_EQ(frame.size(), 3u) << t;
        EXPECT_EQ(test::figureFills(frame).size(), 3u) << t;
    }
    // With it, at the launch: the disc, its flash, the streak, the glow clipped to the disc, the light.
    const auto lively = test::recordRenderer(PortalRunRenderer::draw, wide, 1.9, test::fullEnvelope);
    EXPECT_EQ(countOf(lively, Kind::stroke), 2u);
    EXPECT_EQ(countOf(lively, Kind::linearStroke), 1u);
    EXPECT_EQ(countOf(lively, Kind::beginClippedLayer), 1u);
    const auto glow = std::find_if(lively.begin(), lively.end(), [](const auto& p) { return p.layer == 1; });
    ASSERT_NE(glow, lively.end());
    EXPECT_EQ(glow->color, wide.colors.start);
}

// Boss parry

TEST(BossParryTests, TheSwordTipSnapsOntoTheContactPoint) {
    const double s = wide.scale;
    const QPointF contact = wide.point(134, 84);
    const auto dot = [](double t) {
        const auto frame = test::recordRenderer(BossParryRenderer::draw, wide, t, test::fullEnvelope);
        const auto it = std::find_if(frame.begin(), frame.end(),
                                     [](const auto& p) { return p.kind == Kind::fill && p.color == QColor(Qt::white); });
        return it == frame.end() ? QPointF(-1, -1) : centreOf(*it);
    };
    for (double t : {2.32, 2.45, 2.6}) EXPECT_TRUE(near(dot(t), contact, 1e-6)) << t;
    // Before 2.18 s it points up and right at 0.88 rad from the hand, unpulled.
    const auto figures = test::figureFills(test::recordRenderer(BossParryRenderer::draw, wide, 1.5, test::fullEnvelope));
    const QPointF hero = centreOf(figures[0]);
    const QPointF hand(hero.x() + 4 * s, hero.y() - 18 * s);
    const double v = easeOutCubic(StoryTime{1.5}.progress(0.48, 1.24));
    EXPECT_TRUE(near(dot(1.5), hand + 39 * s * v * QPointF(std::cos(0.88), -std::sin(0.88)), 1e-6));
}

TEST(BossParryTests, RingAndArcShowWithoutActionOnlyFromContact) {
    struct Case {
        double t;
        size_t strokes;
    };
    for (const Case& c : std::vector<Case>{{2.2, 0}, {2.30, 0}, {2.31, 2}, {2.9, 2}, {2.98, 0}, {3.5, 0}}) {
        const auto frame = test::recordRenderer(BossParryRenderer::draw, wide, c.t, test::noAction);
        EXPECT_EQ(countOf(frame, Kind::stroke), c.strokes) << c.t;
        EXPECT_EQ(countOf(frame, Kind::fill), 5u) << c.t; // two shadows, three figures: no props
    }
}

TEST(BossParryTests, TheBladeStaysSwungWithItsRecoilAndSettle) {
    const double k = wide.figureScale();
    const QPointF contact = wide.point(134, 84);
    const double theta = storyRadians(54);
    for (double t : {4.2, 5.0}) {
        const auto figures = test::figureFills(test::recordRenderer(BossParryRenderer::draw, wide, t, test::noAction));
        const CapsulePose blade{{contact.x() + 43 * k * std::sin(theta) + 24 * k, contact.y() - 43 * k * std::cos(theta)},
                                12 * k * 1.025, 86 * k, theta}; // still 2.5 % thicker from the windup
        // drawn upright, backslash, slash: the blade is last
        const QRectF expected = StoryDrawing::capsulePath(blade).boundingRect();
        const QRectF drawn = figures[2].path.boundingRect();
        EXPECT_TRUE(near(drawn.topLeft(), expected.topLeft(), 1e-6) && near(drawn.bottomRight(), expected.bottomRight(), 1e-6))
            << t;
    }
}

// Orbital relay

TEST(OrbitalRelayTests, ModulesCircleBehindAndInFrontOfTheTower) {
    const double k = wide.figureScale();
    const QPointF tower = wide.point(112, 84);
    const auto figures = [](double t) {
        return test::figureFills(test::recordRenderer(OrbitalRelayRenderer::draw, wide, t, test::noAction));
    };
    // At 1.62 s and before: A at the top (small, behind), B at the bottom (in front).
    for (double t : {1.0, 1.62}) {
        const auto f = figures(t);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_TRUE(near(centreOf(f[0]), wide.point(176, 82) + QPointF(0, -34 * k), 1e-6)) << t;
        EXPECT_TRUE(near(centreOf(f[1]), tower, 1e-6));
        EXPECT_TRUE(near(centreOf(f[2]), wide.point(176, 82) + QPointF(0, 34 * k), 1e-6));
        // turned by φ + 90° = 0: upright, 0.9 of its size
        EXPECT_NEAR(f[0].path.boundingRect().width(), 8.5 * k * 0.9, 1e-6);
        EXPECT_NEAR(f[0].path.boundingRect().height(), 62 * k * 0.9, 1e-6);
    }
    // At 3.70 s φ = 360°: A at the right end, B at the left.
    const auto end = figures(3.70);
    EXPECT_TRUE(std::any_of(end.begin(), end.end(), [&](const auto& p) {
        return near(centreOf(p), wide.point(176, 82) + QPointF(48 * k, 0), 1e-6) &&
               std::abs(p.path.boundingRect().height() - 8.5 * k * 0.96) < 1e-6;
    }));
    // Docked: both on the dock point, crossed like the mark.
    const auto docked = figures(5.5);
    EXPECT_TRUE(near(centreOf(docked[0]), wide.point(208, 84), 1e-6));
    EXPECT_TRUE(near(centreOf(docked[2]), wide.point(208, 84), 1e-6));
    // The order follows the orbit angles all the way: the tower stays between.
    for (double t = 1.62; t < 6; t += 0.05) EXPECT_TRUE(near(centreOf(figures(t)[1]), tower, 1e-6)) << t;
}

TEST(OrbitalRelayTests, WithoutActionTheOrbitLineIsStrokedAtZero) {
    const auto frame = test::recordRenderer(OrbitalRelayRenderer::draw, wide, 2.5, test::noAction);
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[0].kind, Kind::stroke);
    EXPECT_EQ(frame[0].opacity, 0);
    EXPECT_EQ(frame[0].style.dash, (std::vector<double>{3 * wide.scale, 5 * wide.scale}));
    EXPECT_EQ(frame[0].style.cap, Qt::FlatCap);
    const auto lively = test::recordRenderer(OrbitalRelayRenderer::draw, wide, 5.45, test::fullEnvelope);
    EXPECT_EQ(countOf(lively, Kind::radialFill), 1u); // the dock flash
    // Compact places.
    EXPECT_NEAR(designX(compact, compact.point(112, 0).x()), 122.56, 1e-9);
    EXPECT_NEAR(designX(compact, compact.point(176, 0).x()), 172.48, 1e-9);
    EXPECT_NEAR(designX(compact, compact.point(208, 0).x()), 197.44, 1e-9);
}

}  // namespace
}  // namespace kw::app

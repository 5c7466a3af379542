// The drawing every loading story shares: the design space on canvases of every shape, the easing
// and envelope, the capsule rig, and whole frames read back from the recording canvas.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"
#include "DesignSystem/Shapes.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>

namespace kw::app {
namespace {

using test::centreOf;
using test::near;
using Kind = StoryPrimitive::Kind;

// The expected scale is the smaller of width / 320 and height / 166.4, and the leftover room is
// split evenly on both sides. For 300 × 400 that is 0.9375, so the field is 156 high and starts
// 122 from the top.
TEST(StorySpaceTests, FitsTheDesignFieldIntoEveryCanvas) {
    struct Case {
        double width, height;
        double scale;
        QPointF origin;
        double markSize;
        bool compact;
    };
    // The mark's size is the smaller of 0.4 of the width and 0.74 of the height: 190 × 98.8 offers
    // 76 and 73.112, so the height decides, while 300 × 400 offers 120 and 296, so the width does.
    // The rows at 229.9 and 230 pin the compact switch from both sides, with 230 itself no longer
    // compact.
    const std::vector<Case> cases = {
        // the onboarding player: the field fills it exactly
        {190, 98.8, 0.59375, {0, 0}, 73.112, true},
        {229.9, 119.548, 229.9 / 320, {0, (119.548 - 166.4 * 229.9 / 320) / 2}, std::min(229.9 * 0.4, 119.548 * 0.74), true},
        {230, 119.6, 230.0 / 320, {0, (119.6 - 166.4 * 230.0 / 320) / 2}, std::min(92.0, 119.6 * 0.74), false},
        // tall: the width decides and the field is centred vertically
        {300, 400, 300.0 / 320, {0, (400 - 166.4 * 300.0 / 320) / 2}, 120, false},
        // wide: the height decides and the field is centred horizontally
        {900, 166.4, 1, {290, 0}, 166.4 * 0.74, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const StorySpace space = StorySpace::make(c.width, c.height);
        EXPECT_NEAR(space.scale, c.scale, 1e-12);
        EXPECT_TRUE(near(space.origin, c.origin, 1e-9));
        EXPECT_NEAR(space.markSize, c.markSize, 1e-9);
        EXPECT_EQ(space.isCompact(), c.compact);
        // Compact canvases enlarge the figures on top of the field's scale, so 0.59375 becomes
        // 0.68875. Code that sizes a capsule with the plain scale would draw it too small there.
        EXPECT_NEAR(space.figureScale(), c.compact ? c.scale * 1.16 : c.scale, 1e-12);
    }
    EXPECT_GT(StorySpace::make(300, 400).origin.y(), 0);
    EXPECT_GT(StorySpace::make(900, 166.4).origin.x(), 0);
}

// On a compact canvas x keeps 0.78 of its distance from 160: 92 lies 68 to the left, 68 × 0.78 is
// 53.04, and 160 − 53.04 gives 106.96. The centre line itself stays put, and y is only scaled and
// shifted, as on a wide canvas.
TEST(StorySpaceTests, CompactCanvasesPullDesignPointsTowardsTheCentreLineOnly) {
    const StorySpace compact = StorySpace::make(190, 98.8);
    const StorySpace wide = StorySpace::make(600, 312);
    for (const auto& [x, mapped] : std::vector<std::pair<double, double>>{{92, 106.96}, {232, 216.16}, {160, 160}}) {
        EXPECT_NEAR(compact.point(x, 50).x(), compact.origin.x() + compact.scale * mapped, 1e-9) << x;
        EXPECT_NEAR(compact.point(x, 50).y(), compact.origin.y() + compact.scale * 50, 1e-9);
        EXPECT_NEAR(wide.point(x, 50).x(), wide.origin.x() + wide.scale * x, 1e-9);
    }
}

TEST(StoryEasingTests, ProgressAndCurvesAtTheirEdges) {
    using namespace StoryEasing;
    struct Case {
        double t, from, to, expected;
    };
    // Each row is the time, from, to and the expected progress, which is clamped to 0 … 1 outside
    // the span.
    const std::vector<Case> progress = {
        {0.5, 0, 1, 0.5}, {-1, 0, 1, 0}, {2, 0, 1, 1},
        // from ≥ to: a step at `to`
        {0.99, 1, 1, 0}, {1, 1, 1, 1}, {1.5, 2, 1, 1}, {0.5, 2, 1, 0},
    };
    // The comparison is exact on purpose: the ends must be 0 and 1 themselves, since a division by
    // an empty span would give an infinity or NaN instead of a step.
    for (const Case& c : progress) EXPECT_EQ(StoryTime{c.t}.progress(c.from, c.to), c.expected) << c.t << " " << c.from;
    // An input below 0 is clamped before the curve is applied; the bare cubic 4t³ would give
    // −0.004 here.
    EXPECT_EQ(easeInOutCubic(-0.1), 0);
    EXPECT_EQ(easeInOutCubic(1), 1);
    // The curve has two halves: 4t³ gives 0.0625 at a quarter, and its mirror image gives 1 −
    // 0.0625 = 0.9375 at three quarters.
    EXPECT_EQ(easeInOutCubic(0.25), 4 * 0.25 * 0.25 * 0.25);
    EXPECT_NEAR(easeInOutCubic(0.75), 1 - std::pow(0.5, 3) / 2, 1e-15);
    EXPECT_EQ(smootherstep(0), 0);
    EXPECT_EQ(smootherstep(1), 1);
    EXPECT_EQ(settle(1, 0.2), 1);
    // A pulse must be exactly 0 at both ends of its span, not merely close, and reaches its peak
    // of 1 halfway. A residue of 1e-16 would fail here.
    EXPECT_EQ(StoryTime{1}.pulse(1, 2), 0);
    EXPECT_EQ(StoryTime{2}.pulse(1, 2), 0);
    EXPECT_NEAR(StoryTime{1.5}.pulse(1, 2), 1, 1e-15);
}

TEST(StoryEnvelopeTests, EachTimingRowAtItsEdges) {
    using namespace StoryEasing;
    for (LoadingStory story : LoadingStories::allCases) {
        SCOPED_TRACE(std::string(LoadingStories::rawValue(story)));
        const StoryTiming row = StoryTiming::of(story);
        const auto at = [&](double t) { return row.envelope(t); };
        // Exact zeros are required at 0.16 s, the moment up to which the logo card is shown, so
        // that the story starts from the mark without a jump.
        EXPECT_EQ(at(0.16), (StoryEnvelope{0, 0, 0}));
        EXPECT_EQ(at(0.68).action, 0);
        EXPECT_NEAR(at(row.formationEnd).visibility, 1, 1e-12);
        EXPECT_NEAR(at(row.formationEnd).formation, 1, 1e-12);
        // The action is full once it has ramped up, however far the forming is.
        EXPECT_NEAR(at(row.actionFull).action, at(row.actionFull).visibility, 1e-12);
        EXPECT_NEAR(at(row.actionFadeFrom).action, 1, 1e-12);
        EXPECT_NEAR(at(row.actionFadeTo).action, 0, 1e-12);
        // When the release begins, the figures are fully visible and formed and the action is
        // exactly 0, so no effect is left to be carried along while the rig returns to the mark by
        // 6.6 s.
        EXPECT_EQ(at(row.releaseFrom), (StoryEnvelope{1, 1, 0}));
        EXPECT_NEAR(at(6.6).visibility, 0, 1e-12);
        EXPECT_NEAR(at(6.6).formation, 0, 1e-12);
        // The forming dips a little below the mark and overshoots the figures a little.
        double lowest = 1, highest = 0;
        // Millisecond samples find the extremes of the formation. The starting values 1 and 0 lie
        // on the wrong sides, so the samples replace them. A formation of −0.02 or 1.02 is
        // intended, which means that code using it must not assume 0 … 1.
        for (double t = 0.16; t <= row.formationEnd; t += 0.001) {
            lowest = std::min(lowest, at(t).formation);
            highest = std::max(highest, at(t).formation);
        }
        EXPECT_NEAR(lowest, -0.02, 0.006);
        EXPECT_NEAR(highest, 1.02, 0.006);
    }
}

// A capsule looks the same after half a turn, so the difference of the angles is reduced by 180°
// until it is at most a quarter turn. From 0° to 170° the way is 170 − 180 = −10°, hence the
// result at amount 1 is −10° and not 170°: the same picture under another number.
TEST(CapsulePoseTests, TurnsTheShortWayModuloAHalfTurn) {
    struct Case {
        double from, to, amount, expected; // degrees
    };
    const std::vector<Case> cases = {
        {0, 170, 1, -10}, {0, 170, 0.5, -5}, {0, -170, 1, 10},
        {0, 90, 1, 90}, {0, 90, 0.5, 45}, // exactly a quarter turn is not shortened
        {0, -10, 1, -10}, {38, -38, 1, -38}, {0, 180, 1, 0},
        {0, 20, -0.1, -2}, {0, 20, 1.1, 22}, // amounts outside 0 … 1 extrapolate
    };
    for (const Case& c : cases) {
        const CapsulePose a{{0, 0}, 2, 10, storyRadians(c.from)};
        const CapsulePose b{{10, -20}, 4, 30, storyRadians(c.to)};
        const CapsulePose mid = a.interpolated(b, c.amount);
        EXPECT_NEAR(mid.angle, storyRadians(c.expected), 1e-12) << c.from << " → " << c.to << " by " << c.amount;
        // The centre and the sizes follow the amount linearly and unclamped, like the angle: at
        // 1.1 the centre goes past its target to (11, −22) and the width reaches 4.2.
        EXPECT_TRUE(near(mid.center, QPointF(10, -20) * c.amount, 1e-12));
        EXPECT_NEAR(mid.width, 2 + 2 * c.amount, 1e-12);
        EXPECT_NEAR(mid.height, 10 + 20 * c.amount, 1e-12);
    }
}

TEST(CapsulePoseTests, APoseWithoutATurnIsDrawnUntransformed) {
    // The rectangle is built from the centre (10, 20) less half the width and half the height, and
    // the corner radius 3 is half the width, which makes the ends round.
    const QRectF rect(10 - 3, 20 - 12, 6, 24);
    const QPainterPath plain = Shapes::continuousRoundedRect(rect, 3);
    for (double angle : {0.0, 0.000001, -0.000001}) {
        EXPECT_EQ(StoryDrawing::capsulePath({{10, 20}, 6, 24, angle}), plain) << angle;
    }
    // A quarter turn swaps the extents, 6 × 24 becoming 24 × 6, while the centre stays: the
    // capsule turns about its own middle and not about the canvas origin.
    const QPainterPath turned = StoryDrawing::capsulePath({{10, 20}, 6, 24, storyRadians(90)});
    EXPECT_NEAR(turned.boundingRect().width(), 24, 1e-9);
    EXPECT_NEAR(turned.boundingRect().height(), 6, 1e-9);
    EXPECT_TRUE(near(turned.boundingRect().center(), {10, 20}, 1e-9));
}

TEST(HVRigTests, DrawsUprightBackslashSlashAndNothingWithoutOpacity) {
    const HVRig rig = HVRig::mark(StorySpace::make(600, 312));
    // A negative opacity must be caught as well as zero, because an overshooting envelope can
    // produce one.
    for (double opacity : {0.0, -0.5}) {
        RecordingStoryCanvas canvas;
        rig.draw(canvas, Qt::black, opacity);
        EXPECT_TRUE(canvas.primitives().empty()) << opacity;
    }
    RecordingStoryCanvas canvas;
    rig.draw(canvas, Qt::red, 0.4);
    ASSERT_EQ(canvas.primitives().size(), 3u);
    // The order decides which capsule covers the others where they cross, so the slash ends up on
    // top. There are exactly three fills and no layer around them: the opacity applies to each
    // capsule by itself.
    const std::vector<CapsulePose> order{rig.upright, rig.backslash, rig.slash};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(canvas.primitives()[i].path, StoryDrawing::capsulePath(order[i]));
        EXPECT_EQ(canvas.primitives()[i].opacity, 0.4);
        EXPECT_EQ(canvas.primitives()[i].color, QColor(Qt::red));
    }
}

TEST(HVRigTests, TheMarkHasTheGlyphsProportions) {
    const StorySpace space = StorySpace::make(190, 98.8);
    const HVRig mark = HVRig::mark(space);
    const double m = space.markSize;
    const QPointF c = space.centre();
    // The offsets are fractions of the mark's size from the canvas centre, with y growing
    // downwards. With a mark of 73.112 the upright stands about 12 left of the centre and 0.9
    // below it, and is about 24.4 high.
    EXPECT_TRUE(near(mark.upright.center, {c.x() - 0.164 * m, c.y() + 0.012 * m}));
    EXPECT_TRUE(near(mark.slash.center, {c.x() + 0.066 * m, c.y() + 0.012 * m}));
    EXPECT_EQ(mark.slash.angle, storyRadians(38));
    EXPECT_EQ(mark.backslash.angle, storyRadians(-38));
    EXPECT_NEAR(mark.upright.height, 0.334 * m, 1e-12);
    EXPECT_NEAR(mark.slash.height, 0.414 * m, 1e-12);
}

// The logo card: the stage, the tile at full opacity and the mark in black, nothing else.
TEST(StoryFrameTests, TheLoopsEndsAndSecondsOutsideItShowTheLogoCard) {
    const StorySpace space = StorySpace::make(600, 312);
    for (LoadingStory story : LoadingStories::allCases) {
        const auto card = test::recordFrame(story, 0);
        // Three entries for the stage, four for the tile's layer with its begin and end, and three
        // for the capsules make ten.
        ASSERT_EQ(card.size(), 10u);
        EXPECT_EQ(card[0].kind, Kind::fill);          // the stage card
        EXPECT_EQ(card[1].kind, Kind::stroke);        // its hairline
        EXPECT_EQ(card[2].kind, Kind::radialFill);    // its glow
        EXPECT_EQ(card[3].kind, Kind::beginLayer);
        EXPECT_EQ(card[3].opacity, 1);
        EXPECT_EQ(card[4].color, QColor(Qt::white));
        EXPECT_EQ(card[6].kind, Kind::endLayer);
        const auto figures = test::figureFills(card);
        ASSERT_EQ(figures.size(), 3u);
        const HVRig mark = HVRig::mark(space);
        EXPECT_EQ(figures[0].path, StoryDrawing::capsulePath(mark.upright));
        // Seconds outside the loop are not wrapped: by a loop of 7 s, 8.0 would land on 1.0, in
        // the middle of the story. NaN fails every ordered comparison, so the drawing has to treat
        // it as the card explicitly or by testing for being inside the span.
        for (double seconds : {0.16, 6.6, 6.9, 7.0, -1.0, 8.0, 1e9, -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
            EXPECT_EQ(test::recordFrame(story, seconds), card) << seconds;
        }
    }
}

TEST(StoryFrameTests, JustAfterTheCardTheTileFadesOverFiguresStillInTheMarksShape) {
    const StorySpace space = StorySpace::make(600, 312);
    const HVRig mark = HVRig::mark(space);
    for (LoadingStory story : LoadingStories::allCases) {
        SCOPED_TRACE(std::string(LoadingStories::rawValue(story)));
        const auto frame = test::recordFrame(story, 0.1601);
        // This guards the fixed indices below. The stage still takes the first three entries, so
        // the tile's layer opens at index 3, as on the card.
        ASSERT_GT(frame.size(), 7u);
        EXPECT_EQ(frame[3].kind, Kind::beginLayer);
        EXPECT_LT(frame[3].opacity, 1);
        EXPECT_GT(frame[3].opacity, 0.999);
        // The figures stand where the mark's capsules do.
        std::vector<QPointF> centres;
        for (const auto& p : test::figureFills(frame)) centres.push_back(centreOf(p));
        ASSERT_GE(centres.size(), 3u);
        // Each pose may match any of the figures, because the stories draw their capsules in
        // different orders. The tolerance of 0.01 leaves room for the tiny movement since 0.16 s.
        for (const CapsulePose& pose : {mark.upright, mark.slash, mark.backslash}) {
            EXPECT_TRUE(std::any_of(centres.begin(), centres.end(), [&](QPointF c) { return near(c, pose.center, 0.01); }));
        }
    }
}

// The first pass runs forwards in time and the second jumps about, so anything a renderer kept
// from the previous frame would show as a difference. A frame may depend only on the story, the
// seconds and the canvas size.
TEST(StoryFrameTests, AFrameIsTheSameWhenRecordedAgainInAnyOrder) {
    std::vector<double> seconds;
    for (int i = 0; i <= 140; ++i) seconds.push_back(i * 0.05);
    // The 0.05 s grid steps over these moments: just after the card, just before the portal
    // runner's phase changes at 2.08 s and 3.5 s, and just before the card returns at 6.6 s.
    for (double s : {0.1601, 2.0799999, 3.4999999, 6.5999})
        seconds.push_back(s);
    std::vector<double> shuffled = seconds;
    // The fixed seed keeps the shuffled order the same from run to run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (LoadingStory story : LoadingStories::allCases) {
        for (const auto& [w, h] : std::vector<std::pair<double, double>>{{600, 312}, {190, 98.8}}) {
            std::map<double, std::vector<StoryPrimitive>> first;
            for (double s : seconds) first[s] = test::recordFrame(story, s, w, h);
            for (double s : shuffled) {
                // Looking up by a double is sound here because the shuffled list holds copies of
                // the very values used as keys; recomputed seconds could miss by a rounding.
                ASSERT_EQ(test::recordFrame(story, s, w, h), first[s])
                    << LoadingStories::rawValue(story) << " at " << s << " on " << w;
            }
        }
    }
}

TEST(StoryDrawingTests, SharedEffectsDrawWhatTheirStrengthsAllow) {
    // The impact ring: nothing without strength or radius.
    {
        RecordingStoryCanvas canvas;
        StoryDrawing::impactRing(canvas, {0, 0}, 30, 0, 0.5, Qt::red);
        StoryDrawing::impactRing(canvas, {0, 0}, 0, 1, 0.5, Qt::red);
        EXPECT_TRUE(canvas.primitives().empty());
        StoryDrawing::impactRing(canvas, {5, 5}, 30, 0.5, 1, Qt::red);
        ASSERT_EQ(canvas.primitives().size(), 1u);
        // The path's bounds leave out the pen, so this measures the ring's own diameter: 0.4 of
        // the radius 30 is 12, and the width is 24.
        EXPECT_NEAR(canvas.primitives()[0].path.boundingRect().width(), 2 * 30 * 0.4, 1e-9);
        EXPECT_EQ(canvas.primitives()[0].style.width, 1.0); // max(30 × 0.018, 1)
    }
    // Streaks lag one another and vanish at full progress.
    {
        RecordingStoryCanvas canvas;
        StoryDrawing::sparkStreaks(canvas, {0, 0}, 100, {0.0, std::numbers::pi / 2, 1.0}, 0.07, 1, Qt::red);
        ASSERT_EQ(canvas.primitives().size(), 3u);
        // At progress 0.07 the first streak has faded to 1 − 0.07 = 0.93, while the second has not
        // started and keeps its full opacity.
        EXPECT_NEAR(canvas.primitives()[0].opacity, 0.93, 1e-12);
        EXPECT_NEAR(canvas.primitives()[1].opacity, 1, 1e-12);
        // The second streak points up on screen.
        EXPECT_LT(canvas.primitives()[1].path.boundingRect().center().y(), 0);
        RecordingStoryCanvas done;
        // At progress 1 the lagging streak must be gone too; a lag simply subtracted from the
        // progress would leave it faintly visible.
        StoryDrawing::sparkStreaks(done, {0, 0}, 100, {0.0, 1.0}, 1, 1, Qt::red);
        EXPECT_TRUE(done.primitives().empty());
    }
    // The travelling spark: trail, glow, core and ring, at B(u).
    {
        RecordingStoryCanvas canvas;
        StoryDrawing::travellingSpark(canvas, {0, 0}, {50, -50}, {100, 0}, 0.5, 2, 0.5, Qt::red);
        ASSERT_EQ(canvas.primitives().size(), 4u);
        EXPECT_EQ(canvas.primitives()[0].kind, Kind::stroke);
        EXPECT_EQ(canvas.primitives()[1].kind, Kind::radialFill);
        EXPECT_EQ(canvas.primitives()[2].color, QColor(Qt::white));
        // Halfway along the curve the point is a quarter of the start, half of the control point
        // and a quarter of the end: (25 + 25, −25 + 0) = (50, −25).
        EXPECT_TRUE(near(centreOf(canvas.primitives()[2]), {50, -25}, 1e-9));
        EXPECT_EQ(canvas.primitives()[3].style.width, 1.0);
        RecordingStoryCanvas none;
        StoryDrawing::travellingSpark(none, {0, 0}, {50, -50}, {100, 0}, 0.5, 2, 0, Qt::red);
        EXPECT_TRUE(none.primitives().empty());
    }
}

}  // namespace
}  // namespace kw::app

namespace kw::app {
namespace {

// The painter form in linear light: colours leave sRGB, blend as light does, and come back.
TEST(StoryPainterTests, BlendsInLinearLightAndFadesLayersExactly) {
    test::application();
    // Mid-grey in sRGB is about a fifth of the light.
    EXPECT_NEAR(StoryFramePainter::linearColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f)).redF(), 0.214, 0.002);
    // Only the colour channels go through the transfer curve; alpha is coverage, not light, and
    // must pass unchanged.
    EXPECT_EQ(StoryFramePainter::linearColor(QColor(255, 0, 0, 128)).alpha(), 128);
    struct Case {
        const char* name;
        QColor color;
        double opacity;
        double layerOpacity;
        int red;   // of the sRGB result, unpremultiplied
        int alpha;
    };
    const std::vector<Case> cases = {
        {"opaque white", Qt::white, 1, 1, 255, 255},
        {"white at half", Qt::white, 0.5, 1, 255, 128},
        {"white in a layer at 0.3", Qt::white, 1, 0.3, 255, 77},
        {"white in a layer at 0.0417", Qt::white, 1, 0.0417, 255, 11},
        {"black at half", Qt::black, 0.5, 1, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen bits per channel leave room for the dark tones, which linear light squeezes into
        // few steps. The fill is needed because a new QImage has undefined contents.
        QImage linear(QSize(8, 8), QImage::Format_RGBA64_Premultiplied);
        linear.fill(Qt::transparent);
        // The scratch pictures are declared outside the block so that they outlive the canvas
        // using them. The block itself ends the painter before the picture is read.
        std::vector<QImage> scratch;
        {
            QPainter painter(&linear);
            PainterStoryCanvas canvas(painter, scratch, &StoryFramePainter::linearColor);
            QPainterPath square;
            square.addRect(0, 0, 8, 8);
            canvas.beginLayer(c.layerOpacity);
            canvas.fill(square, c.color, c.opacity);
            canvas.endLayer();
        }
        // A layer's opacity is exact in the 16-bit picture, not kept in 256 steps.
        EXPECT_NEAR(linear.pixelColor(4, 4).alphaF(), c.opacity * c.layerOpacity, 0.0002);
        QImage out;
        StoryFramePainter::encodeToSRGB(linear, out);
        const QColor pixel = QColor::fromRgba(out.pixel(4, 4));
        EXPECT_NEAR(pixel.alpha(), c.alpha, 1);
        // The pixel's red is premultiplied, so it is divided by alpha again, with a guard against
        // zero: white at half reads 128, and 128 × 255 / 128 is 255. At alpha 11 one step of red
        // moves the result by about 23, so there the tolerance of 2 allows no step at all.
        EXPECT_NEAR(qAlpha(out.pixel(4, 4)) ? qRed(out.pixel(4, 4)) * 255 / qAlpha(out.pixel(4, 4)) : 0, c.red, 2);
    }
    // Half white over black: linear light gives sRGB 188, not the 128 of blending encoded values.
    QImage linear(QSize(4, 4), QImage::Format_RGBA64_Premultiplied);
    linear.fill(Qt::transparent);
    std::vector<QImage> scratch;
    {
        QPainter painter(&linear);
        PainterStoryCanvas canvas(painter, scratch, &StoryFramePainter::linearColor);
        QPainterPath square;
        square.addRect(0, 0, 4, 4);
        canvas.fill(square, Qt::black, 1);
        canvas.fill(square, Qt::white, 0.5);
    }
    QImage out;
    StoryFramePainter::encodeToSRGB(linear, out);
    // Half the light encodes to about 0.735 in sRGB, and 0.735 × 255 rounds to about 188. The
    // alpha stays 255 because the black underneath is opaque.
    EXPECT_NEAR(qRed(out.pixel(2, 2)), 188, 2);
    EXPECT_EQ(qAlpha(out.pixel(2, 2)), 255);
}

}  // namespace
}  // namespace kw::app

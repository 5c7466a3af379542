/*
 * Paints one frame of an animation in which an upright capsule leaps through a portal made of two
 * crossed ones, loops back and lands near its start. portalRunner turns the time into position,
 * angle, stretch and trail; runnerTarget makes a capsule of them, and draw adds the portal, the
 * glow and the trail. Nothing is kept between frames, so smooth motion depends on each phase
 * starting with the values the phase before it ends on.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <cmath>
#include <numbers>

namespace kw::app::PortalRunRenderer {

using namespace StoryEasing;

namespace {

// The curves join without a jump: the launch ends and the loop begins at (268, 78). The launch
// starts at (78, 97), the lowest point of the crouch, and the loop ends at the resting place (78,
// 92). Moving one of these points means moving its partner too.
struct PortalCurves {
    QPointF b0, bc, b2;         // the launch: a quadratic Bézier
    QPointF c0, c1, c2, c3;     // the loop back: a cubic one
    explicit PortalCurves(const StorySpace& space)
        : b0(space.point(78, 97)), bc(space.point(159, 61)), b2(space.point(268, 78)), c0(space.point(268, 78)),
          c1(space.point(308, 85)), c2(space.point(98, 160)), c3(space.point(78, 92)) {}

    QPointF launch(double v) const { return StoryDrawing::quadraticPoint(b0, bc, b2, v); }
    QPointF launchTangent(double v) const { return 2 * (1 - v) * (bc - b0) + 2 * v * (b2 - bc); }
    QPointF loop(double v) const {
        const double w = 1 - v;
        return w * w * w * c0 + 3 * w * w * v * c1 + 3 * w * v * v * c2 + v * v * v * c3;
    }
    QPointF loopTangent(double v) const {
        const double w = 1 - v;
        return 3 * w * w * (c1 - c0) + 6 * w * v * (c2 - c1) + 3 * v * v * (c3 - c2);
    }
};

// The heading of travel from `here` towards a point slightly ahead. Near the curve's end the
// eased progress has rounded onto (or next to) its end, so the step is rounding noise and its
// direction meaningless: the tangent is the heading there.
double portalHeading(QPointF here, QPointF ahead, QPointF tangent) {
    const QPointF step = ahead - here;
    if (std::hypot(step.x(), step.y()) < 1e-9) return std::atan2(tangent.y(), tangent.x());
    return std::atan2(step.y(), step.x());
}

// The trail is set only while `moving` is true; otherwise it is a default point that must not be
// drawn.
struct RunnerState {
    QPointF center;
    double angle = 0;
    double stretch = 1;
    QPointF trail;
    bool moving = false; // in the launch or the loop
};

// Each branch relies on the earlier ones for its lower time bound, so their order matters.
RunnerState portalRunner(const StorySpace& space, double seconds) {
    const StoryTime t{seconds};
    const PortalCurves curves(space);
    RunnerState state;
    if (seconds < 1.2) {
        state.center = space.point(78, 92);
        state.angle = storyRadians(-5);
    } else if (seconds < 1.58) {
        // The crouch ends 5 units lower, at −10° and stretch 0.91, which are the launch's starting
        // values.
        const double c = easeInCubic(t.progress(1.2, 1.58));
        state.center = space.point(78, 92 + 5 * c);
        state.angle = storyRadians(-5 - 5 * c);
        state.stretch = 1 - 0.09 * c;
    } else if (seconds < 2.08) {
        const double u = easeOutQuint(t.progress(1.58, 2.08));
        state.center = curves.launch(u);
        // The look-ahead is capped at the curve's end. At u = 1 both points coincide, and
        // portalHeading falls back on the tangent.
        const double h =
            portalHeading(state.center, curves.launch(std::min(u + 0.012, 1.0)), curves.launchTangent(u));
        // The angle starts at −10°. Once the ease reaches 1, at 1.76, it is −10° + h − 80° = h −
        // 90°, the same rule the loop uses.
        state.angle = storyRadians(-10) + easeOutCubic(t.progress(1.58, 1.76)) * (h - storyRadians(80));
        state.stretch = 0.91 + 0.21 * easeOutCubic(t.progress(1.58, 1.78));
        state.trail = curves.launch(clamp01(u - 0.14));
        state.moving = true;
    } else if (seconds < 3.5) {
        const double e = easeInOutCubic(t.progress(2.08, 3.5));
        state.center = curves.loop(e);
        const double h = portalHeading(state.center, curves.loop(std::min(e + 0.01, 1.0)), curves.loopTangent(e));
        const double along = h - storyRadians(90);
        // Over the last 18% of the loop the angle leaves the heading for −3°, where the landing
        // takes over.
        state.angle = along + smootherstep(clamp01((e - 0.82) / 0.18)) * (storyRadians(-3) - along);
        // Starts at the launch's 1.12, dips to 0.96 at halfway (1.12 − 0.06 − 0.1) and comes back
        // to 1 for the landing.
        state.stretch = 1.12 - 0.12 * e - 0.1 * std::sin(std::numbers::pi * e);
        // The trail lags 0.14 behind and crosses the join: at e = 0 it is at launch(0.86), where
        // the launch left it, and at e = 0.14 both choices give (268, 78).
        state.trail = e >= 0.14 ? curves.loop(e - 0.14) : curves.launch(clamp01(e + 0.86));
        state.moving = true;
    } else {
        const double e = settle(t.progress(3.5, 4.1), 0.16);
        const QPointF from = space.point(78, 92);
        state.center = from + (space.point(82, 94) - from) * e;
        state.angle = storyRadians(3 * e - 3);
        state.stretch = 1 + 0.05 * t.pulse(3.5, 4.02);
    }
    return state;
}

}  // namespace

CapsulePose runnerTarget(const StorySpace& space, double seconds) {
    const RunnerState runner = portalRunner(space, seconds);
    const double s = space.scale;
    // Width shrinks as height grows, keeping their product the same: a stretch of 1.12 gives about
    // 7.1 by 62.7 instead of 8 by 56. The floor of 0.8 limits the width to 10.
    return {runner.center, 8 * s / std::max(runner.stretch, 0.8), 56 * s * runner.stretch, runner.angle};
}

void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope) {
    const StoryTime& t = time;
    const double s = space.scale;
    const double k = space.figureScale();
    const double beta = 48 - 7 * settle(t.progress(4.1, 4.7), 0.128) - 3 * t.pulse(1.92, 2.55);
    const RunnerState runner = portalRunner(space, t.seconds);

    HVRig target;
    target.upright = runnerTarget(space, t.seconds);
    const QPointF portal = space.point(220, 84);
    target.slash = {portal, 9.5 * k, 76 * k, storyRadians(beta)};
    target.backslash = {portal, 9.5 * k, 76 * k, storyRadians(-beta)};
    const HVRig drawn = HVRig::formed(space, target, envelope.formation);
    const StoryColors& colors = space.colors;

    const double action = envelope.action;
    const double g = action * easeOutCubic(t.progress(0.48, 1.2)) * (1 - smootherstep(t.progress(4.1, 4.7)));
    const double f = action * t.pulse(1.58, 2.12);
    // The trail has faded out by 3.48, before `moving` turns false at 3.5, so it does not vanish
    // abruptly.
    const double v = runner.moving
                         ? action * smootherstep(t.progress(1.58, 1.70)) * (1 - smootherstep(t.progress(3.28, 3.48)))
                         : 0.0;
    QPainterPath disc;
    disc.addEllipse(drawn.slash.center, 50 * s * g / 2, 68 * s * g / 2);

    if (g > 0) {
        const StoryStroke rim{2.1 * s, Qt::RoundCap, Qt::MiterJoin, {}};
        canvas.stroke(disc, Qt::black, 0.1 * g, rim);
        if (f > 0) canvas.stroke(disc, colors.start, 0.62 * f, rim);
    }
    if (v > 0) {
        canvas.strokeLinear(StoryDrawing::segmentPath(runner.trail, drawn.upright.center), runner.trail,
                            QColor(Qt::transparent), 1, drawn.upright.center, colors.start, v,
                            {6 * s, Qt::RoundCap, Qt::MiterJoin, {}});
    }
    const auto figure = [&](const CapsulePose& pose) { canvas.fill(StoryDrawing::capsulePath(pose), Qt::black, 1); };
    figure(drawn.backslash);
    // The backslash is already painted, so a runner behind the slash passes between the portal's
    // two strokes. It comes to the front once its centre is beyond the portal's, and the time test
    // keeps it there on the way back, when x falls below that again.
    const bool runnerInFront =
        target.upright.center.x() > drawn.slash.center.x() || (t.seconds >= 2.08 && t.seconds < 3.5);
    if (runnerInFront) {
        figure(drawn.slash);
        figure(drawn.upright);
    } else {
        figure(drawn.upright);
        figure(drawn.slash);
    }
    if (g > 0 && f > 0) {
        // The clip limits the tint to the part of the runner inside the disc; the layer must be
        // ended before anything else is painted.
        canvas.beginClippedLayer(disc);
        canvas.fill(StoryDrawing::capsulePath(drawn.upright), colors.start, 0.9 * f);
        canvas.endLayer();
    }
    if (action > 0) {
        const double a = target.upright.angle;
        // (−sin a, cos a) is the downward direction turned by the runner's angle, so at 0 the
        // light sits 0.34 of the height straight below the centre.
        const QPointF light =
            drawn.upright.center + 0.34 * drawn.upright.height * QPointF(-std::sin(a), std::cos(a));
        canvas.fill(StoryDrawing::circlePath(light, 2.2 * s), colors.start, action);
    }
}

}  // namespace kw::app::PortalRunRenderer

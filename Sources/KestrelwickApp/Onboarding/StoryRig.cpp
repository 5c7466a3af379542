/*
 * Turns a canvas size and a second into the geometry and strengths the stories draw with.
 * StorySpace maps design points to the canvas, and StoryTiming runs StoryTime's progress through
 * the easings to get an envelope. HVRig uses the envelope's formation to blend the logo capsules
 * towards a story's figures. The drawing helpers build paths and hand them to a StoryCanvas, with
 * colours taken from the caller. Nothing is kept between calls.
 */
#include "Onboarding/StoryRig.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"
#include "Onboarding/StoryCanvas.hpp"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kw::app {

StoryColors StoryColors::resolved(const QPalette& palette, bool increasedContrast) {
    // The initialiser is positional, so its order has to follow the fields of StoryColors: inset,
    // hairline, flat, start, end.
    return {DS::inset.resolved(palette, increasedContrast), DS::hairline.resolved(palette, increasedContrast),
            DS::halvineFlat.resolved(palette, increasedContrast), DS::halvineStart.resolved(palette, increasedContrast),
            DS::halvineEnd.resolved(palette, increasedContrast)};
}

// Space

StorySpace StorySpace::make(double width, double height, StoryColors colors) {
    StorySpace space;
    space.width = width;
    space.height = height;
    // The tighter side decides the scale and the origin centres the rest: 320 × 200 gives scale 1
    // and origin (0, 16.8).
    space.scale = std::min(height / 166.4, width / 320.0);
    space.origin = QPointF((width - 320.0 * space.scale) / 2.0, (height - 166.4 * space.scale) / 2.0);
    space.markSize = std::min(width * 0.4, height * 0.74);
    space.colors = colors;
    return space;
}

QPointF StorySpace::point(double x, double y) const {
    // Design x 160 is the fixed point, so centre() is the same either way; on a compact canvas x
    // 60 moves to 82. y is not pulled.
    const double mappedX = isCompact() ? 160.0 + (x - 160.0) * 0.78 : x;
    return {origin.x() + scale * mappedX, origin.y() + scale * y};
}

// Easing

namespace StoryEasing {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
// Not clamped: callers pass 0 … 1, usually from progress(). The slope is 0 at both ends, so motion
// starts and stops softly.
double smootherstep(double x) { return x * x * x * (x * (6.0 * x - 15.0) + 10.0); }
double easeInCubic(double x) { return x * x * x; }
double easeOutCubic(double x) { return 1.0 - std::pow(1.0 - x, 3); }
double easeOutQuint(double x) { return 1.0 - std::pow(1.0 - x, 5); }

double easeInOutCubic(double x) {
    if (x < 0) return 0;
    if (x >= 1) return 1;
    // The two halves meet at 0.5, where both give 0.5.
    return x < 0.5 ? 4.0 * x * x * x : 1.0 - std::pow(2.0 - 2.0 * x, 3) / 2.0;
}

double settle(double x, double amount) {
    const double pi = std::numbers::pi;
    // The sine product is positive in the first half and negative in the second, which makes the
    // lag and then the overshoot; it vanishes at 0 and 1, so the ends stay put. With amount 0.128,
    // x = 0.25 gives about 0.013 instead of 0.104, and x = 0.85 about 1.02.
    return smootherstep(x) - amount * std::sin(pi * x) * std::sin(2.0 * pi * x);
}

}  // namespace StoryEasing

// Time

double StoryTime::progress(double from, double to) const {
    // Also keeps the division below from meeting a zero or negative span.
    if (to <= from) return seconds >= to ? 1.0 : 0.0;
    return StoryEasing::clamp01((seconds - from) / (to - from));
}

double StoryTime::pulse(double from, double to) const {
    // Written as a negation so that NaN gives 0 too. Past it the span is positive: pulse(2, 4) is
    // 0.5 at 2.5 and 1 at 3.
    if (!(seconds > from && seconds < to)) return 0;
    const double s = std::sin(std::numbers::pi * (seconds - from) / (to - from));
    return s * s;
}

StoryTiming StoryTiming::of(LoadingStory story) {
    switch (story) {
        // In these rows the action is full before forming ends, and has faded out 0.08 s before
        // the release starts, so props are gone when the figures fold back into the mark.
        case LoadingStory::sentinelDuel: return {1.28, 1.18, 4.62, 5.22, 5.30};
        case LoadingStory::portalRun: return {1.20, 1.08, 4.70, 5.27, 5.35};
        case LoadingStory::emberForge: return {1.34, 1.20, 4.38, 5.24, 5.32};
        case LoadingStory::orbitalRelay: return {1.22, 1.12, 5.28, 5.76, 5.84};
        case LoadingStory::bossParry: return {1.34, 1.22, 4.72, 5.34, 5.42};
    }
    return {1.28, 1.18, 4.62, 5.22, 5.30};
}

// Release multiplies visibility and formation alike, so the tile returns while the figures fold
// back. For sentinelDuel at 0.72 s, f is 0.5, visibility and formation are 0.5 and action is about
// 0.11; at 5.95 s release is 0.5.
StoryEnvelope StoryTiming::envelope(double seconds) const {
    using namespace StoryEasing;
    const StoryTime t{seconds};
    const double f = t.progress(0.16, formationEnd);
    const double release = 1.0 - smootherstep(t.progress(releaseFrom, 6.6));
    StoryEnvelope envelope;
    envelope.visibility = smootherstep(f) * release;
    // May pass 1 briefly; the capsules then swing a little beyond their targets, which is why
    // interpolated() does not clamp.
    envelope.formation = settle(f, 0.128) * release;
    envelope.action = easeOutCubic(t.progress(0.68, actionFull)) * envelope.visibility *
                      (1.0 - smootherstep(t.progress(actionFadeFrom, actionFadeTo)));
    return envelope;
}

// Rig

CapsulePose CapsulePose::interpolated(const CapsulePose& other, double amount) const {
    const double pi = std::numbers::pi;
    // Folds the difference into a quarter turn either way. From 10° to 170° it is 160°, which
    // becomes −20°, so the result at amount 1 is −10°: the same picture, but not the same number
    // as other.angle.
    double d = std::fmod(other.angle - angle, pi);
    if (d > pi / 2) d -= pi;
    if (d < -pi / 2) d += pi;
    return {center + (other.center - center) * amount, width + (other.width - width) * amount,
            height + (other.height - height) * amount, angle + amount * d};
}

HVRig HVRig::mark(const StorySpace& space) {
    const QPointF c = space.centre();
    const double m = space.markSize;
    // Offsets and sizes are fractions of markSize. The two slashes share a centre and lean 38°
    // either way, so they cross there.
    return {{QPointF(c.x() - 0.164 * m, c.y() + 0.012 * m), 0.083 * m, 0.334 * m, 0},
            {QPointF(c.x() + 0.066 * m, c.y() + 0.012 * m), 0.083 * m, 0.414 * m, storyRadians(38)},
            {QPointF(c.x() + 0.066 * m, c.y() + 0.012 * m), 0.083 * m, 0.414 * m, storyRadians(-38)}};
}

HVRig HVRig::formed(const StorySpace& space, const HVRig& target, double formation) {
    const HVRig from = mark(space);
    return {from.upright.interpolated(target.upright, formation), from.slash.interpolated(target.slash, formation),
            from.backslash.interpolated(target.backslash, formation)};
}

void HVRig::draw(StoryCanvas& canvas, const QColor& color, double opacity) const {
    if (opacity <= 0) return;
    // Where capsules cross, a partial opacity adds up: 0.5 twice covers 0.75.
    for (const CapsulePose* pose : {&upright, &backslash, &slash}) {
        canvas.fill(StoryDrawing::capsulePath(*pose), color, opacity);
    }
}

// Chrome

namespace StoryChrome {

void stage(StoryCanvas& canvas, const StorySpace& space) {
    // A stroke straddles its path, so the half-point inset keeps the 1-point outline inside the
    // canvas.
    const QRectF card = QRectF(0, 0, space.width, space.height).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath cardPath =
        Shapes::continuousRoundedRect(card, std::min(space.height * 0.14, space.scale * 18.0));
    canvas.fill(cardPath, space.colors.inset, 0.64);
    canvas.stroke(cardPath, space.colors.hairline, 0.82, {1, Qt::FlatCap, Qt::MiterJoin, {}});
    const QPointF c = space.centre();
    const double m = space.markSize;
    QPainterPath glow;
    // The gradient ends at the ellipse's sides; above and below, the ellipse cuts it at about 74 %
    // of its radius (0.58 / 0.78).
    glow.addEllipse(QRectF(c.x() - 0.78 * m, c.y() - 0.58 * m, 1.56 * m, 1.16 * m));
    canvas.fillRadial(glow, c, 0.78 * m, space.colors.flat, 0.035, QColor(Qt::transparent), 1);
}

void tile(StoryCanvas& canvas, const StorySpace& space, double opacity) {
    const QPointF c = space.centre();
    const double m = space.markSize;
    const QPainterPath path =
        Shapes::continuousRoundedRect(QRectF(c.x() - m / 2, c.y() - m / 2, m, m), 0.225 * m);
    // Composed as one picture, since fading the fill and the outline separately would let the fill
    // show through the outline's inner half.
    canvas.beginLayer(opacity);
    canvas.fill(path, Qt::white, 1);
    canvas.stroke(path, space.colors.hairline, 1, {1, Qt::FlatCap, Qt::MiterJoin, {}});
    canvas.endLayer();
}

}  // namespace StoryChrome

// Drawing

namespace StoryDrawing {

QPainterPath capsulePath(const CapsulePose& pose) {
    const QRectF rect(pose.center.x() - pose.width / 2, pose.center.y() - pose.height / 2, pose.width, pose.height);
    QPainterPath path = Shapes::continuousRoundedRect(rect, std::min(pose.width, pose.height) / 2);
    if (std::abs(pose.angle) > 0.000001) {
        QTransform turn;
        // QTransform applies the last call first: the centre goes to the origin, the path turns,
        // then it moves back.
        turn.translate(pose.center.x(), pose.center.y());
        turn.rotateRadians(pose.angle);
        turn.translate(-pose.center.x(), -pose.center.y());
        path = turn.map(path);
    }
    return path;
}

QPainterPath segmentPath(QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

QPainterPath circlePath(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath arcPath(QPointF centre, double radius, double from, double to) {
    // Qt counts angles anticlockwise in degrees; ours turn clockwise on a y-down canvas.
    QPainterPath path(centre + radius * QPointF(std::cos(from), std::sin(from)));
    const double degrees = 180.0 / std::numbers::pi;
    // The path already stands at the arc's start, so arcTo() adds no joining line. From 0 to π/2
    // becomes a sweep of −90°, from the right down to the bottom.
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -from * degrees,
               -(to - from) * degrees);
    return path;
}

QPointF quadraticPoint(QPointF p0, QPointF c, QPointF p2, double v) {
    return (1 - v) * (1 - v) * p0 + 2 * v * (1 - v) * c + v * v * p2;
}

void groundShadow(StoryCanvas& canvas, double centerX, double groundY, double width, double height, double opacity) {
    // The negated form also turns away NaN.
    if (!(opacity > 0 && width > 0 && height > 0)) return;
    QPainterPath path;
    path.addEllipse(QPointF(centerX, groundY), width / 2, height / 2);
    canvas.fill(path, Qt::black, opacity);
}

void impactRing(StoryCanvas& canvas, QPointF centre, double reach, double strength, double growth,
                const QColor& color) {
    // Growth 0 … 1 takes the radius from 0.1 to 0.4 of reach: 5 to 20 points for a reach of 50.
    const double radius = reach * (0.1 + 0.3 * growth);
    if (!(strength > 0 && radius > 0)) return;
    canvas.stroke(circlePath(centre, radius), color, strength,
                  {std::max(reach * 0.018, 1.0), Qt::RoundCap, Qt::MiterJoin, {}});
}

void sparkStreaks(StoryCanvas& canvas, QPointF origin, double length, const std::vector<double>& angles,
                  double progress, double strength, const QColor& color) {
    for (size_t i = 0; i < angles.size(); ++i) {
        // Later streaks hold their starting place longer, yet all finish at progress 1. The third
        // has lag 0.14, so progress 0.57 gives q 0.5. From the sixteenth angle on the lag exceeds
        // 1 and nothing is drawn.
        const double lag = 0.07 * static_cast<double>(i);
        const double q = StoryEasing::clamp01((progress - lag) / (1.0 - lag));
        const double opacity = strength * (1.0 - q);
        if (!(opacity > 0)) continue;
        // The minus makes positive angles point up the screen, opposite to the rig's clockwise
        // angles.
        const QPointF direction(std::cos(angles[i]), -std::sin(angles[i]));
        // For length 100 a streak runs from 8–16 points out to 17–43, lengthening as it fades.
        canvas.stroke(segmentPath(origin + length * (0.08 + 0.09 * q) * direction,
                                  origin + length * (0.16 + 0.27 * q) * direction),
                      color, opacity, {std::max(length * 0.018, 1.0), Qt::RoundCap, Qt::RoundJoin, {}});
    }
}

void travellingSpark(StoryCanvas& canvas, QPointF start, QPointF control, QPointF end, double travel, double radius,
                     double strength, const QColor& color) {
    if (!(strength > 0)) return;
    const double u = StoryEasing::clamp01(travel);
    const QPointF at = quadraticPoint(start, control, end, u);
    if (0.56 * strength > 0) {
        // The tail is a straight chord to the point 0.11 earlier on the curve; the clamp keeps it
        // from starting before `start`.
        canvas.stroke(segmentPath(quadraticPoint(start, control, end, StoryEasing::clamp01(u - 0.11)), at), color,
                      0.56 * strength, {0.95 * radius, Qt::RoundCap, Qt::RoundJoin, {}});
    }
    if (0.16 * strength > 0) {
        canvas.fillRadial(circlePath(at, 3.2 * radius), at, 3.2 * radius, color, 0.16 * strength,
                          QColor(Qt::transparent), 1);
    }
    // Drawn after the tail and glow so that the white core covers them.
    if (radius > 0) canvas.fill(circlePath(at, radius), Qt::white, strength);
    if (1.38 * radius > 0) {
        // For radius 10 the ring spans about 11.7 to 15.9, leaving a gap around the core.
        canvas.stroke(circlePath(at, 1.38 * radius), color, strength,
                      {std::max(0.42 * radius, 1.0), Qt::RoundCap, Qt::MiterJoin, {}});
    }
}

}  // namespace StoryDrawing

}  // namespace kw::app

/*
 * Paints one frame of a duel between an upright figure on the left and a crossed pair on the
 * right. The left one fires, the shot strikes and glances off, and the answering shot is stopped
 * by a curved shield. Movements, sparks and impacts are separate curves over the same clock, tied
 * together only by matching times, so shifting one event means shifting those that follow from it.
 * Sparks and details are placed from the drawn poses, not the targets, and so follow the figures
 * through the formation.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

namespace kw::app::SentinelDuelRenderer {

using namespace StoryEasing;

// Adds the smaller parts to the upright capsule around its drawn centre `body`. `recoil` lifts
// only the tip of the arm, with the elbow following by 0.38 of that.
void drawSentinelDetails(StoryCanvas& canvas, const StorySpace& space, QPointF body, const StoryTime& time,
                         double detail, double recoil) {
    if (detail <= 0) return;
    const double s = space.scale;
    const double k = space.figureScale();
    const double bx = body.x();
    const double by = body.y();
    const StoryTime& t = time;
    // The three groups come in one after another and leave in reverse: the arm (a) appears last,
    // at 0.68, and goes first, from 4.62, while the head (h) is first in and last out.
    const double h = detail * easeOutCubic(t.progress(0.42, 1.10)) * (1 - smootherstep(t.progress(5.06, 5.56)));
    const double g = detail * easeOutCubic(t.progress(0.52, 1.14)) * (1 - smootherstep(t.progress(4.92, 5.30)));
    const double a = detail * easeOutCubic(t.progress(0.68, 1.24)) * (1 - smootherstep(t.progress(4.62, 5.08)));
    const StoryStroke round{0, Qt::RoundCap, Qt::RoundJoin, {}};
    auto piece = [&](QPointF centre, double width, double height, double angle, double strength) {
        if (strength > 0) canvas.fill(StoryDrawing::capsulePath({centre, width, height, angle}), Qt::black, strength);
    };
    auto line = [&](QPointF from, QPointF to, const QColor& color, double strength, double width) {
        if (!(strength > 0)) return;
        StoryStroke style = round;
        style.width = width;
        canvas.stroke(StoryDrawing::segmentPath(from, to), color, strength, style);
    };
    piece({bx + 1.5 * s, by - 31 * s}, 23 * k, 17 * k, 0, h);
    piece({bx + 2 * s, by - 14 * s}, 27 * k, 9 * k, storyRadians(-6), g);
    // This coloured line has to come after the head piece, which is black and would cover it.
    line({bx + 2.5 * s, by - 31 * s}, {bx + 9.5 * s, by - 31 * s}, space.colors.start, h, 2.3 * k);
    piece({bx + s, by + 25 * s}, 21 * k, 9 * k, 0, g);
    piece({bx - 4.5 * s, by + 35 * s}, 8 * k, 18 * k, storyRadians(13), g);
    piece({bx + 5 * s, by + 35 * s}, 8 * k, 18 * k, storyRadians(-11), g);
    const QPointF shoulder(bx + 4 * s, by - 10 * s);
    // The tip is 1 unit above the shoulder at rest and 3.5 units at full recoil. draw computes the
    // same shoulder and tip for its spark, so a change here must be made there too.
    const QPointF tip(shoulder.x() + 31 * s, shoulder.y() - s * (1 + 2.5 * recoil));
    // The elbow lies 38% of the way to the tip and 2 units below the straight line, which gives
    // the arm a slight bend.
    const QPointF elbow(shoulder.x() + 0.38 * 31 * s, shoulder.y() + 0.38 * (tip.y() - shoulder.y()) + 2 * s);
    line(shoulder, elbow, Qt::black, a, 5 * k);
    line(elbow, tip, Qt::black, a, 3.4 * k);
}

void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope) {
    const StoryTime& t = time;
    const double s = space.scale;
    const double k = space.figureScale();
    // W is the wind-up before the shot, L the kick of firing from 1.72, V the blow taken at 3.65
    // and D the drone's jolt when hit at 2.12. R narrows the cross around the hit, and G tilts it
    // before the answering shot; R is back at zero at 2.94, when G begins.
    const double W = easeInCubic(t.progress(1.28, 1.72)) * (1 - easeOutCubic(t.progress(2.06, 2.42)));
    const double L = t.pulse(1.72, 2.18);
    const double V = t.pulse(3.65, 4.40);
    const double D = t.pulse(2.12, 2.72);
    const double R = storyRadians(9) * easeOutQuint(t.progress(1.98, 2.24)) * (1 - smootherstep(t.progress(2.52, 2.94)));
    const double G = easeInCubic(t.progress(2.94, 3.28)) * (1 - smootherstep(t.progress(3.65, 4.12)));

    HVRig target;
    // W and L push the body left and V pushes it right, while W and V also lower it. At rest it
    // leans −4°; V alone at 1 makes that −6.8°.
    target.upright = {space.point(82, 96) + QPointF(-s * (2.2 * W + 3.2 * L - 2.2 * V), s * (1.5 * W + 2 * V)), 18 * k,
                      58 * k, storyRadians(3.6 * L - 2.2 * W - 2.8 * V - 4)};
    const QPointF drone = space.point(234, 88) + QPointF(2 * s * D, 0);
    // R turns the two strokes towards each other, from ±32° to ±23° at its full 9°. G turns both
    // the same way, to 27° and −37°, so the whole cross leans.
    target.slash = {drone, 10 * k, 72 * k, storyRadians(32) - R - storyRadians(5) * G};
    target.backslash = {drone, 10 * k, 72 * k, storyRadians(-32) + R - storyRadians(5) * G};
    const HVRig drawn = HVRig::formed(space, target, envelope.formation);

    const QPointF body = drawn.upright.center;
    const QPointF a = drawn.slash.center;
    const QPointF b = drawn.backslash.center;
    // The mean of both drawn centres keeps the head between the strokes even where the two differ.
    const QPointF mid = (a + b) / 2;
    const QPointF strike(a.x() - 23 * s, a.y() - 2 * s);
    const QPointF shield(body.x() + 25 * s, body.y() - 4 * s);
    const StoryColors& colors = space.colors;

    // The shadows are painted before the figures so that they lie beneath them. They take their x
    // from the bodies but keep a fixed ground height, so a body that dips does not move its shadow
    // down.
    const double ground = space.point(160, 139).y() + 1.5 * s;
    StoryDrawing::groundShadow(canvas, body.x(), ground, 30 * s, 3.2 * s, 0.08 * envelope.visibility);
    StoryDrawing::groundShadow(canvas, a.x(), ground, 42 * s, 3.2 * s, 0.07 * envelope.visibility);
    drawn.draw(canvas, Qt::black, 1);
    drawSentinelDetails(canvas, space, body, t, envelope.action, L);

    if (envelope.action > 0) {
        const QPointF head(mid.x(), mid.y() - 28 * s);
        canvas.fill(StoryDrawing::capsulePath({head, 27 * k, 11 * k, 0}), Qt::black, envelope.action);
        if (0.38 * envelope.action > 0) {
            // The slit narrows from 14 units to 8.4 as G rises to 1, just before the answering
            // shot.
            const double half = s * (7 - 2.8 * G);
            canvas.stroke(StoryDrawing::segmentPath({mid.x() - half, head.y()}, {mid.x() + half, head.y()}),
                          colors.end, 0.38 * envelope.action, {2.2 * k, Qt::RoundCap, Qt::RoundJoin, {}});
        }
    }

    // The same points as in drawSentinelDetails, with L as the recoil, so the spark leaves the tip
    // of the arm as drawn.
    const QPointF shoulder(body.x() + 4 * s, body.y() - 10 * s);
    const QPointF tip(shoulder.x() + 31 * s, shoulder.y() - s * (1 + 2.5 * L));
    const auto cube = [](double x) { return x * x * x; };
    // The spark arrives at 2.12, when the glancing spark, the streaks and the drone's jolt start.
    // The cubed fade drops quickly: halfway through, at 2.17, an eighth of the strength is left.
    StoryDrawing::travellingSpark(canvas, tip, (tip + strike) / 2 + QPointF(0, -5 * s), strike,
                                  easeOutQuint(t.progress(1.72, 2.12)), 2.6 * s,
                                  envelope.action * easeOutCubic(t.progress(1.70, 1.76)) * cube(1 - t.progress(2.12, 2.22)),
                                  colors.start);
    StoryDrawing::travellingSpark(canvas, strike, strike + QPointF(15 * s, -16 * s), strike + QPointF(24 * s, -45 * s),
                                  easeOutQuint(t.progress(2.12, 2.48)), 2.1 * s,
                                  envelope.action * easeOutCubic(t.progress(2.10, 2.16)) * cube(1 - t.progress(2.46, 2.58)),
                                  colors.end);
    StoryDrawing::sparkStreaks(canvas, strike, 20 * s, {0.88, 0.56}, easeOutCubic(t.progress(2.12, 2.56)),
                               smootherstep(t.progress(2.10, 2.16)) * (1 - smootherstep(t.progress(2.44, 2.60))),
                               colors.end);
    const QPointF muzzle(b.x() - 19 * s, b.y() + s);
    // This shot lands at 3.65, the moment the body's recoil and the impact ring begin.
    StoryDrawing::travellingSpark(canvas, muzzle, (muzzle + shield) / 2 + QPointF(0, 6 * s), shield,
                                  easeOutQuint(t.progress(3.25, 3.65)), 3.2 * s,
                                  envelope.action * easeOutCubic(t.progress(3.23, 3.31)) * cube(1 - t.progress(3.65, 3.76)),
                                  colors.end);

    const double arcStrength =
        envelope.action * easeOutCubic(t.progress(3.26, 3.40)) * (1 - smootherstep(t.progress(4.12, 4.52)));
    // The arc grows from its fixed start at −1.18 to 0.43 when settle gives 1, and is fully open
    // as the shot arrives. While the end is not past the start there is no arc to stroke, hence
    // the test below.
    const double arcEnd = settle(t.progress(3.30, 3.65), 0.2) * 1.61 - 1.18;
    if (arcStrength > 0 && arcEnd > -1.18) {
        canvas.stroke(StoryDrawing::arcPath(shield, 23 * s, -1.18, arcEnd), colors.start, arcStrength,
                      {3 * s, Qt::RoundCap, Qt::MiterJoin, {}});
    }
    StoryDrawing::impactRing(canvas, shield, 34 * s,
                             smootherstep(t.progress(3.63, 3.69)) * cube(1 - t.progress(3.78, 4.16)),
                             easeOutCubic(t.progress(3.65, 4.14)), colors.end);
}

}  // namespace kw::app::SentinelDuelRenderer

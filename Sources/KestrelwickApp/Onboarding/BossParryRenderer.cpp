/*
 * Paints one frame of a short clash between an upright bar on the left and a crossed pair of bars
 * on the right, from the time and envelope passed in. Eased windows of time give the motion
 * amounts, these place the bars, and the reaching line, ring and arc are then drawn around the
 * result. No state is kept between calls, so frames can be drawn in any order.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <cmath>

namespace kw::app::BossParryRenderer {

using namespace StoryEasing;

void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope) {
    const StoryTime& t = time;
    const double s = space.scale;
    const double k = space.figureScale();
    const QPointF contact = space.point(134, 84);
    const double bossX = space.point(232, 89).x();
    const double bossY = space.point(232, 89).y();

    // The windows follow one another: wind-up to 2.02, strike to 2.32, recoil from 2.38 to 3.05,
    // and a slight return from 3.55. I, H, A and w are not taken back, so each later one adds to
    // the pose already reached.
    const double I = easeInCubic(t.progress(1.34, 2.02));
    const double H = easeInOutCubic(t.progress(2.02, 2.32));
    const double A = settle(t.progress(2.38, 3.05), 0.14);
    const double w = smootherstep(t.progress(3.55, 4.2));
    const double b = easeInCubic(t.progress(1.34, 2.18)) * (1 - smootherstep(t.progress(3.05, 3.55)));

    HVRig target;
    target.upright = {space.point(92, 103) + QPointF(-2 * k * b, 3 * k * b), 12 * k, 64 * k, storyRadians(-6)};
    // In degrees this goes from 34 to 26 after the wind-up, 56 at the strike, 51 after the recoil
    // and 54 at the end.
    const double theta = storyRadians(34 + 30 * H - 8 * I - 5 * A + 3 * w);
    const double thickness = 12 * k * (1 + 0.025 * I);
    // At H = 1 the centre lies 43, half the bar's length of 86, from the contact point along the
    // bar, so its lower end touches that point.
    target.slash = {QPointF(bossX + H * (contact.x() + 43 * k * std::sin(theta) - bossX) + k * (30 * A - 6 * w),
                            bossY + H * (contact.y() - 43 * k * std::cos(theta) - bossY)),
                    thickness, 86 * k, theta};
    target.backslash = {QPointF(bossX + k * (16 * A - 7 * H - 4 * w), bossY), thickness, 86 * k,
                        storyRadians(2 * w + 10 * H - 3 * I - 4 * A - 34)};
    const HVRig drawn = HVRig::formed(space, target, envelope.formation);
    const StoryColors& colors = space.colors;

    // Taken from the drawn rig, not the target, so the hand stays with the bar while the figure
    // forms.
    const QPointF hero = drawn.upright.center;
    const QPointF hand(hero.x() + 4 * s, hero.y() - 18 * s);
    const double V = easeOutCubic(t.progress(0.48, 1.24)) * (1 - smootherstep(t.progress(4.72, 5.28)));
    const double Y = (1 - smootherstep(t.progress(2.6, 3.2))) * easeOutQuint(t.progress(2.18, 2.32));
    const QPointF reach = hand + 39 * s * V * QPointF(std::cos(0.88), -std::sin(0.88));
    // Y reaches 1 at 2.32, just as the strike ends, so the tip and the bar meet at the contact
    // point.
    const QPointF tip = reach + (contact - reach) * Y;

    const double ground = space.point(160, 139).y() + 1.5 * k;
    StoryDrawing::groundShadow(canvas, hero.x(), ground, 30 * k, 3.2 * k, 0.075 * envelope.visibility);
    StoryDrawing::groundShadow(canvas, drawn.backslash.center.x(), ground, 54 * k, 3.5 * k, 0.07 * envelope.visibility);
    drawn.draw(canvas, Qt::black, 1);

    if (envelope.action > 0) {
        const double a = envelope.action * V;
        if (a > 0) {
            canvas.stroke(StoryDrawing::segmentPath({hand.x() - 8 * s * V, hand.y() + 2 * s},
                                                    {hand.x() + 8 * s * V, hand.y() - 2 * s}),
                          Qt::black, a, {4.2 * k, Qt::RoundCap, Qt::RoundJoin, {}});
            canvas.stroke(StoryDrawing::segmentPath(hand, tip), colors.start, a, {3 * k, Qt::RoundCap, Qt::RoundJoin, {}});
            canvas.fill(StoryDrawing::circlePath(tip, 1.8 * k), Qt::white, a);
        }
        // Between 3.22 and 3.4 the mark dims to 0.36 * 0.12, about 0.043.
        const double o = envelope.action * 0.36 *
                         (1 - 0.88 * smootherstep(t.progress(3.05, 3.22)) * (1 - smootherstep(t.progress(3.4, 3.55))));
        const QPointF mid = (drawn.slash.center + drawn.backslash.center) / 2;
        if (o > 0) {
            canvas.stroke(StoryDrawing::segmentPath({mid.x() - 8 * s, mid.y() - 31 * s}, {mid.x() + 8 * s, mid.y() - 31 * s}),
                          colors.end, o, {2.5 * k, Qt::RoundCap, Qt::RoundJoin, {}});
        }
    }

    const double u = smootherstep(t.progress(2.30, 2.34)) * (1 - smootherstep(t.progress(2.42, 2.98)));
    StoryDrawing::impactRing(canvas, contact, 34 * k, u, easeOutCubic(t.progress(2.32, 2.90)), colors.start);
    if (u > 0) {
        // The arc opens from -1.25 to 0.10; until it has begun to sweep there is nothing to
        // stroke.
        const double end = -1.25 + 1.35 * easeOutQuint(t.progress(2.18, 2.38));
        if (end > -1.25) {
            canvas.stroke(StoryDrawing::arcPath(contact, 18 * k, -1.25, end), colors.end, u,
                          {2.4 * k, Qt::RoundCap, Qt::MiterJoin, {}});
        }
    }
}

}  // namespace kw::app::BossParryRenderer

/*
 * Draws one moment of a hammer striking a pair of crossed bars, as a function of the story time
 * alone, so frames can be drawn in any order. The upright capsule takes its pose from
 * hammerTarget, and the whole rig is then formed by the envelope. The shadow, heat and travelling
 * spark take their places from that formed rig, while ring and sparks stay at a fixed impact
 * point. The paint order is the stacking order: shadow, rig, hot tip, impact, heat, spark.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"
#include "DesignSystem/Shapes.hpp"

#include <QTransform>

#include <cmath>

namespace kw::app::EmberForgeRenderer {

using namespace StoryEasing;

// Each branch starts from the pose the one before ends on, so the hammer does not jump. The strike
// ends at 80 - 12 = 68 degrees over (186, 88), where the recoil begins; the recoil ends at 68 - 86
// = -18 degrees over (102, 60), where the settling begins. Change an end pose and its neighbour
// together.
CapsulePose hammerTarget(const StorySpace& space, double seconds) {
    const StoryTime t{seconds};
    const double s = space.scale;
    const double length = s * (66 + 1.2 * t.pulse(2.9, 3.58));
    if (seconds < 1.62) return {space.point(91, 55), 7.5 * s, length, storyRadians(-12)};
    if (seconds < 2.04) {
        const double e = easeInOutCubic(t.progress(1.62, 1.92));
        return {StoryDrawing::quadraticPoint(space.point(91, 55), space.point(126, 20), space.point(186, 88), e), 7.5 * s,
                length, storyRadians(80 * e - 12)};
    }
    if (seconds < 3.1) {
        const double e = easeInOutCubic(t.progress(2.04, 3.1));
        return {StoryDrawing::quadraticPoint(space.point(186, 88), space.point(152, 26), space.point(102, 60), e),
                7.5 * s, length, storyRadians(68 - 86 * e)};
    }
    const double e = settle(t.progress(3.1, 4.38), 0.104);
    const QPointF from = space.point(102, 60);
    return {from + (space.point(92, 70) - from) * e, 7.5 * s, length, storyRadians(18 * e - 18)};
}

// Grows two bars out of the middle of each pose, one towards either end. Bar n starts 0.07 s after
// bar n - 1 and takes 0.8 s, so with two poses the last one (n = 3) runs from 2.13 to 2.93.
void drawHeatFronts(StoryCanvas& canvas, const std::vector<CapsulePose>& poses, const StoryTime& time, double opacity,
                    const StoryColors& colors) {
    // Written as a negation so that a NaN opacity draws nothing either.
    if (!(opacity > 0) || poses.empty()) return;
    for (size_t index = 0; index < poses.size(); ++index) {
        const CapsulePose& pose = poses[index];
        for (int side = 0; side < 2; ++side) {
            const double n = static_cast<double>(2 * index + static_cast<size_t>(side));
            const double w = time.progress(1.92 + 0.07 * n, 2.72 + 0.07 * n);
            // The floor of 0.1 keeps the rectangle from being empty before the bar has begun to
            // grow.
            const double length = std::max(pose.height / 2 * easeOutCubic(w), 0.1);
            const double breadth = 0.3 * pose.width;
            QPointF direction(std::sin(pose.angle), -std::cos(pose.angle));
            if (side == 1) direction = -direction;
            // Half the length along the direction keeps the inner end on the pose's centre while
            // the outer end moves.
            const QPointF centre = pose.center + direction * (length / 2);
            QPainterPath front = Shapes::continuousRoundedRect(
                QRectF(centre.x() - breadth / 2, centre.y() - length / 2, breadth, length), std::min(length, breadth) / 2);
            if (std::abs(pose.angle) > 0.000001) {
                QTransform turn;
                // QTransform applies the last call first: the bar moves to the origin, turns
                // there, and moves back.
                turn.translate(centre.x(), centre.y());
                turn.rotateRadians(pose.angle);
                turn.translate(-centre.x(), -centre.y());
                front = turn.map(front);
            }
            canvas.fill(front, side == 0 ? colors.start : colors.end, 0.68 * opacity);
        }
    }
}

void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope) {
    const StoryTime& t = time;
    const double s = space.scale;
    const double k = space.figureScale();
    const double q = t.pulse(2.9, 3.58);

    HVRig target;
    target.upright = hammerTarget(space, t.seconds);
    // The same pulse lowers the crossing point and lengthens all three capsules, so the figure
    // reacts as one.
    const QPointF anvil = space.point(222, 94 + q);
    target.slash = {anvil, 11 * k, k * (76 + 1.2 * q), storyRadians(29)};
    target.backslash = {anvil, 11 * k, k * (76 + 1.2 * q), storyRadians(-29)};
    const HVRig drawn = HVRig::formed(space, target, envelope.formation);

    const CapsulePose& hammer = drawn.upright;
    const QPointF tip = hammer.center + QPointF(std::sin(hammer.angle), -std::cos(hammer.angle)) * (hammer.height / 2);
    // The hammer's tip at the strike: half of its length of 66 from (186, 88) at 68 degrees, about
    // 31 right and 12 up. It is fixed, so the ring and sparks stay where the blow landed while the
    // hammer recoils.
    const QPointF impact =
        space.point(186, 88) + s * 33 * QPointF(std::sin(storyRadians(68)), -std::cos(storyRadians(68)));
    const StoryColors& colors = space.colors;

    StoryDrawing::groundShadow(canvas, drawn.slash.center.x(), space.point(160, 139).y() + 1.5 * s, 48 * s, 3 * s,
                               0.065 * envelope.visibility);
    drawn.draw(canvas, Qt::black, 1);
    if (envelope.action > 0) canvas.fill(StoryDrawing::circlePath(tip, 2.2 * s), colors.start, envelope.action);

    // Rises just before the swing ends at 1.92 and fades from 2.04, when the recoil starts.
    const double m = smootherstep(t.progress(1.88, 1.94)) * (1 - smootherstep(t.progress(2.04, 2.34)));
    StoryDrawing::impactRing(canvas, impact, 30 * s, m, easeOutCubic(t.progress(1.90, 2.28)), colors.start);
    if (m > 0) {
        StoryDrawing::sparkStreaks(canvas, impact, 22 * s, {1.02, 0.70, 0.38}, easeOutCubic(t.progress(1.90, 2.38)), m,
                                   colors.end);
    }
    // The backslash comes first in the list, so its bars heat up before those of the slash.
    drawHeatFronts(canvas, {drawn.backslash, drawn.slash}, t,
                   envelope.action * easeOutCubic(t.progress(1.92, 2.12)) * (1 - smootherstep(t.progress(3.58, 4.38))),
                   colors);
    // Sets off at 3.58, just as the heat fronts begin to fade, and aims at the current tip, so it
    // still meets the hammer while that is settling.
    StoryDrawing::travellingSpark(canvas, drawn.slash.center, space.point(150, 48), tip,
                                  easeInOutCubic(t.progress(3.58, 4.28)), 2.2 * s,
                                  envelope.action * smootherstep(t.progress(3.56, 3.68)) *
                                      (1 - smootherstep(t.progress(4.20, 4.38))),
                                  colors.start);
}

}  // namespace kw::app::EmberForgeRenderer

/*
 * Paints one frame of an animation in which two capsules circle an upright one and then meet at a
 * single point to form a cross. The whole picture follows from the time and envelope passed in, so
 * nothing is kept between frames. The target poses go through HVRig::formed first, and the beacon
 * and its spark are placed from the poses it returns.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <cmath>

namespace kw::app::OrbitalRelayRenderer {

using namespace StoryEasing;

namespace {

// The size factor runs from 0.9 at the top of the orbit (sine −1, as y grows downwards) to 1.02 at
// the bottom, so the nearer module looks larger.
double orbitDepth(double angle) { return 0.9 + 0.12 * (std::sin(angle) + 1) / 2; }

CapsulePose orbitModule(const StorySpace& space, double angle, double dock, double dockAngle) {
    const double k = space.figureScale();
    const QPointF orbit = space.point(176, 82) + k * QPointF(48 * std::cos(angle), 34 * std::sin(angle));
    const QPointF dockPoint = space.point(208, 84);
    const double depth = orbitDepth(angle);
    // The turn towards the docking angle takes the short way, as a blended capsule does.
    const CapsulePose along{orbit, 8.5 * k * depth, 62 * k * depth, angle + storyRadians(90)};
    // Only the angle is taken from this blend, so the zero sizes of the second pose never reach
    // the result.
    const double turned = along.interpolated({orbit, 0, 0, dockAngle}, dock).angle;
    return {orbit + (dockPoint - orbit) * dock, along.width, along.height, turned};
}

}  // namespace

void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope) {
    const StoryTime& t = time;
    const double k = space.figureScale();
    // −90° plus 450° gives 360°, and the last 7° ease it to 367°. The turning ends at 4.12, just
    // as docking starts, so the modules leave from points that stand still.
    const double phi = storyRadians(-90 + 450 * easeInOutCubic(t.progress(1.62, 3.70)) +
                                    7 * easeOutCubic(t.progress(3.70, 4.12)));
    const double dock = settle(t.progress(4.12, 5.28), 0.096);

    HVRig target;
    target.upright = {space.point(112, 84), 7.5 * k, 64 * k, 0};
    target.slash = orbitModule(space, phi, dock, storyRadians(38));
    // Half a turn apart on the orbit, the modules share one centre at dock = 1, tilted 38° either
    // way.
    target.backslash = orbitModule(space, phi + storyRadians(180), dock, storyRadians(-38));
    const HVRig drawn = HVRig::formed(space, target, envelope.formation);
    const StoryColors& colors = space.colors;
    const double action = envelope.action;

    QPainterPath orbit;
    orbit.addEllipse(space.point(176, 82), 48 * k, 34 * k);
    canvas.stroke(orbit, Qt::black,
                  action * easeOutCubic(t.progress(0.72, 1.42)) * (1 - smootherstep(t.progress(4.12, 4.92))) * 0.085,
                  {1.2 * k, Qt::FlatCap, Qt::MiterJoin, {3 * k, 5 * k}});

    const auto figure = [&](const CapsulePose& pose) { canvas.fill(StoryDrawing::capsulePath(pose), Qt::black, 1); };
    // The module higher on the orbit (the smaller sine) is farther away: behind the tower. B's
    // sine is −sin φ exactly; computed from φ + 180° it would carry rounding, and a tie (B first)
    // would go either way.
    const bool aBehind = std::sin(phi) < -std::sin(phi);
    figure(aBehind ? drawn.slash : drawn.backslash);
    figure(drawn.upright);
    figure(aBehind ? drawn.backslash : drawn.slash);

    const QPointF beacon(drawn.upright.center.x(), drawn.upright.center.y() - 0.36 * drawn.upright.height);
    if (action > 0) canvas.fill(StoryDrawing::circlePath(beacon, 2.4 * k), colors.start, action);
    // The spark's end is the module's current centre, so it still lands while the module moves.
    StoryDrawing::travellingSpark(canvas, beacon, (beacon + drawn.slash.center) / 2 + QPointF(0, -8 * k),
                                  drawn.slash.center, easeOutQuint(t.progress(2.38, 2.64)), 1.9 * k,
                                  action * smootherstep(t.progress(2.36, 2.42)) * (1 - smootherstep(t.progress(2.64, 2.76))),
                                  colors.start);
    const double flash = action * t.pulse(5.2, 5.7);
    const QPointF dockPoint = space.point(208, 84);
    if (0.16 * flash > 0) {
        canvas.fillRadial(StoryDrawing::circlePath(dockPoint, 18 * k), dockPoint, 18 * k, colors.end, 0.16 * flash,
                          QColor(Qt::transparent), 1);
    }
    if (flash > 0) canvas.fill(StoryDrawing::circlePath(dockPoint, 2.2 * k), colors.end, flash);
}

}  // namespace kw::app::OrbitalRelayRenderer

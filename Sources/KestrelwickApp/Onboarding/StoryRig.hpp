#pragma once

// What the five loading stories share: the design space their geometry is given in and its
// mapping onto a canvas, the easing vocabulary, the time envelope of a story, the logo mark as a
// rig of three capsules, the stage and the logo tile, and four effects. Everything here is a pure
// function of its inputs: a frame is drawn from (story, second, canvas size) alone, so any second
// can be drawn at any time, in any order, as often as wanted.

#include "Onboarding/LoadingStory.hpp"

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <vector>

class QPalette;

namespace kw::app {

class StoryCanvas;

// The design tokens a frame draws with, resolved once for the palette it is shown on.
struct StoryColors {
    QColor inset{242, 242, 244};
    QColor hairline{0, 0, 0, 26};
    QColor flat{201, 65, 27};
    QColor start{201, 65, 27};
    QColor end{185, 42, 42};
    static StoryColors resolved(const QPalette& palette, bool increasedContrast = false);
    bool operator==(const StoryColors&) const = default;
};

// Degrees to the radians every angle here is kept in (positive turns clockwise on screen).
constexpr double storyRadians(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }

// The 320 × 166.4 design field (centre (160, 83.2), y down) fitted into a canvas of points.
struct StorySpace {
    double width = 0;
    double height = 0;
    double scale = 0;   // points per design unit
    QPointF origin;     // canvas point of design (0, 0)
    double markSize = 0;
    StoryColors colors;

    static StorySpace make(double width, double height, StoryColors colors = {});
    // Narrow canvases pull the figures towards the centre line and draw them larger.
    bool isCompact() const { return width < 230; }
    // k in the stories: the figures' unit.
    double figureScale() const { return isCompact() ? scale * 1.16 : scale; }
    // A design point on the canvas (x pulled 22 % towards the centre line when compact).
    QPointF point(double x, double y) const;
    QPointF centre() const { return point(160, 83.2); }
};

// Easing: plain numbers of plain numbers.
namespace StoryEasing {
double clamp01(double x);
double smootherstep(double x);
double easeInCubic(double x);
double easeOutCubic(double x);
double easeInOutCubic(double x);
double easeOutQuint(double x);
// A smootherstep that first lags, then overshoots by a few per cent.
double settle(double x, double amount);
}  // namespace StoryEasing

struct StoryTime {
    double seconds = 0; // within the loop, 0 … 7
    // (t − a) / (b − a) clamped; a step at `to` when to ≤ from.
    double progress(double from, double to) const;
    // sin² of the way through (from, to), 0 outside it.
    double pulse(double from, double to) const;
};

struct StoryEnvelope {
    double visibility = 0; // 0 on the logo card, 1 while the story plays
    double formation = 0;  // 0 the mark, 1 the story's figures
    double action = 0;     // strength of props, glows and sparks
    bool operator==(const StoryEnvelope&) const = default;
};

// When a story forms, acts and dissolves.
struct StoryTiming {
    double formationEnd;
    double actionFull;
    double actionFadeFrom;
    double actionFadeTo;
    double releaseFrom;
    static StoryTiming of(LoadingStory story);
    StoryEnvelope envelope(double seconds) const;
};

// A capsule of a size, centred on a canvas point and turned about its centre.
struct CapsulePose {
    QPointF center;
    double width = 0;
    double height = 0;
    double angle = 0; // radians
    // The pose `amount` of the way to `other` (not clamped: it extrapolates), turning the short
    // way modulo a half turn, since a capsule looks the same after one.
    CapsulePose interpolated(const CapsulePose& other, double amount) const;
    bool operator==(const CapsulePose&) const = default;
};

// The logo mark's three capsules, or the figures a story forms from them.
struct HVRig {
    CapsulePose upright;
    CapsulePose slash;
    CapsulePose backslash;

    // The mark as laid out in the tile.
    static HVRig mark(const StorySpace& space);
    // The mark blended towards a story's figures by `formation`.
    static HVRig formed(const StorySpace& space, const HVRig& target, double formation);
    // Fills upright, backslash and slash, each on its own; nothing at opacity 0 or below.
    void draw(StoryCanvas& canvas, const QColor& color, double opacity) const;
};

namespace StoryChrome {
// The backdrop card and its glow.
void stage(StoryCanvas& canvas, const StorySpace& space);
// The white logo tile at an opacity.
void tile(StoryCanvas& canvas, const StorySpace& space, double opacity);
}  // namespace StoryChrome

namespace StoryDrawing {
QPainterPath capsulePath(const CapsulePose& pose);
QPainterPath segmentPath(QPointF from, QPointF to);
QPainterPath circlePath(QPointF centre, double radius);
// The circular arc about `centre` from angle `from` to `to` (radians, increasing: clockwise on screen).
QPainterPath arcPath(QPointF centre, double radius, double from, double to);
// The quadratic Bézier point (1 − v)² p0 + 2v(1 − v) c + v² p2.
QPointF quadraticPoint(QPointF p0, QPointF c, QPointF p2, double v);

void groundShadow(StoryCanvas& canvas, double centerX, double groundY, double width, double height, double opacity);
void impactRing(StoryCanvas& canvas, QPointF centre, double reach, double strength, double growth, const QColor& color);
void sparkStreaks(StoryCanvas& canvas, QPointF origin, double length, const std::vector<double>& angles,
                  double progress, double strength, const QColor& color);
void travellingSpark(StoryCanvas& canvas, QPointF start, QPointF control, QPointF end, double travel, double radius,
                     double strength, const QColor& color);
}  // namespace StoryDrawing

}  // namespace kw::app

#pragma once

// The shapes the design system draws: rounded rectangles with the continuous corner curve,
// capsules, strokes along the inside of a shape's edge and soft drop shadows.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace kw::app::Shapes {

// A rounded rectangle whose corners ease into the straight edges (the curve starts 1.28 radii
// from the corner rather than one); the radius shrinks to fit a small rectangle.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// A rectangle whose shorter sides are half circles.
QPainterPath capsule(const QRectF& rect);

// Strokes the rounded rectangle along the inside of its edge: the line lies within `rect`.
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);

// A soft shadow of the rounded rectangle, spread over `blur` pixels and moved down by `dy`. Drawn
// once per size and look and then copied from a cache, onto the pixels paintShadowLayered fills.
void paintShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double dy);
// The same shadow drawn layer by layer each time, never cached.
void paintShadowLayered(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur,
                        double dy);

// A linear gradient brush from `start` at the top-leading corner to `end` at the bottom-trailing one.
QBrush diagonalGradient(const QRectF& rect, const QColor& start, const QColor& end);

}  // namespace kw::app::Shapes

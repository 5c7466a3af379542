#include "DesignSystem/Shapes.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace kw::app::Shapes {

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double limit = std::min(rect.width(), rect.height()) / 2.0;
    radius = std::max(0.0, radius);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // The curve's reach along each edge and its control points' distance from the corner. When
    // the reach has to shrink to fit, the corner tends to a circular arc (a capsule's end).
    double reach = radius * 1.28;
    double control = reach * 0.2915;
    if (reach > limit) {
        reach = limit;
        control = reach * 0.4477;
    }
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r - control, t, r, t + control, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b - control, r - control, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + control, b, l, b - control, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + control, l + control, t, l + reach, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    return continuousRoundedRect(rect, std::min(rect.width(), rect.height()));
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
    if (width <= 0 || color.alpha() == 0) return;
    const double half = width / 2.0;
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.restore();
}

void paintShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double dy) {
    if (color.alpha() == 0) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const QRectF moved = rect.translated(0, dy);
    if (blur <= 0) {
        painter.setBrush(color);
        painter.drawPath(continuousRoundedRect(moved, radius));
        painter.restore();
        return;
    }
    // Concentric layers, each adding a little opacity, fall off towards the outside like a blur.
    const int steps = std::clamp(static_cast<int>(blur), 2, 12);
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / static_cast<float>(steps) * 1.6f);
    for (int i = steps; i >= 1; --i) {
        const double spread = blur * (static_cast<double>(i) / steps) * 0.6;
        painter.setBrush(layer);
        painter.drawPath(continuousRoundedRect(moved.adjusted(-spread, -spread, spread, spread), radius + spread));
    }
    painter.restore();
}

QBrush diagonalGradient(const QRectF& rect, const QColor& start, const QColor& end) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return QBrush(gradient);
}

}  // namespace kw::app::Shapes

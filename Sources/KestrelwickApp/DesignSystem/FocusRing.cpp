/*
 * Strokes a translucent ring in the info colour inside a control's shape.
 */
#include "DesignSystem/FocusRing.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"

#include <QPainter>

namespace kw::app::FocusRing {

void paint(QPainter& painter, const QRectF& shape, double cornerRadius) {
    QColor color = DS::info.resolved(QPalette());
    color.setAlphaF(0.85f);
    painter.save();
    // Keeps the ring at 0.85 even when the caller paints faded.
    painter.setOpacity(1);
    Shapes::strokeInside(painter, shape, cornerRadius, color, 2.5);
    painter.restore();
}

}  // namespace kw::app::FocusRing

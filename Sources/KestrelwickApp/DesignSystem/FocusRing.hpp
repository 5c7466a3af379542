#pragma once

// The ring that shows which control has the keyboard focus, drawn inside the control's shape.

class QPainter;
class QRectF;

namespace kw::app::FocusRing {

void paint(QPainter& painter, const QRectF& shape, double cornerRadius);

}  // namespace kw::app::FocusRing

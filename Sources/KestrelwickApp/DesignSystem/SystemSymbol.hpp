#pragma once

// Our own drawings of the system symbols the screens name ("xmark", "info.circle.fill", …),
// kept as SVG files and tinted with a token's colour when drawn.

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace kw::app::SystemSymbol {

// True when a drawing of that name exists.
bool exists(const QString& name);
// Draws the symbol filling `bounds` (its aspect kept, centred) in `tint`. Draws nothing for an
// unknown name.
void paint(QPainter& painter, const QString& name, const QRectF& bounds, const QColor& tint);
// The symbol as a square pixmap of `pixelSize` logical pixels at `devicePixelRatio`.
QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, double devicePixelRatio = 1.0);

}  // namespace kw::app::SystemSymbol

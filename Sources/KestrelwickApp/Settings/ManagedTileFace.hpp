#pragma once

// The face of a launcher's game tile, drawn once per cover and size.

#include <QColor>
#include <QImage>

#include <optional>

namespace kw::app {

// The face of one tile: its art (the cover filling the tile, cropped to it, or the placeholder
// wash without one) inside a rounded rectangle with a hairline edge, transparent outside it. The
// grid draws faces one to one, so painting a tile never scales or clips; the pixels are worked
// out here without a painter, at any thread (the grid makes cover faces on the worker).
struct ManagedTileColors {
    QColor surface;       // under the placeholder wash
    QColor washStart;     // the wash's top-leading end, with its opacity
    QColor washEnd;       // its bottom-trailing end
    QColor edge;          // the hairline, with its opacity
    bool operator==(const ManagedTileColors&) const = default;
};
QImage managedTileFace(QSize size, const std::optional<QImage>& cover, const ManagedTileColors& colors,
                       qreal devicePixelRatio = 1);

}  // namespace kw::app

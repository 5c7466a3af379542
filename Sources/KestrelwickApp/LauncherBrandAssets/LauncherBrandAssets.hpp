#pragma once

// The launcher vendors' marks: seven SVG drawings compiled into the application, each decoded
// once per process, when first asked for, into a mask (the mark's coverage, one byte a pixel),
// which a badge tints. Nothing is read from disk or the network.

#include "Launchers/LauncherKind.hpp"

#include <QByteArray>
#include <QImage>

#include <map>
#include <utility>
#include <vector>

namespace kw::app::LauncherBrandAssets {

// The side of a decoded mask in pixels: large enough that a badge scales it down at any size it
// is drawn. The largest badge is 40 points, its mark at most 70% of that: 28 points, 112 pixels
// even at four pixels a point. A mask, once decoded, is held for the whole run.
constexpr int maskSide = 128;

// The SVG text of each vendor's mark, in table order: steam, epic, rockstar, gog, ubisoft, ea,
// battlenet. No mark for the custom kind.
const std::vector<std::pair<LauncherKind, QByteArray>>& sources();

// Decodes drawings into masks; a drawing that does not decode leaves its kind out, silently.
// Safe on any thread (it paints into images, never into pixmaps).
std::map<LauncherKind, QImage> decode(const std::vector<std::pair<LauncherKind, QByteArray>>& drawings);

// One vendor's decoded mark (a null image for the custom kind or a drawing that does not
// decode), made on its first use from any thread and never changed afterwards. A badge asks for
// its own vendor's alone, so the marks of vendors never shown are never decoded.
const QImage& mark(LauncherKind kind);

// Every vendor's decoded mark, made on the first call from any thread and never changed
// afterwards; the images are the ones mark() gives.
const std::map<LauncherKind, QImage>& images();

}  // namespace kw::app::LauncherBrandAssets

#pragma once

// A picture that was painted into holds the painter's engine, with the scratch buffers it grew
// while drawing (spans, outlines, clips, strokes), for as long as the picture lives. A picture
// kept for later copies (a cache, a widget's drawn face, an icon) is kept as a copy of its pixels
// alone, made once the painting is done.

#include <QImage>
#include <QPixmap>

namespace kw::app {

// The same pixels at the same pixel ratio, without the engine.
QImage keptPicture(const QImage& painted);
QPixmap keptPicture(const QPixmap& painted);

}  // namespace kw::app

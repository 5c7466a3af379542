#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

namespace kw::app {

// Runs `then` once, on the GUI thread, right after `widget` has painted for the first time, so
// that work which can wait never delays the first frame. A widget that is not painted within
// `atLatest` (hidden, never exposed) does not hold the work back longer than that. Call before
// the widget is shown. The work is dropped when the widget goes first.
void afterFirstPaint(QWidget& widget, std::function<void()> then,
                     std::chrono::milliseconds atLatest = std::chrono::seconds(2));

// Shows the top-level `window` and then `content`, a widget inside it, before the window's first
// frame is painted: that frame is the same as if both were shown at once. Showing a widget inside a
// window tells the accessibility bridge, whose start (a connection to the session bus, which may
// search for a bus to launch) would otherwise come before the window system is even asked to map
// the window; this way it comes after that, as it does for the window's own announcement. Call it
// on a window not yet shown, with `content` not hidden on purpose.
void showWindowThenContent(QWidget& window, QWidget& content);

}  // namespace kw::app

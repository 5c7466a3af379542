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

}  // namespace kw::app

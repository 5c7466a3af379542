#pragma once

// Return and Enter (the keypad's too) press a focused button, as Space does. With Ctrl, Alt or
// Meta held they are left to the window's shortcuts.

class QAbstractButton;
class QKeyEvent;

namespace kw::app {

// Presses `button` and accepts `event` when it is such a key; false otherwise.
bool pressOnReturn(QAbstractButton& button, QKeyEvent& event);

}  // namespace kw::app

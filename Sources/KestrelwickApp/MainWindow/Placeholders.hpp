#pragma once

// Stand-ins for screens that later subsystems build (the unified library). Each keeps the
// constructor's place and the callbacks the main window wires, so that the real screen replaces
// it without other changes.

#include <QWidget>

#include <functional>

namespace kw::app {

// A whole screen's stand-in: its title, a line of text, and a way back when given one.
class ScreenPlaceholder : public QWidget {
    Q_OBJECT
public:
    ScreenPlaceholder(const QString& title, const QString& text, const QString& backTitle = {},
                      std::function<void()> onBack = {}, QWidget* parent = nullptr);
};

}  // namespace kw::app

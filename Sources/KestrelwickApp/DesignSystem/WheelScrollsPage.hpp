#pragma once

#include <QObject>

class QApplication;
class QWidget;

namespace kw::app {

// A mouse wheel turned over a picker, slider or spin box that the person has not clicked scrolls
// the page around it instead of changing the value: scrolling a long settings pane must never
// choose (and save) a setting on the way. A control with focus takes the wheel as before. Such
// controls no longer take focus from the wheel itself, so only a click or the keyboard arms them.
// One filter on the application covers every pane, those made later included. GUI thread.
class WheelScrollsPage final : public QObject {
    Q_OBJECT

public:
    // Installs the one filter on `application`; a second call does nothing.
    static void install(QApplication& application);
    // Whether a wheel over `control` would change its value rather than scroll: a picker, slider
    // or spin box that has focus.
    static bool takesWheel(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelScrollsPage(QObject* parent);
};

}  // namespace kw::app

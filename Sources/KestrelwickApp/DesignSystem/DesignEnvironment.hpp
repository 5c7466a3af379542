#pragma once

// What the views read from their surroundings rather than from their own fields: reduced motion
// and increased contrast (settings of ours, off by default, standing in for the system's
// accessibility switches) and whether animations run at all (tests turn them off). A value set on
// a widget holds for it and everything inside it; otherwise the application's value holds.

class QObject;
class QWidget;

namespace kw::app {

struct DesignEnvironment {
    static bool reduceMotion(const QWidget* widget);
    static bool increasedContrast(const QWidget* widget);
    // `scope` is a widget (for it and its children) or the application (for every window).
    static void setReduceMotion(QObject* scope, bool on);
    static void setIncreasedContrast(QObject* scope, bool on);

    // Animations of the design system: on unless turned off (tests, screenshots).
    static bool animationsEnabled();
    static void setAnimationsEnabled(bool on);
};

}  // namespace kw::app

/*
 * Keeps the two accessibility settings as dynamic properties on Qt objects: a lookup climbs from a
 * widget through its parents to the application and ends at false. Setting one writes the
 * property, then schedules a repaint of the widgets it reaches. The animation switch works apart
 * from this, as one process-wide flag that repaints nothing.
 */
#include "DesignSystem/DesignEnvironment.hpp"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <atomic>

namespace kw::app {

namespace {

constexpr const char* reduceMotionProperty = "kwReduceMotion";
constexpr const char* increasedContrastProperty = "kwIncreasedContrast";

std::atomic<bool> animations{true};

// The nearest object that has the property decides, even when its value is false: with true on the
// application and false on a dialog, a button in that dialog gets false. A null widget goes
// straight to the application.
bool lookUp(const QWidget* widget, const char* property) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(property);
        if (value.isValid()) return value.toBool();
    }
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        const QVariant value = application->property(property);
        if (value.isValid()) return value.toBool();
    }
    return false;
}

// Views repaint themselves on a palette change; a changed setting is announced the same way.
void set(QObject* scope, const char* property, bool on) {
    if (!scope) return;
    scope->setProperty(property, on);
    if (auto* widget = qobject_cast<QWidget*>(scope)) {
        widget->update();
        for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
    } else {
        // The application has no child widgets to walk, so each window and its contents are
        // repainted instead.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            top->update();
            for (QWidget* child : top->findChildren<QWidget*>()) child->update();
        }
    }
}

}  // namespace

bool DesignEnvironment::reduceMotion(const QWidget* widget) { return lookUp(widget, reduceMotionProperty); }
bool DesignEnvironment::increasedContrast(const QWidget* widget) { return lookUp(widget, increasedContrastProperty); }
void DesignEnvironment::setReduceMotion(QObject* scope, bool on) { set(scope, reduceMotionProperty, on); }
void DesignEnvironment::setIncreasedContrast(QObject* scope, bool on) { set(scope, increasedContrastProperty, on); }
bool DesignEnvironment::animationsEnabled() { return animations.load(); }
void DesignEnvironment::setAnimationsEnabled(bool on) { animations.store(on); }

}  // namespace kw::app

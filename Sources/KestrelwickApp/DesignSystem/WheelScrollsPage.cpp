#include "DesignSystem/WheelScrollsPage.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace kw::app {
namespace {

constexpr const char* installedProperty = "kwWheelScrollsPage";

// The controls whose value a wheel changes. A scroll bar is a slider too, but turning the wheel
// over one is scrolling.
bool isValueControl(const QWidget* widget) {
    if (!widget || qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget);
}

// Hands the wheel to the scrolling panes around `control`, nearest first, until one scrolls.
void scrollAround(QWidget* control, const QWheelEvent& wheel) {
    for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(outer);
        if (!area || !area->viewport()->isAncestorOf(control)) continue;
        QWidget* viewport = area->viewport();
        const QPointF at = viewport->mapFromGlobal(wheel.globalPosition());
        QWheelEvent passed(at, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                           wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
        passed.setAccepted(false);
        QCoreApplication::sendEvent(viewport, &passed);
        if (passed.isAccepted()) return;
    }
}

}  // namespace

WheelScrollsPage::WheelScrollsPage(QObject* parent) : QObject(parent) {}

void WheelScrollsPage::install(QApplication& application) {
    if (application.property(installedProperty).toBool()) return;
    application.setProperty(installedProperty, true);
    application.installEventFilter(new WheelScrollsPage(&application));
}

bool WheelScrollsPage::takesWheel(const QWidget* control) { return isValueControl(control) && control->hasFocus(); }

bool WheelScrollsPage::eventFilter(QObject* watched, QEvent* event) {
    // Only widgets matter; another object's event (a task on its way to the GUI thread) is not read.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish) return false;
    if (!isValueControl(widget)) return false;
    if (type == QEvent::Polish) {
        // The toolkit gives these controls focus on a wheel before anyone sees the event.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus()) return false;
    scrollAround(widget, *static_cast<QWheelEvent*>(event));
    // Never the control's: its value stays as the person left it.
    event->accept();
    return true;
}

}  // namespace kw::app

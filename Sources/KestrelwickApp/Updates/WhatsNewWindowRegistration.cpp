/*
 * Keeps the controller's list of main windows in step with the window this zero-sized widget sits
 * in. follow runs at construction and after show and parent changes; when the window differs, it
 * unregisters the old one before registering the new, and the destructor withdraws the last.
 */
#include "Updates/WhatsNewWindowRegistration.hpp"

#include "Updates/WhatsNewController.hpp"

#include <QEvent>

namespace kw::app {

WhatsNewWindowRegistration::WhatsNewWindowRegistration(WhatsNewController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    follow();
}

WhatsNewWindowRegistration::~WhatsNewWindowRegistration() {
    if (controller_ && registered_) controller_->unregisterWindow(registered_);
}

bool WhatsNewWindowRegistration::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Show also covers an ancestor moved into another window, which sends this widget no
    // ParentChange of its own.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) follow();
    return handled;
}

void WhatsNewWindowRegistration::follow() {
    // A registration without a parent is its own window: it stands for no main window.
    QWidget* present = parentWidget() ? window() : nullptr;
    if (present == registered_) return;
    if (controller_ && registered_) controller_->unregisterWindow(registered_);
    registered_ = present;
    if (controller_ && registered_) controller_->registerWindow(registered_);
}

}  // namespace kw::app

/*
 * Turns a plain or Shift-held Return or Enter into an animated click; the result tells the caller
 * whether the key still needs handling.
 */
#include "DesignSystem/ReturnPress.hpp"

#include <QAbstractButton>
#include <QKeyEvent>

namespace kw::app {

bool pressOnReturn(QAbstractButton& button, QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    button.animateClick();
    event.accept();
    return true;
}

}  // namespace kw::app

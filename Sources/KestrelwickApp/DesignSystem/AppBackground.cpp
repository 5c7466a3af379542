/*
 * Fills the widget's whole rectangle with the canvas token, resolved against this widget anew at
 * every paint.
 */
#include "DesignSystem/AppBackground.hpp"

#include "DesignSystem/DesignTokens.hpp"

#include <QPainter>

namespace kw::app {

AppBackground::AppBackground(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

void AppBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

}  // namespace kw::app

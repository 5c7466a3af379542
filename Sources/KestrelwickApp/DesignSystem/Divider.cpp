/*
 * Fills a widget fixed at one pixel across its line with the hairline colour.
 */
#include "DesignSystem/Divider.hpp"

#include "DesignSystem/DesignTokens.hpp"

#include <QPainter>

namespace kw::app {

Divider::Divider(QWidget* parent, Qt::Orientation orientation) : QWidget(parent) {
    // The orientation is the direction of the line: a horizontal one has a fixed height and
    // stretches in width.
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    setFocusPolicy(Qt::NoFocus);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::hairline.resolved(this));
}

}  // namespace kw::app

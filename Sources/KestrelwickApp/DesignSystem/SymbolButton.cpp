/*
 * Paints one symbol centred in a fixed square and takes its clicks from QAbstractButton. The name
 * serves as both accessible name and tooltip, and the colour token is resolved at each paint, so
 * the button holds no colour of its own.
 */
#include "DesignSystem/SymbolButton.hpp"

#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QKeyEvent>
#include <QPainter>

namespace kw::app {

SymbolButton::SymbolButton(const QString& symbol, const QString& name, const ColorToken& token, int side,
                           int symbolSize, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), token_(token), side_(side), symbolSize_(symbolSize) {
    setAccessibleName(name);
    setPlainToolTip(*this, name);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(side, side);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    // A side of 28 with a symbol of 16 leaves 6 pixels on each edge.
    const double inset = (side_ - symbolSize_) / 2.0;
    SystemSymbol::paint(painter, symbol_, QRectF(inset, inset, symbolSize_, symbolSize_), token_.resolved(this));
    if (hasFocus()) FocusRing::paint(painter, QRectF(rect()), 6);
}

void SymbolButton::keyPressEvent(QKeyEvent* event) {
    // Keys pressOnReturn declines, Space among them, go on to the base class.
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

}  // namespace kw::app

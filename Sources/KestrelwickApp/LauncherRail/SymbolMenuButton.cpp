#include "LauncherRail/SymbolMenuButton.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QEvent>

namespace kw::app {

SymbolMenuButton::SymbolMenuButton(const QString& symbol, const QString& name, const QString& toolTip, QSize size,
                                   QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
    setAutoRaise(true);
    setFixedSize(size);
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    setAccessibleName(name);
    setPlainToolTip(*this, toolTip);
    setFocusPolicy(Qt::StrongFocus);
    tint();
}

void SymbolMenuButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) tint();
}

void SymbolMenuButton::tint() {
    const QColor ink = parentWidget() ? DS::inkSecondary.resolved(parentWidget()) : DS::inkSecondary.resolved(this);
    setIcon(QIcon(SystemSymbol::pixmap(symbol_, ink, 16, 2.0)));
}

}  // namespace kw::app

#include "LauncherRail/SymbolMenuButton.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace kw::app {

SymbolMenuButton::SymbolMenuButton(const QString& symbol, const QString& name, const QString& toolTip, QSize size,
                                   QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
    setAutoRaise(true);
    setFixedSize(size);
    setPopupMode(QToolButton::InstantPopup);
    setAccessibleName(name);
    setPlainToolTip(*this, toolTip);
    setFocusPolicy(Qt::StrongFocus);
    tint();
}

void SymbolMenuButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) tint();
}

// The tool button as the style draws it, without the arrow that marks its menu. (A style sheet
// hiding the arrow gave every button a style sheet style of its own, with its parsed rules.)
void SymbolMenuButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void SymbolMenuButton::tint() {
    const QColor ink = parentWidget() ? DS::inkSecondary.resolved(parentWidget()) : DS::inkSecondary.resolved(this);
    setIcon(QIcon(SystemSymbol::pixmap(symbol_, ink, 16, 2.0)));
}

}  // namespace kw::app

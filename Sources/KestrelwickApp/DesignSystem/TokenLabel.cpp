#include "DesignSystem/TokenLabel.hpp"

#include "DesignSystem/DesignEnvironment.hpp"

#include "DesignSystem/PlainText.hpp"

#include <QApplication>

#include <algorithm>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace kw::app {

TokenLabel::TokenLabel(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent, double opacity)
    : QLabel(parent), token_(token), opacity_(opacity) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    recolor();
}

void TokenLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    if (mode != Qt::ElideNone) setWordWrap(false);
    updateGeometry();
    update();
}

QString TokenLabel::shownText() const {
    if (elide_ == Qt::ElideNone) return text();
    return fontMetrics().elidedText(text(), elide_, std::max(0, contentsRect().width()));
}

QSize TokenLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (elide_ == Qt::ElideNone) return size;
    const QMargins margins = contentsMargins();
    size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QString(QChar(0x2026))) + margins.left() +
                                             margins.right()));
    return size;
}

void TokenLabel::paintEvent(QPaintEvent* event) {
    if (elide_ == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

bool TokenLabel::event(QEvent* event) {
    // A shortened text shows whole in the tooltip, unless the label has a tooltip of its own.
    if (event->type() == QEvent::ToolTip && elide_ != Qt::ElideNone && toolTip().isEmpty()) {
        if (isElided()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text()), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

void TokenLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolor();
    QLabel::changeEvent(event);
}

// The token reads the surrounding palette, not this label's own (whose text colour it sets).
// Each colour group gets the token's value for that group: a label made while its window is
// disabled (under the start-up splash) shows the enabled colour once the window is enabled,
// and Qt picks the group by the label's state without asking us again.
void TokenLabel::recolor() {
    if (recoloring_) return;
    recoloring_ = true;
    QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const bool contrast = DesignEnvironment::increasedContrast(this);
    QPalette own = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        around.setCurrentColorGroup(group);
        QColor color = token_.resolved(around, contrast);
        color.setAlphaF(color.alphaF() * static_cast<float>(opacity_));
        own.setColor(group, QPalette::WindowText, color);
        own.setColor(group, QPalette::Text, color);
    }
    setPalette(own);
    recoloring_ = false;
}

}  // namespace kw::app

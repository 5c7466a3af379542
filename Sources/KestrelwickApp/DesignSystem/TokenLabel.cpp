#include "DesignSystem/TokenLabel.hpp"

#include "DesignSystem/DesignEnvironment.hpp"

#include <QApplication>
#include <QEvent>

namespace kw::app {

TokenLabel::TokenLabel(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent, double opacity)
    : QLabel(parent), token_(token), opacity_(opacity) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    recolor();
}

void TokenLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolor();
    QLabel::changeEvent(event);
}

// The token reads the surrounding palette, not this label's own (whose text colour it sets).
void TokenLabel::recolor() {
    if (recoloring_) return;
    recoloring_ = true;
    const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QColor color = token_.resolved(around, DesignEnvironment::increasedContrast(this));
    color.setAlphaF(color.alphaF() * static_cast<float>(opacity_));
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color);
    own.setColor(QPalette::Text, color);
    setPalette(own);
    recoloring_ = false;
}

}  // namespace kw::app

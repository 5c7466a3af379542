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

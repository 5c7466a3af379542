#include "DesignSystem/TextField.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/Shapes.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace kw::app {

namespace {

constexpr double wellRadius = 8;
constexpr int wellHeight = 30;
constexpr int wellTextInset = 10;
// The placeholder is the text colour at this opacity: lower falls under 4.5:1 on the light well.
constexpr double placeholderOpacity = 0.65;

}  // namespace

TextField::TextField(Chrome chrome, QWidget* parent) : QLineEdit(parent), chrome_(chrome) {
    // The platform's frame is square and hard-edged; the well below is drawn instead.
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(DesignFonts::body());
    if (chrome_ == Chrome::well) {
        setTextMargins(wellTextInset, 0, wellTextInset, 0);
        setFixedHeight(wellHeight);
    }
    recolor();
}

QColor TextField::placeholderColor(const QPalette& around) {
    QColor color = around.color(QPalette::Text);
    color.setAlphaF(color.alphaF() * static_cast<float>(placeholderOpacity));
    return color;
}

QColor TextField::wellColor(const QPalette& around) {
    QColor fill = DS::inset.resolved(around);
    fill.setAlphaF(fill.alphaF() * 0.65f);
    return fill;
}

QSize TextField::sizeHint() const {
    QSize hint = QLineEdit::sizeHint();
    if (chrome_ == Chrome::well) hint.setHeight(wellHeight);
    return hint;
}

void TextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolor();
    QLineEdit::changeEvent(event);
}

// The field's own palette holds only what it draws differently from its surroundings (no base
// of its own, the placeholder), worked out for each state from the palette around it; every
// other colour still comes from the surroundings, so an appearance switch reaches it.
void TextField::recolor() {
    if (recoloring_) return;
    recoloring_ = true;
    QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QPalette own = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        around.setCurrentColorGroup(group);
        own.setColor(group, QPalette::Base, Qt::transparent);
        own.setColor(group, QPalette::PlaceholderText, placeholderColor(around));
    }
    setPalette(own);
    recoloring_ = false;
}

void TextField::paintEvent(QPaintEvent* event) {
    if (chrome_ == Chrome::well) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.5);
        const QRectF shape = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(wellColor(palette()));
        painter.drawPath(Shapes::continuousRoundedRect(shape, wellRadius));
        Shapes::strokeInside(painter, shape, wellRadius, DS::hairline.resolved(this), 1);
        if (hasFocus()) FocusRing::paint(painter, shape, wellRadius);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace kw::app

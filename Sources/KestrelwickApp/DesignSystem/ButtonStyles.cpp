/*
 * Paints push buttons from a description of their look and eases them between up and down, and
 * between pointer out and pointer in. Signals and hover events start an animation, which writes
 * its progress into pressed_ or hover_ and asks for a repaint; paintEvent passes both to the
 * subclass's lookAt and draws the ButtonLook it gets back. The size hint, the public rectangles
 * and the spinner's place come from resolvedLook instead, so they do not follow the animations.
 * The content's width is added up in both contentLeft and sizeHint, which have to agree.
 */
#include "DesignSystem/ButtonStyles.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace kw::app {

namespace {

constexpr int pressDurationMs = 120;

// Linear: mix(7, 2, 0.5) is 4.5. Nothing clamps the amount, so callers pass a progress between 0
// and 1.
double mix(double from, double to, double amount) { return from + (to - from) * amount; }

// Replaces the colour's own alpha rather than scaling it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

// Nothing in here may ask for a look: lookAt is pure virtual and the subclass is not constructed
// yet. WA_Hover makes Qt send the hover events that event() waits for.
StyledButton::StyledButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), pressAnimation_(new QVariantAnimation(this)), hoverAnimation_(new QVariantAnimation(this)) {
    setPlainText(*this, text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(text);
    for (QVariantAnimation* animation : {pressAnimation_, hoverAnimation_}) {
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    connect(pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        pressed_ = v.toDouble();
        update();
    });
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hover_ = v.toDouble();
        update();
    });
    // Wired to the signals rather than to mouse events, so a press with Space animates as well.
    connect(this, &QAbstractButton::pressed, this, [this] { animate(pressAnimation_, pressed_, 1, pressDurationMs); });
    connect(this, &QAbstractButton::released, this, [this] { animate(pressAnimation_, pressed_, 0, pressDurationMs); });
}

// Starts from the value reached so far, so a release halfway through a press turns back from there
// without a jump. A running animation writes the member through the valueChanged connection made
// in the constructor; the reference is written directly when animations are off or the duration is
// 0 or less.
void StyledButton::animate(QVariantAnimation* animation, double& value, double target, int durationMs) {
    // Needed for the direct path too: a running animation would go on overwriting the value set
    // below.
    animation->stop();
    if (!DesignEnvironment::animationsEnabled() || durationMs <= 0) {
        value = target;
        update();
        return;
    }
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->setDuration(durationMs);
    animation->start();
}

// A symbol widens the content by its side plus the gap, so the layout has to ask for the size hint
// again.
void StyledButton::setSymbol(const QString& name) {
    symbol_ = name;
    updateGeometry();
    update();
}

namespace {

// The symbol's side beside a title: the font's pixel size, and the gap between it and the title.
double symbolSide(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : 13; }
constexpr double symbolGap = 6;
// The spinner before a title: the mini control size, 7 before the title.
constexpr int buttonSpinnerSide = 12;
constexpr double buttonSpinnerGap = 7;

double spinnerWidth(bool shows) { return shows ? buttonSpinnerSide + buttonSpinnerGap : 0; }

}  // namespace

// Called again after a change of title, it moves the spinner to the title's new start.
void StyledButton::setShowsSpinner(bool shows) {
    showsSpinner_ = shows;
    // Created on first use and then kept, shown or hidden, as a child the button owns.
    if (shows && !spinner_) {
        spinner_ = new Spinner(buttonSpinnerSide, this);
        // Clicks on the spinner have to reach the button beneath it.
        spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (spinner_) {
        spinner_->setVisible(shows);
        placeSpinner();
    }
    updateGeometry();
    update();
}

QWidget* StyledButton::spinner() const { return spinner_; }

// Centres spinner, symbol and title in the shape as one run. With the centre at 100, a spinner
// (19), a symbol of 13 with its gap of 6 and a title 60 wide, the content is 98 and starts at 51;
// the symbol is then at 70 and the title runs from 89 to 149. Content wider than the shape sticks
// out equally on both sides.
double StyledButton::contentLeft(const ButtonLook& look, const QRectF& shape) const {
    const QFontMetricsF metrics(look.font);
    const double symbolWidth = symbol_.isEmpty() ? 0 : symbolGap + symbolSide(look.font);
    const double content = spinnerWidth(showsSpinner_) + metrics.horizontalAdvance(text()) + symbolWidth;
    return shape.center().x() - content / 2;
}

QRectF StyledButton::symbolRect(const ButtonLook& look, const QRectF& shape) const {
    if (symbol_.isEmpty()) return {};
    const double side = symbolSide(look.font);
    return QRectF(contentLeft(look, shape) + spinnerWidth(showsSpinner_), shape.center().y() - side / 2, side, side);
}

QRectF StyledButton::titleRect(const ButtonLook& look, const QRectF& shape) const {
    const QFontMetricsF metrics(look.font);
    const double symbolWidth = symbol_.isEmpty() ? 0 : symbolSide(look.font) + symbolGap;
    return QRectF(contentLeft(look, shape) + spinnerWidth(showsSpinner_) + symbolWidth, shape.top(),
                  metrics.horizontalAdvance(text()), shape.height());
}

QRectF StyledButton::symbolRect() const {
    return symbolRect(resolvedLook(), QRectF(rect()).marginsRemoved(shadowMargins().toMarginsF()));
}

QRectF StyledButton::titleRect() const {
    return titleRect(resolvedLook(), QRectF(rect()).marginsRemoved(shadowMargins().toMarginsF()));
}

// The spinner is a child widget that paintEvent does not draw, so its place, rounded to whole
// pixels, and its tint are handed over here.
void StyledButton::placeSpinner() {
    if (!spinner_) return;
    const QRectF shape = QRectF(rect()).marginsRemoved(shadowMargins().toMarginsF());
    const double left = contentLeft(resolvedLook(), shape);
    spinner_->setGeometry(static_cast<int>(std::lround(left)),
                          static_cast<int>(std::lround(shape.center().y() - buttonSpinnerSide / 2.0)), buttonSpinnerSide,
                          buttonSpinnerSide);
    spinner_->setTint(resolvedLook().foreground);
}

void StyledButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

// The content and its padding are rounded up before the shadow's room is added. A regular primary
// button with a title 60.4 wide needs 60.4 + 36 = 96.4, so 97, plus margins of 8 and 8: 113.
QSize StyledButton::sizeHint() const {
    const ButtonLook look = resolvedLook();
    const QFontMetricsF metrics(look.font);
    const QMargins margins = shadowMargins();
    const double symbolWidth = symbol_.isEmpty() ? 0 : symbolGap + symbolSide(look.font);
    const double width = std::ceil(spinnerWidth(showsSpinner_) + metrics.horizontalAdvance(text()) + symbolWidth +
                                   2 * look.horizontalPadding);
    const double height = std::ceil(metrics.height() + 2 * look.verticalPadding);
    return QSize(static_cast<int>(width) + margins.left() + margins.right(),
                 static_cast<int>(height) + margins.top() + margins.bottom());
}

// hovering_ flips at once, for resolvedLook, while hover_ follows over hoverDurationMs or jumps
// where that is 0.
bool StyledButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
            hovering_ = true;
            animate(hoverAnimation_, hover_, 1, hoverDurationMs());
            break;
        case QEvent::HoverLeave:
            hovering_ = false;
            animate(hoverAnimation_, hover_, 0, hoverDurationMs());
            break;
        default:
            break;
    }
    return QAbstractButton::event(event);
}

void StyledButton::changeEvent(QEvent* event) {
    // Both changes can alter the look's colours, and the spinner holds its own tint, which a
    // repaint of the button alone would leave as it was.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        placeSpinner();
        update();
    }
    QAbstractButton::changeEvent(event);
}

// What pressOnReturn does not take goes to the base class, which handles Space.
void StyledButton::keyPressEvent(QKeyEvent* event) {
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

void StyledButton::paintEvent(QPaintEvent*) {
    const ButtonLook look = lookAt(pressed_, hover_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    const QRectF shape = QRectF(rect()).marginsRemoved(shadowMargins().toMarginsF());
    // Scales about the shape's centre; without the two translations the button would shrink
    // towards its top left corner.
    painter.translate(shape.center());
    painter.scale(look.scale, look.scale);
    painter.translate(-shape.center());

    if (look.shadowOpacity > 0) {
        Shapes::paintShadow(painter, shape, look.cornerRadius, withAlpha(look.fill, look.shadowOpacity),
                            look.shadowRadius, look.shadowOffsetY);
    }
    // setOpacity replaces the current value, so the fill's factor is multiplied by the button's
    // own. Restoring afterwards brings border and text back to look.opacity: a disabled primary
    // button has its fill at 0.45 under a label at full strength.
    painter.save();
    painter.setOpacity(look.opacity * look.fillOpacity);
    painter.setPen(Qt::NoPen);
    if (look.gradientFill) {
        painter.setBrush(Shapes::diagonalGradient(shape, DS::halvineStart.resolved(this), DS::halvineEnd.resolved(this)));
    } else {
        painter.setBrush(look.fill);
    }
    painter.drawPath(Shapes::continuousRoundedRect(shape, look.cornerRadius));
    painter.restore();
    Shapes::strokeInside(painter, shape, look.cornerRadius, look.stroke, look.strokeWidth);

    painter.setFont(look.font);
    painter.setPen(look.foreground);
    if (symbol_.isEmpty() && !showsSpinner_) {
        painter.drawText(shape, Qt::AlignCenter | Qt::TextSingleLine, text());
    } else {
        const QRectF title = titleRect(look, shape);
        painter.drawText(title, Qt::AlignVCenter | Qt::TextSingleLine, text());
        if (!symbol_.isEmpty()) SystemSymbol::paint(painter, symbol_, symbolRect(look, shape), look.foreground);
    }
    if (hasFocus()) FocusRing::paint(painter, shape, look.cornerRadius);
}

PrimaryButton::PrimaryButton(const QString& text, ButtonSize size, QWidget* parent)
    : StyledButton(text, parent), size_(size) {}

// Ignores hover. Disabling fades the fill and drops the shadow, but leaves the opacity of the
// whole at 1.
ButtonLook PrimaryButton::lookAt(double pressed, double) const {
    ButtonLook look;
    const bool enabled = isEnabled();
    look.font = isLarge() ? DesignFonts::headline(QFont::DemiBold) : DesignFonts::body(QFont::DemiBold);
    look.horizontalPadding = isLarge() ? 26 : 18;
    look.verticalPadding = isLarge() ? 13 : 9;
    look.cornerRadius = isLarge() ? 12 : 10;
    look.foreground = Qt::white;
    look.gradientFill = true;
    look.fill = DS::halvineEnd.resolved(this); // the shadow's tint
    look.fillOpacity = enabled ? 1.0 : 0.45;
    look.shadowOpacity = enabled ? 0.2 : 0.0;
    look.shadowRadius = mix(7, 2, pressed);
    look.shadowOffsetY = 3;
    const bool contrast = DesignEnvironment::increasedContrast(this);
    look.stroke = withAlpha(Qt::white, contrast ? 0.72 : 0.18);
    look.strokeWidth = contrast ? 2 : 1;
    // Reduced motion takes away the shrinking; the shadow's smaller radius still answers a press.
    look.scale = DesignEnvironment::reduceMotion(this) ? 1.0 : mix(1.0, 0.98, pressed);
    return look;
}

SecondaryButton::SecondaryButton(const QString& text, ButtonSize size, QWidget* parent)
    : StyledButton(text, parent), size_(size) {}

// Hover blends each channel, alpha included, from the translucent surface to the inset; if the
// inset is opaque, halfway gives an alpha of 0.775. Disabling fades label and border along with
// the fill.
ButtonLook SecondaryButton::lookAt(double pressed, double hover) const {
    ButtonLook look;
    look.font = isLarge() ? DesignFonts::headline(QFont::DemiBold) : DesignFonts::body(QFont::Medium);
    look.horizontalPadding = isLarge() ? 24 : 16;
    look.verticalPadding = isLarge() ? 12 : 8;
    look.cornerRadius = isLarge() ? 12 : 10;
    look.foreground = DS::ink.resolved(this);
    // The thin material: the surface, translucent; under the pointer the inset well.
    QColor material = DS::surface.resolved(this);
    material.setAlphaF(0.55f);
    const QColor inset = DS::inset.resolved(this);
    look.fill = QColor::fromRgbF(static_cast<float>(mix(material.redF(), inset.redF(), hover)),
                                 static_cast<float>(mix(material.greenF(), inset.greenF(), hover)),
                                 static_cast<float>(mix(material.blueF(), inset.blueF(), hover)),
                                 static_cast<float>(mix(material.alphaF(), inset.alphaF(), hover)));
    look.stroke = DS::hairline.resolved(this);
    look.strokeWidth = 1;
    look.opacity = isEnabled() ? 1.0 : 0.5;
    look.scale = mix(1.0, 0.98, pressed);
    return look;
}

TintedButton::TintedButton(const QString& text, QWidget* parent) : StyledButton(text, parent) {}

// A press deepens the tint's alpha from 0.12 to 0.2, so 0.16 halfway. Hover is ignored, and with
// no stroke or shadow the fill alone marks the shape.
ButtonLook TintedButton::lookAt(double pressed, double) const {
    ButtonLook look;
    look.font = DesignFonts::body(QFont::DemiBold);
    look.horizontalPadding = 16;
    look.verticalPadding = 8;
    look.cornerRadius = 10;
    look.foreground = DS::halvineText.resolved(this);
    look.fill = withAlpha(DS::halvineFlat.resolved(this), mix(0.12, 0.2, pressed));
    look.opacity = isEnabled() ? 1.0 : 0.5;
    look.scale = mix(1.0, 0.98, pressed);
    return look;
}

}  // namespace kw::app

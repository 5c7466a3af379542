/*
 * Builds the shared pieces of a sheet from child widgets, layouts and custom painting. The header
 * creates a close button only when it is given a callback, and that button funnels pointer,
 * keyboard and Escape through the one clicked signal that runs it. Colours and contrast are read
 * again at each paint, so the widgets store no colours themselves.
 */
#include "DesignSystem/DialogParts.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

#include <cmath>

namespace kw::app {

// DialogCloseButton

DialogCloseButton::DialogCloseButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt send the HoverEnter and HoverLeave events that event() turns into the darker
    // circle.
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // An empty callback is allowed; the button then does nothing when pressed.
        if (action) action();
    });
    // The cancel shortcut of the window the button is in: Escape presses it like a click.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With the window context Escape works wherever the focus is in that window, not just on this
    // button.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // click() emits clicked, so Escape runs the same callback as the pointer does.
        if (isEnabled() && isVisible()) click();
    });
}

bool DialogCloseButton::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter) {
        hovering_ = true;
        update();
    } else if (event->type() == QEvent::HoverLeave) {
        hovering_ = false;
        update();
    }
    // Hover events go on to the base class too, so its own handling is kept.
    return QAbstractButton::event(event);
}

void DialogCloseButton::keyPressEvent(QKeyEvent* event) {
    // Keys that pressOnReturn does not take go to the base class, which handles Space.
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

void DialogCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor circle = DS::ink.resolved(this);
    circle.setAlphaF(static_cast<float>(circleOpacity()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    const QRectF box(0, 0, 28, 28);
    painter.drawEllipse(box);
    // The 10-pixel symbol sits 9 from each edge of the 28-pixel button, which centres it.
    SystemSymbol::paint(painter, QStringLiteral("xmark"), QRectF(9, 9, 10, 10), DS::inkSecondary.resolved(this));
    // A radius of 14, half the button's side, makes the ring follow the circle.
    if (hasFocus()) FocusRing::paint(painter, box, 14);
}

// DialogHeader

DialogHeader::DialogHeader(const QString& title, const QString& subtitle, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    title_ = new TokenLabel(title, DS::ink, DesignFonts::system(17, QFont::DemiBold), this);
    // The accessible name holds the full title, even when the drawn one is cut short.
    title_->setAccessibleName(title);
    title_->setAccessibleDescription(QStringLiteral("header"));
    // A title naming something from outside (a launcher, a game) ends with "…" where the sheet's
    // width ends, rather than widening the sheet.
    title_->setElideMode(Qt::ElideRight);
    column->addWidget(title_);
    if (!subtitle.isEmpty()) {
        subtitle_ = new TokenLabel(subtitle, DS::inkSecondary, DesignFonts::system(12), this);
        subtitle_->setWordWrap(true);
        // Makes the size hint a minimum for the height, so the layout may give the subtitle more
        // room but should not squeeze it.
        subtitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        column->addWidget(subtitle_);
    }
    // The stretch gives spare width to the text, and the close button keeps its fixed size at the
    // end of the row.
    row->addLayout(column, 1);
    row->addSpacing(8);
    if (onClose) {
        close_ = new DialogCloseButton(std::move(onClose), this);
        row->addWidget(close_, 0, Qt::AlignVCenter);
    }
}

// SettingsGroup

SettingsGroup::SettingsGroup(double padding, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // Layout margins are whole pixels, so a padding of 12.5 becomes 13.
    const int p = static_cast<int>(std::lround(padding));
    layout->setContentsMargins(p, p, p, p);
    layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

double SettingsGroup::borderOpacity() const { return DesignEnvironment::increasedContrast(this) ? 1.0 : 0.55; }
double SettingsGroup::borderWidth() const { return DesignEnvironment::increasedContrast(this) ? 1.0 : 0.5; }

void SettingsGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(DS::surface.resolved(this));
    painter.drawPath(Shapes::continuousRoundedRect(shape, 10));
    QColor border = DS::hairline.resolved(this);
    // Scales the alpha the hairline already has. On a light palette with opaque text that is 0.1 ×
    // 0.55 = 0.055; increased contrast raises both factors, giving 0.3 × 1.0 = 0.3.
    border.setAlphaF(static_cast<float>(border.alphaF() * borderOpacity()));
    // Drawn after the fill, which would otherwise cover the border.
    Shapes::strokeInside(painter, shape, 10, border, borderWidth());
}

}  // namespace kw::app

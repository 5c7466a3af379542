/*
 * Provides two small fixed-size widgets: a symbol centred in its box, and a turning ring of spokes
 * that shows work in progress. The spinner's timer runs only between its show and hide events;
 * each tick advances the angle and asks for a repaint, and paintEvent draws from that angle.
 */
#include "DesignSystem/SymbolView.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/SystemSymbol.hpp"

#include <QPainter>
#include <QTimerEvent>

namespace kw::app {

SymbolView::SymbolView(const QString& name, const ColorToken& token, int pixelSize, int boxWidth, QWidget* parent)
    : QWidget(parent), name_(name), token_(token), pixelSize_(pixelSize), boxWidth_(boxWidth) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(name);
}

// A box width of zero or less means the box is as wide as the symbol.
QSize SymbolView::sizeHint() const { return {boxWidth_ > 0 ? boxWidth_ : pixelSize_, pixelSize_}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF((width() - pixelSize_) / 2.0, (height() - pixelSize_) / 2.0), QSizeF(pixelSize_, pixelSize_));
    SystemSymbol::paint(painter, name_, box, token_.resolved(this));
}

Spinner::Spinner(int pixelSize, QWidget* parent) : QWidget(parent), size_(pixelSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
}

void Spinner::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    // The timer_ check keeps a second show event from starting another timer, whose id would
    // overwrite the first. With animations off no timer starts and the spokes stand still.
    if (!timer_ && DesignEnvironment::animationsEnabled()) timer_ = startTimer(80);
}

void Spinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
    // A step is one spoke's spacing, so a full turn takes 12 ticks of 80 ms, about a second.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1.5 pixel margin leaves room for the round caps, which reach 0.8 pixels past a spoke's
    // end.
    const QRectF box(QPointF((width() - size_) / 2.0 + 1.5, (height() - size_) / 2.0 + 1.5), QSizeF(size_ - 3, size_ - 3));
    // Twelve spokes, the leading one darkest.
    painter.translate(box.center());
    const QColor ink = tint_.value_or(DS::inkSecondary.resolved(this));
    for (int i = 0; i < 12; ++i) {
        QColor spoke = ink;
        spoke.setAlphaF(spoke.alphaF() * static_cast<float>(0.25 + 0.75 * ((12 - i) % 12) / 11.0));
        painter.save();
        painter.rotate(angle_ - i * 30);
        painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -box.height() / 2 * 0.45), QPointF(0, -box.height() / 2));
        painter.restore();
    }
}

}  // namespace kw::app

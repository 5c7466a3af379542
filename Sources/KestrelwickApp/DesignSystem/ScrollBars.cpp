/*
 * Draws scroll bars as a faint track under a rounded thumb and passes other controls and metrics
 * on to the base style. useDesignScrollBars gives both bars of an area the one shared style. Qt
 * then asks pixelMetric for the thickness and subControlRect for the parts, and drawComplexControl
 * takes its thumb from that same subControlRect, so the painted thumb and the one the pointer
 * grabs agree. The style keeps no state between calls: position, range and hover come from the
 * option.
 */
#include "DesignSystem/ScrollBars.hpp"

#include "DesignSystem/DesignTokens.hpp"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace kw::app {

namespace {

constexpr double thumbOpacity = 0.42;
constexpr double thumbActiveOpacity = 0.6;  // under the pointer or dragged
constexpr double trackOpacity = 0.04;
constexpr int thumbInset = 2;

}  // namespace

ScrollBarStyle::ScrollBarStyle() = default;

// The application object owns the style and deletes it; the QPointer then reads null instead of
// dangling, and a later call would make a new one.
ScrollBarStyle& ScrollBarStyle::shared() {
    static QPointer<ScrollBarStyle> style;
    if (!style) {
        style = new ScrollBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    return *style;
}

int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) return extent;
    if (metric == PM_ScrollBarSliderMin) return thumbMinimum;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

// Lays out the parts along one axis from the option alone. With a range of 0 to 900, a page of 100
// and a 200 pixel bar, the thumb would be 100 * 200 / 1000 = 20 pixels and is raised to 28; at
// position 450 it starts at 86, halfway along the 172 pixels left.
QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                     const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    // The whole bar is the groove: no arrow buttons at its ends.
    const QRect groove(QPoint(0, 0), bar->rect.size());
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    // Taken in 64 bits, since maximum minus minimum can exceed an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0) {
        const qint64 page = std::max(1, bar->pageStep);
        // The lower bound is capped at the bar's length, so on a bar shorter than 28 pixels the
        // clamp's bounds stay in order.
        thumb = static_cast<int>(std::clamp<qint64>(page * length / (range + page), std::min(thumbMinimum, length), length));
    }
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    const auto span = [&](int from, int to) {
        return horizontal ? QRect(from, 0, to - from, groove.height()) : QRect(0, from, groove.width(), to - from);
    };
    QRect rect;
    switch (sub) {
    case SC_ScrollBarGroove: rect = groove; break;
    case SC_ScrollBarSlider: rect = span(start, start + thumb); break;
    case SC_ScrollBarSubPage: rect = span(0, start); break;
    case SC_ScrollBarAddPage: rect = span(start + thumb, length); break;
    default: return {};
    }
    // The parts were laid out from the origin, left to right; this moves them to the bar's place
    // and mirrors them in a right-to-left layout.
    return visualRect(bar->direction, bar->rect, rect.translated(bar->rect.topLeft()));
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Nothing to scroll: nothing drawn, track included. A pane that keeps its bar's room (so its
    // content does not move when the bar comes) shows no empty groove there.
    if (bar->maximum <= bar->minimum) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor ink = DS::ink.resolved(bar->palette);
    QColor track = ink;
    track.setAlphaF(trackOpacity);
    painter->fillRect(bar->rect, track);
    {
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                            (bar->state & (State_MouseOver | State_Sunken));
        QColor thumb = ink;
        // A disabled bar halves the thumb's opacity, so 0.42 becomes 0.21.
        thumb.setAlphaF((active ? thumbActiveOpacity : thumbOpacity) * ((bar->state & State_Enabled) ? 1.0 : 0.5));
        const QRectF shape = QRectF(subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget))
                                 .adjusted(thumbInset, thumbInset, -thumbInset, -thumbInset);
        const double radius = std::min(shape.width(), shape.height()) / 2.0;
        painter->setPen(Qt::NoPen);
        painter->setBrush(thumb);
        painter->drawRoundedRect(shape, radius, radius);
    }
    painter->restore();
}

void useDesignScrollBars(QAbstractScrollArea& area) {
    for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
        // setStyle does not take ownership, which lets many bars share the instance.
        bar->setStyle(&ScrollBarStyle::shared());
        bar->updateGeometry();
    }
}

}  // namespace kw::app

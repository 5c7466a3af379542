#pragma once

// What a person must be able to read off a scroll area's vertical bar, checked on its pixels: one
// bar shows, and its thumb (where the bar's style places it) is the mark that stands out from the
// track, at the top while the content is at its start and at the bottom at its end.

#include "App/AppTesting.hpp"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <string>

namespace kw::app::test {

inline void expectReadableScrollBar(QAbstractScrollArea& area, const std::string& where) {
    SCOPED_TRACE(where);
    QScrollBar* bar = area.verticalScrollBar();
    QWidget* window = area.window();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), bar->minimum()) << "nothing to scroll";
    const QRect areaInWindow(area.mapTo(window, QPoint(0, 0)), area.size());
    int shown = 0;
    for (QScrollBar* other : window->findChildren<QScrollBar*>()) {
        const QRect otherInWindow(other->mapTo(window, QPoint(0, 0)), other->size());
        if (other->isVisible() && other->orientation() == Qt::Vertical && otherInWindow.intersects(areaInWindow)) ++shown;
    }
    EXPECT_EQ(shown, 1) << "vertical bars over the area";
    for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "at the end" : "at the start");
        bar->setValue(atEnd ? bar->maximum() : bar->minimum());
        QApplication::processEvents();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        QStyle* style = bar->style();
        const QRect groove = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
        const QRect thumb = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QRect page = style->subControlRect(QStyle::CC_ScrollBar, &option,
                                                 atEnd ? QStyle::SC_ScrollBarSubPage : QStyle::SC_ScrollBarAddPage, bar);
        if (atEnd) {
            EXPECT_LE(groove.bottom() - thumb.bottom(), 1);
        } else {
            EXPECT_LE(thumb.top() - groove.top(), 1);
        }
        ASSERT_GE(page.height(), 8);
        const QImage image = window->grab().toImage();
        const QPoint origin = bar->mapTo(window, QPoint(0, 0));
        const qreal ratio = image.devicePixelRatio();
        const QColor thumbInk = image.pixelColor((thumb.center() + origin) * ratio);
        const QColor trackInk = image.pixelColor((page.center() + origin) * ratio);
        EXPECT_GE(contrastRatio(thumbInk, trackInk), 1.8)
            << "thumb " << thumbInk.name().toStdString() << ", track " << trackInk.name().toStdString();
    }
    bar->setValue(bar->minimum());
}

}  // namespace kw::app::test

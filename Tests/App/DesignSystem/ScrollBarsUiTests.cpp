// Our scroll bar's thumb is where the pointer finds it: a press on the track pages towards it, a
// drag of the thumb moves the content as far as the thumb went; with nothing to scroll the bar
// draws nothing.

#include "App/AppTesting.hpp"
#include "DesignSystem/ScrollBars.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace kw::app {
namespace {

QRect thumbOf(QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.pageStep = bar.pageStep();
    option.singleStep = bar.singleStep();
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
}

TEST(ScrollBarsUiTests, ThePointerFindsTheThumbWhereItIsDrawn) {
    test::application();
    QScrollArea area;
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    content->setFixedSize(200, 2000);
    area.setWidget(content);
    useDesignScrollBars(area);
    area.resize(300, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    EXPECT_EQ(bar->width(), ScrollBarStyle::extent);
    ASSERT_GT(bar->maximum(), 0);

    // The track below the thumb pages down, a page at a time.
    const QRect thumb = thumbOf(*bar);
    EXPECT_EQ(thumb.top(), 0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
    EXPECT_EQ(bar->value(), bar->pageStep());
    bar->setValue(0);

    // A drag of the thumb by 60 pixels scrolls by the same share of the content.
    const QPoint grip = thumbOf(*bar).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(0, 60));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(0, 60));
    const double expected = 60.0 * bar->maximum() / (bar->height() - thumb.height());
    EXPECT_NEAR(bar->value(), expected, bar->maximum() / 100.0 + 1);
    EXPECT_EQ(thumbOf(*bar).top(), 60);

    // Nothing to scroll: nothing drawn, not even the track (a pane that keeps its bar shows no
    // empty groove); what the bar paints of its own, over a clear picture, stays clear.
    const auto paintsOfItsOwn = [bar] {
        QImage own(bar->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::transparent);
        bar->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
        int marked = 0;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x) marked += qAlpha(own.pixel(x, y)) != 0;
        }
        return marked;
    };
    EXPECT_GT(paintsOfItsOwn(), 0) << "a bar with something to scroll draws its track and thumb";
    content->setFixedSize(200, 100);
    QApplication::processEvents();
    ASSERT_EQ(bar->maximum(), 0);
    EXPECT_EQ(paintsOfItsOwn(), 0);
}

}  // namespace
}  // namespace kw::app

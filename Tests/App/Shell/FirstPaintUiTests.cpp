// Work held behind a widget's first frame: it runs once, after the first paint, never before; a
// widget that is never painted releases it at the latest bound; a widget gone first drops it. A
// window's content shown once the window is handed to the window system is in its first frame.

#include "App/AppTesting.hpp"
#include "Shell/FirstPaint.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kw::app {
namespace {

using namespace std::chrono_literals;

class CountedPaints : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::darkGray);
        ++paints;
    }
};

// Processes events until `done` holds or a generous limit passes (a fault shows as a failure,
// not a hang).
template <class Predicate> bool eventsUntil(Predicate done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(FirstPaintUiTests, TheWorkFollowsTheFirstFrameOnce) {
    test::application();
    CountedPaints widget;
    widget.resize(320, 200);
    int runs = 0;
    int paintsBefore = -1;
    afterFirstPaint(widget, [&] {
        ++runs;
        paintsBefore = widget.paints;
    }, 60s);
    QApplication::processEvents();
    EXPECT_EQ(runs, 0);  // nothing painted yet
    widget.show();
    ASSERT_TRUE(eventsUntil([&] { return runs > 0; }));
    EXPECT_GE(paintsBefore, 1);
    widget.update();
    eventsUntil([&] { return widget.paints > paintsBefore; });
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(FirstPaintUiTests, AWidgetNeverPaintedReleasesTheWorkAtTheBoundAndOneGoneDropsIt) {
    test::application();
    QWidget hidden;
    bool ran = false;
    afterFirstPaint(hidden, [&] { ran = true; }, 10ms);
    EXPECT_TRUE(eventsUntil([&] { return ran; }));

    auto gone = std::make_unique<QWidget>();
    bool dropped = true;
    afterFirstPaint(*gone, [&] { dropped = false; }, 10ms);
    gone.reset();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(dropped);
}

TEST(FirstPaintUiTests, TheContentShowsAfterTheWindowIsMappedAndIsInItsFirstFrame) {
    test::application();
    QMainWindow window;
    window.resize(480, 300);
    auto* content = new CountedPaints;
    auto* inside = new CountedPaints;
    inside->setParent(content);
    inside->setGeometry(10, 10, 40, 40);
    window.setCentralWidget(content);
    window.createWinId();
    ASSERT_NE(window.windowHandle(), nullptr);
    std::optional<bool> contentShownAtMap;
    QObject::connect(window.windowHandle(), &QWindow::visibleChanged, &window, [&](bool visible) {
        if (visible && !contentShownAtMap) contentShownAtMap = content->isVisible();
    });

    showWindowThenContent(window, *content);
    ASSERT_TRUE(contentShownAtMap.has_value());
    EXPECT_FALSE(*contentShownAtMap);
    // Shown and laid out at once, before any event is handled, with what it holds.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(inside->isVisible());
    EXPECT_EQ(content->geometry(), window.rect());
    EXPECT_EQ(content->paints, 0);
    // The first frame painted holds the content.
    ASSERT_TRUE(eventsUntil([&] { return content->paints > 0; }));
    EXPECT_GE(inside->paints, 1);

    // Hidden again and shown with the window later, the content comes back as any child does.
    window.hide();
    QApplication::processEvents();
    window.show();
    EXPECT_TRUE(content->isVisible());
}

}  // namespace
}  // namespace kw::app

#include "Shell/FirstPaint.hpp"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace kw::app {
namespace {

// Watches one widget for its first paint; lives as the widget's child until the work has run.
class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget& widget, std::function<void()> then, std::chrono::milliseconds atLatest)
        : QObject(&widget), then_(std::move(then)) {
        widget.installEventFilter(this);
        QTimer::singleShot(atLatest, this, [this] { finish(); });
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The frame is on screen once the paint's event has been handled: the work comes after it.
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

private:
    void finish() {
        if (!then_) return;
        auto then = std::move(then_);
        then_ = nullptr;
        deleteLater();
        then();
    }

    std::function<void()> then_;
    bool queued_ = false;
};

}  // namespace

void afterFirstPaint(QWidget& widget, std::function<void()> then, std::chrono::milliseconds atLatest) {
    new FirstPaintWatch(widget, std::move(then), atLatest);
}

void showWindowThenContent(QWidget& window, QWidget& content) {
    // Hidden on purpose, the content stays hidden while the window shows; shown again, it is laid
    // out in its window at once. Nothing is painted before the event loop runs.
    content.hide();
    window.show();
    content.show();
}

}  // namespace kw::app

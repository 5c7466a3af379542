#pragma once

// The start-up splash: the animated product mark, the product's name and a tagline over the
// window's background, while the root view finishes its start-up work. Pure presentation: every
// animated value is a function of the seconds since the splash came on screen (`SplashLook`), so
// tests and screenshots show any moment; the widgets only paint it. With reduced motion everything
// stands at its final look. The splash never removes itself (the root view does) and takes no
// focus. GUI thread.

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kw::app {

class Executor;

// The platform's animation curves.
namespace SplashCurves {
// The cubic Bézier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1), at x in 0 … 1.
double cubicBezier(double x1, double y1, double x2, double y2, double x);
double easeInOut(double x); // (0.42, 0, 0.58, 1)
double easeOut(double x);   // (0, 0, 0.58, 1)
// A damped oscillator from 0 at rest towards 1: natural period 0.52 s, damping ratio 0.78.
double entranceSpring(double seconds);
}  // namespace SplashCurves

struct SplashLook {
    double scale = 1;          // of the whole mark, about its centre (entrance × breathing)
    double opacity = 1;        // of the whole mark
    double ringProgress = 0;   // drawn fraction of the ring
    double ringOpacity = 0;
    double sheenPosition = 1;  // -1 (left, outside) … 1 (right, outside)
    double copyOpacity = 1;    // name and tagline
    double copyOffset = 0;     // points down

    static SplashLook at(double seconds, bool reduceMotion);
    bool operator==(const SplashLook&) const = default;
};

// The mark with its track, progress ring, sheen and breathing, drawn at a look.
class AnimatedLogoMark : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedLogoMark(double size, QWidget* parent = nullptr);
    double markSize() const { return size_; }
    void setLook(const SplashLook& look);
    const SplashLook& look() const { return look_; }
    // The outline the track and the ring follow, in this widget's coordinates: the border of the
    // (size + 16) square frame, starting on the top edge after the leading corner, clockwise.
    QPainterPath ringOutline() const;

    static void paintMark(QPainter& painter, const QRectF& frame, double size, const SplashLook& look,
                          const QPalette& palette, bool increasedContrast);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    SplashLook look_;
};

class StartupSplashView : public QWidget {
    Q_OBJECT
public:
    struct Clock {
        std::function<double()> uptime;
        Executor* timeline = nullptr; // null: a timer of the splash's own
    };
    static constexpr double markSize = 112;
    static constexpr int tickMilliseconds = 17;
    // The name and the tagline, and their rows' heights: the fonts' line heights, written down so
    // that the splash lays itself out without loading a font. Its first frame shows none of the
    // copy yet, and font set-up is most of what a window costs before its first text.
    static QFont nameFont();
    static QFont taglineFont();
    static constexpr double nameLineHeight = 34.921875;
    static constexpr double taglineLineHeight = 15.125;

    explicit StartupSplashView(QWidget* parent = nullptr);
    StartupSplashView(Clock clock, QWidget* parent);
    ~StartupSplashView() override;

    // Carries on another splash's animation rather than starting again (the first window's
    // splash is replaced by the root view's once the models are made).
    void continueFrom(const StartupSplashView& other);
    // Seconds since the splash came on screen (0 before).
    double seconds() const;
    SplashLook currentLook() const;
    AnimatedLogoMark* mark() const { return mark_; }
    bool isTicking() const { return ticking_; }
    int tickCount() const { return ticks_; }

    static QString accessibleLabel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Copy;
    bool reduceMotion() const;
    void updateTimeline();
    void scheduleTick();
    void applyLook();
    void place();

    Clock source_;
    std::unique_ptr<Executor> ownTimeline_;
    std::optional<double> shownAt_;
    QWidget* background_;
    AnimatedLogoMark* mark_;
    Copy* copy_;
    bool ticking_ = false;
    int generation_ = 0;
    int ticks_ = 0;
};

}  // namespace kw::app

/*
 * Computes and paints the start-up animation from a clock rather than from stored steps.
 * SplashLook::at turns elapsed seconds into scale, opacities, ring, sheen and copy values;
 * applyLook hands that look to the mark and the copy widget, which repaint when their values
 * differ. The first show stores the start time, and from then on a chain of delayed callbacks
 * re-reads the clock until the splash is hidden or motion is reduced. The start time, the ticking
 * flag and the generation number are the shared state behind this.
 */
#include "Onboarding/StartupSplashView.hpp"

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"
#include "Foundation/Brand.hpp"
#include "Onboarding/LoadingStoryPlayer.hpp"
#include "Onboarding/OnboardingAccessibility.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kw::app {

// Curves

namespace SplashCurves {

// Solves x(t) = x for the curve parameter t, then returns y(t). x1 and x2 have to lie in 0 … 1, so
// that x(t) never falls and has one solution. For easeInOut at 0.5, t = 0.5 gives x(t) = 0.1575 +
// 0.2175 + 0.125 = 0.5, so the first pass already returns y = 0.5.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    // The negated test also sends NaN to 0, since NaN fails x > 0.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // The curve's end points are 0 and 1, so the first Bernstein term vanishes and the last is
    // plain t³.
    const auto component = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    const auto slope = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
    };
    // Newton's method from x itself, then bisection where the slope is too flat to trust.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = component(x1, x2, t) - x;
        if (std::abs(error) < 1e-12) return component(y1, y2, t);
        const double d = slope(x1, x2, t);
        if (std::abs(d) < 1e-9) break;
        t -= error / d;
    }
    double low = 0, high = 1;
    // Newton may have thrown t outside 0 … 1, so the search restarts from x between fresh bounds.
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double value = component(x1, x2, t);
        if (std::abs(value - x) < 1e-12) break;
        (value < x ? low : high) = t;
        t = (low + high) / 2;
    }
    return component(y1, y2, t);
}

double easeInOut(double x) { return cubicBezier(0.42, 0, 0.58, 1, x); }
double easeOut(double x) { return cubicBezier(0, 0, 0.58, 1, x); }

double entranceSpring(double seconds) {
    if (!(seconds > 0)) return 0;
    constexpr double zeta = 0.78;
    const double omega = 2 * std::numbers::pi / 0.52;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * seconds) *
                   (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
}

}  // namespace SplashCurves

namespace {

// Progress of an animation of `duration` that starts after `delay`, 0 … 1.
double splashProgress(double seconds, double delay, double duration) {
    // With delay 0.08 and duration 0.82, 0.49 s gives 0.41 / 0.82 = 0.5. The duration must be
    // above zero.
    return std::clamp((seconds - delay) / duration, 0.0, 1.0);
}

// The breathing: from 0.62 s, up and down between its ends with an ease-in-out of 1.25 s each way.
double splashBreath(double seconds) {
    if (seconds <= 0.62) return 0;
    const double phase = (seconds - 0.62) / 1.25;
    // Even turns rise and odd turns fall, which keeps the value continuous where they meet: at
    // 1.87 s the phase is 1, the turn is odd and the result is 1 - 0 = 1, just where the rise
    // ended.
    const double turn = std::floor(phase);
    const double eased = SplashCurves::easeInOut(phase - turn);
    return std::fmod(turn, 2.0) == 0 ? eased : 1 - eased;
}

}  // namespace

SplashLook SplashLook::at(double seconds, bool reduceMotion) {
    // Values follow the field order of SplashLook. Ring opacity 0 and sheen position 1 make
    // paintMark skip both effects.
    if (reduceMotion) return {1, 1, 0, 0, 1, 1, 0};
    using namespace SplashCurves;
    // NaN and infinite times count as the start, because they would otherwise spread through the
    // curves below.
    const double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    const double entrance = entranceSpring(t);
    SplashLook look;
    // The breathing factor runs from 0.994 to 1.016 and is already 0.994 before breathing begins,
    // so nothing jumps at 0.62 s. At time 0 the scale is 0.92 × 0.994, about 0.914.
    look.scale = (0.92 + 0.08 * entrance) * (0.994 + 0.022 * splashBreath(t));
    look.opacity = std::clamp(entrance, 0.0, 1.0);
    look.ringProgress = easeInOut(splashProgress(t, 0.08, 0.82));
    // The fade starts at 0.88 s, just before the ring closes at 0.90 s, and ends at 1.22 s.
    look.ringOpacity = 1 - easeOut(splashProgress(t, 0.88, 0.34));
    look.sheenPosition = -1 + 2 * easeInOut(splashProgress(t, 0.18, 1.05));
    look.copyOpacity = easeOut(splashProgress(t, 0.24, 0.35));
    // Derived from the opacity, so the copy reaches its resting place exactly when it is fully
    // opaque.
    look.copyOffset = 5 * (1 - look.copyOpacity);
    return look;
}

// The mark

AnimatedLogoMark::AnimatedLogoMark(double size, QWidget* parent)
    : QWidget(parent), size_(size), look_(SplashLook::at(0, false)) {
    OnboardingAccessibility::install();
    // A size of 112 gives 132: the 128 outline of the ring and 2 more on each side.
    const int side = static_cast<int>(std::ceil(size + 20));
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void AnimatedLogoMark::setLook(const SplashLook& look) {
    // The splash also applies its look while painting; with a still look this test stops that from
    // requesting another repaint.
    if (look == look_) return;
    look_ = look;
    update();
}

// Repeats the side and radius that paintMark computes for itself, so a change to either has to be
// made in both places.
QPainterPath AnimatedLogoMark::ringOutline() const {
    const QPointF c = QRectF(rect()).center();
    const double side = size_ + 16;
    return Shapes::continuousRoundedRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side), 0.31 * size_);
}

namespace {

QPainterPath glyphShape(const QRectF& tile) {
    QPainterPath shape;
    for (const GlyphCapsule& capsule : HalvornGlyph::capsules(tile)) {
        // Turns the capsule about its own centre: QTransform applies the last call first, so the
        // centre moves to the origin, the rotation happens, and the centre moves back. Uniting the
        // results makes overlapping capsules one area for clipping.
        QTransform turn;
        turn.translate(capsule.rect.center().x(), capsule.rect.center().y());
        turn.rotate(capsule.rotation);
        turn.translate(-capsule.rect.center().x(), -capsule.rect.center().y());
        shape = shape.united(turn.map(Shapes::capsule(capsule.rect)));
    }
    return shape;
}

QPen ringPen(const QBrush& brush, double width, double drawn, double total) {
    QPen pen(brush, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    // Dash lengths are in pen widths. For width 2, drawn 25 and total 100 the pattern is 12.5 on
    // and 51 off; the gap is longer than the outline, so no second dash appears. A complete ring
    // stays solid and closes without a seam.
    if (drawn < total) pen.setDashPattern({drawn / width, (total + width) / width});
    return pen;
}

}  // namespace

// Draws from back to front: track, ring, tile, sheen. It takes everything from its arguments, so
// it can paint on a painter other than the widget's, and it restores that painter's state before
// returning.
void AnimatedLogoMark::paintMark(QPainter& painter, const QRectF& frame, double size, const SplashLook& look,
                                 const QPalette& palette, bool increasedContrast) {
    if (look.opacity <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = frame.center();
    // Moving the centre to the origin and back keeps the mark centred while it scales.
    painter.translate(c);
    painter.scale(look.scale, look.scale);
    painter.translate(-c);
    painter.setOpacity(look.opacity);
    const auto token = [&](const ColorToken& t, double opacity) {
        QColor color = t.resolved(palette, increasedContrast);
        // Multiplies the token's own alpha; the painter's opacity set above then applies on top of
        // it.
        color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
        return color;
    };

    // The track, inside the frame's border, always there.
    const double side = size + 16;
    const QRectF outlineRect(c.x() - side / 2, c.y() - side / 2, side, side);
    const double radius = 0.31 * size;
    Shapes::strokeInside(painter, outlineRect, radius, token(DS::halvineFlat, 0.11), 1);

    // The ring: a dash of the drawn length along the outline, with its soft shadow.
    if (look.ringProgress > 0 && look.ringOpacity > 0) {
        const QPainterPath outline = Shapes::continuousRoundedRect(outlineRect, radius);
        const double total = outline.length();
        const double drawn = total * std::min(1.0, look.ringProgress);
        constexpr int shadowSteps = 8;
        constexpr double blur = 8;
        // Eight strokes from width 11.8 down to 3.4, each at alpha factor 0.044 times the ring's
        // opacity, overlap most near the line and so imitate a blur.
        for (int i = shadowSteps; i >= 1; --i) {
            const double width = 2.2 + blur * 1.2 * i / shadowSteps;
            painter.strokePath(outline, ringPen(token(DS::halvineEnd, 0.22 * look.ringOpacity / shadowSteps * 1.6), width,
                                                drawn, total));
        }
        const QBrush gradient = Shapes::diagonalGradient(outlineRect, token(DS::halvineStart, look.ringOpacity),
                                                         token(DS::halvineEnd, look.ringOpacity));
        painter.strokePath(outline, ringPen(gradient, 2.2, drawn, total));
    }

    // The static tile, as the design system draws it.
    const QRectF tile(c.x() - size / 2, c.y() - size / 2, size, size);
    const LogoMarkGeometry geometry = LogoMarkGeometry::forSize(size);
    Shapes::paintShadow(painter, tile, geometry.cornerRadius, QColor::fromRgbF(0, 0, 0, 0.05f), geometry.shadowRadius,
                        geometry.shadowOffsetY);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(Shapes::continuousRoundedRect(tile, geometry.cornerRadius));
    HalvornGlyph::paint(painter, tile, Qt::black);
    Shapes::strokeInside(painter, tile, geometry.cornerRadius, token(DS::hairline, 1), 1);

    // The sheen, seen only through the glyph.
    if (look.sheenPosition > -1 && look.sheenPosition < 1) {
        // The band's centre travels 1.35 sizes to either side. The band is 0.23 sizes to each side
        // of its centre and the tile 0.5, so they meet once the position is within about 0.54 of
        // the middle.
        const QRectF band(c.x() + size * look.sheenPosition * 1.35 - 0.23 * size, tile.top(), 0.46 * size, size);
        QLinearGradient gradient(band.topLeft(), band.topRight());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(0.2, token(DS::halvineStart, 0.18));
        gradient.setColorAt(0.4, token(DS::halvineStart, 1));
        gradient.setColorAt(0.6, token(DS::halvineEnd, 1));
        gradient.setColorAt(0.8, token(DS::halvineEnd, 0.18));
        gradient.setColorAt(1, Qt::transparent);
        // A nested save keeps the glyph clip away from whatever is painted afterwards.
        painter.save();
        painter.setClipPath(glyphShape(tile));
        painter.fillRect(band.intersected(tile), QBrush(gradient));
        painter.restore();
    }
    painter.restore();
}

void AnimatedLogoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, QRectF(rect()), size_, look_, palette(), DesignEnvironment::increasedContrast(this));
}

// The name and the tagline, fading in while they rise.

class StartupSplashView::Copy : public QWidget {
public:
    explicit Copy(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // As wide as the splash, the lines centred in it; as high as its rows. Nothing here is measured.
    static int rowsHeight() { return static_cast<int>(std::ceil(nameLineHeight + 6 + taglineLineHeight + 5)); }
    static QString nameText() { return QString::fromUtf8(Brand::appName); }
    static QString taglineText() { return QString::fromUtf8("Halvining your library\u2026"); }
    void setLook(double opacity, double offset) {
        if (opacity == opacity_ && offset == offset_) return;
        opacity_ = opacity;
        offset_ = offset;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Leaving here also avoids asking for the fonts while the copy is invisible, up to 0.24 s
        // into the animation.
        if (opacity_ <= 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setOpacity(opacity_);
        painter.setFont(nameFont());
        painter.setPen(DS::ink.resolved(this));
        painter.drawText(QRectF(0, offset_, width(), nameLineHeight), Qt::AlignHCenter | Qt::AlignTop, nameText());
        painter.setFont(taglineFont());
        painter.setPen(DS::inkSecondary.resolved(this));
        painter.drawText(QRectF(0, offset_ + nameLineHeight + 6, width(), taglineLineHeight),
                         Qt::AlignHCenter | Qt::AlignTop, taglineText());
    }

private:
    // These match the look at time 0, so applying that look to a new splash requests no repaint.
    double opacity_ = 0;
    double offset_ = 5;
};

// The splash

StartupSplashView::StartupSplashView(QWidget* parent) : StartupSplashView(Clock{}, parent) {}

StartupSplashView::StartupSplashView(Clock clock, QWidget* parent) : QWidget(parent), source_(std::move(clock)) {
    OnboardingAccessibility::install();
    // Fills in what the caller left empty. A timeline passed in stays the caller's and is not
    // owned here.
    if (!source_.uptime) source_.uptime = &systemUptime;
    if (!source_.timeline) {
        ownTimeline_ = std::make_unique<GuiExecutor>(this);
        source_.timeline = ownTimeline_.get();
    }
    setFocusPolicy(Qt::NoFocus);
    // The accessible name is given when the splash is first shown: naming a widget tells the
    // accessibility bridge, which would start it (and its session bus connection) here, before the
    // first window is mapped. Assistive technology asks the splash's interface, which answers
    // the same name from its construction.
    background_ = new AppBackground(this);
    // Created after the background, since later siblings stack above earlier ones.
    mark_ = new AnimatedLogoMark(markSize, this);
    copy_ = new Copy(this);
    applyLook();
}

// Defined here because the header merely declares Executor, and deleting it through unique_ptr
// needs the complete type.
StartupSplashView::~StartupSplashView() = default;

QFont StartupSplashView::nameFont() { return DesignFonts::system(30, QFont::Bold); }
QFont StartupSplashView::taglineFont() { return DesignFonts::system(13, QFont::Medium); }

QString StartupSplashView::accessibleLabel() { return QString::fromUtf8(Brand::appName) + QStringLiteral(" is starting"); }

// With the design system's animations off (tests, screenshots) the splash stands still at its
// final look, as it does with reduced motion.
bool StartupSplashView::reduceMotion() const {
    return DesignEnvironment::reduceMotion(this) || !DesignEnvironment::animationsEnabled();
}

// A start time later than the clock's reading counts as 0 instead of running backwards.
double StartupSplashView::seconds() const { return shownAt_ ? std::max(0.0, source_.uptime() - *shownAt_) : 0.0; }

SplashLook StartupSplashView::currentLook() const { return SplashLook::at(seconds(), reduceMotion()); }

// Hands over the start time, not the look: if the other splash was shown at 10.0 and the clock
// reads 10.6, this one goes on at 0.6 s. Both need the same uptime clock. If the other was never
// shown, this splash keeps its own start.
void StartupSplashView::continueFrom(const StartupSplashView& other) {
    if (other.shownAt_) shownAt_ = other.shownAt_;
    applyLook();
}

void StartupSplashView::applyLook() {
    // Read once, so the mark and the copy show the same moment.
    const SplashLook look = currentLook();
    mark_->setLook(look);
    copy_->setLook(look.copyOpacity, look.copyOffset);
}

void StartupSplashView::place() {
    background_->setGeometry(rect());
    const double total = mark_->height() + 22 + Copy::rowsHeight();
    // The group is 132 + 22 + 62 = 216 high, so a height of 600 puts its top at 192. In a window
    // lower than the group the top stays at 0 and the bottom is cut off.
    const double top = std::max(0.0, (height() - total) / 2);
    mark_->move((width() - mark_->width()) / 2, static_cast<int>(std::round(top)));
    copy_->setGeometry(0, mark_->y() + mark_->height() + 22, width(), Copy::rowsHeight());
}

void StartupSplashView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void StartupSplashView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (accessibleName().isEmpty()) setAccessibleName(accessibleLabel());
    // Set before the look is applied, and kept if already present: neither a later show nor a show
    // after continueFrom restarts the animation.
    if (!shownAt_) shownAt_ = source_.uptime();
    place();
    applyLook();
    updateTimeline();
}

void StartupSplashView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimeline();
}

void StartupSplashView::paintEvent(QPaintEvent*) {
    applyLook();
    updateTimeline(); // reduced motion may have been switched meanwhile
}

bool StartupSplashView::event(QEvent* event) {
    // Reduced motion set on the splash itself: the still look at once.
    if (event->type() == QEvent::DynamicPropertyChange) {
        applyLook();
        updateTimeline();
    }
    return QWidget::event(event);
}

void StartupSplashView::updateTimeline() {
    const bool run = isVisible() && !reduceMotion();
    // Calls that change nothing end here, so the many callers cannot start a second chain.
    if (run == ticking_) return;
    ticking_ = run;
    // A pending callback is not cancelled but outdated. If the splash is hidden and shown again
    // within one tick, the generation goes from 1 to 3, and the callback posted under 1 ends
    // without re-posting itself.
    ++generation_;
    if (run) scheduleTick();
}

void StartupSplashView::scheduleTick() {
    const int generation = generation_;
    source_.timeline->postAfter(std::chrono::milliseconds(tickMilliseconds), guarded(this, [this, generation] {
        if (generation != generation_ || !ticking_) return;
        // Applied before the stop test, so switching to reduced motion leaves the final look in
        // place when the chain ends.
        applyLook();
        if (!isVisible() || reduceMotion()) {
            updateTimeline();
            return;
        }
        ++ticks_;
        scheduleTick();
    }));
}

}  // namespace kw::app
